#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "core/bridge/page_calls.hpp"
#include "core/url/url.hpp"
#include "host/application.hpp"
#include "host/types.hpp"
#include "support/result.hpp"

namespace noxa::main_window {

inline constexpr std::string_view LABEL = bridge::MAIN_WINDOW_LABEL;

inline constexpr host::Colour DARK_GROUND{0, 0, 0, 255};
inline constexpr host::Colour LIGHT_GROUND{255, 255, 255, 255};

host::Colour ground_colour(host::Theme theme);

// The ground for the desktop's colour scheme at launch; light when it cannot be read.
host::Colour initial_ground_colour(host::Application& application);

// Whether the main window's context menu offers the engine's web inspector (the developer
// switch NOXA_INSPECTOR).
enum class DeveloperTools { off, on };

// Builds the hidden main window on its first address, with the bridge script and the
// navigation guard, the keys and buttons of a browser's window, and the download handlers
// when given (without them every download is cancelled). Called once, on the UI thread, by
// start-up.
[[nodiscard]] Result<std::shared_ptr<host::Window>> build_main_window(host::Application& application,
                                                                      const url::Url& first_address,
                                                                      std::optional<host::DownloadHandlers> downloads = std::nullopt,
                                                                      DeveloperTools developer_tools = DeveloperTools::off);

// Makes the close button hide the main window instead of closing it.
void hide_on_close(host::Application& application, host::Window& window);

// When a top-level load of the product origin fails for a network reason (after the launch
// probe leaned towards reachable, or on a later reload), shows the packaged offline page
// instead of the engine's error page; its retry brings the product back. A certificate
// error is never bypassed and keeps the engine's own page.
void offline_page_on_network_failure(host::Application& application, host::Window& window);

// How often the page is reloaded after its web process ended: at most `reloads` times
// within `window`; after that the window is left as it is, with one log line.
struct CrashLoopLimits {
  using Clock = std::chrono::steady_clock;
  std::size_t reloads = 3;
  Clock::duration window = std::chrono::minutes(1);
  std::function<Clock::time_point()> now = &Clock::now;
};

// When the web process of the main window's page ends unexpectedly, logs it once and loads
// the product's start address again (the offline page follows when the product cannot be
// reached), within the crash-loop limits.
void reload_when_the_web_process_ends(host::Application& application, host::Window& window, CrashLoopLimits limits = {});

// After the offline page found the product again: routes the main window to `target`,
// bringing it forward only when it is in front of the user already (visible and not
// minimised); a hidden or minimised window is routed where it is. Posts to the UI thread.
void return_to_product(host::Application& application, url::Url target);

// Brings the product in front of the user and, with a target, routes the page to it.
// Callable from any thread: it only posts a task to the UI thread. The target must be an
// absolute URL that already passed the origin policy.
void focus_and_go(host::Application& application, std::optional<url::Url> target);

}  // namespace noxa::main_window
