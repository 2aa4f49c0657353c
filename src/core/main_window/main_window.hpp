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
void hide_on_close(host::Window& window);

// Brings the product in front of the user and, with a target, routes the page to it.
// Callable from any thread: it only posts a task to the UI thread. The target must be an
// absolute URL that already passed the origin policy.
void focus_and_go(host::Application& application, std::optional<url::Url> target);

}  // namespace noxa::main_window
