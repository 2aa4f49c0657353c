#pragma once

#include <memory>
#include <optional>

#include "core/url/url.hpp"
#include "host/application.hpp"
#include "host/types.hpp"
#include "support/result.hpp"

namespace noxa::main_window {

inline constexpr std::string_view label = "main";

inline constexpr host::Colour dark_ground{0, 0, 0, 255};
inline constexpr host::Colour light_ground{255, 255, 255, 255};

host::Colour ground_colour(host::Theme theme);

// The ground for the desktop's colour scheme at launch; light when it cannot be read.
host::Colour initial_ground_colour(host::Application& application);

// Builds the hidden main window on its first address, with the bridge script and the
// navigation guard. Called once, on the UI thread, by start-up.
Result<std::shared_ptr<host::Window>> build_main_window(host::Application& application, const url::Url& first_address);

// Makes the close button hide the main window instead of closing it.
void hide_on_close(host::Application& application, host::Window& window);

// When a top-level load of the product origin fails for a network reason (after the launch
// probe leaned towards reachable, or on a later reload), shows the packaged offline page
// instead of the engine's error page; its retry brings the product back. A certificate
// error is never bypassed and keeps the engine's own page.
void offline_page_on_network_failure(host::Application& application, host::Window& window);

// Carries out the origin policy's decision for one navigation of the main window.
host::NavigationVerdict guard_navigation(host::Application& application, const host::NavigationRequest& request);

// Brings the product in front of the user and, with a target, routes the page to it.
// Callable from any thread: it only posts a task to the UI thread. The target must be an
// absolute URL that already passed the origin policy.
void focus_and_go(host::Application& application, std::optional<url::Url> target);

}  // namespace noxa::main_window
