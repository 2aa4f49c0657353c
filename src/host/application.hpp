#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/command.hpp"
#include "host/manifest.hpp"
#include "host/notifications.hpp"
#include "host/state_store.hpp"
#include "host/subscription.hpp"
#include "host/types.hpp"
#include "host/window.hpp"
#include "support/result.hpp"

namespace noxa::host {

// The running application. One exists per process; every method may be called from any
// thread unless it says otherwise. Its owner holds it by a shared pointer, and whatever may
// outlive it (window handles, tasks on other threads) holds it weakly (`weak_from_this`),
// so it always ends where its owner drops it, on the UI thread.
class Application : public std::enable_shared_from_this<Application> {
 public:
  virtual ~Application() = default;

  // The window with this label at this moment, or null. Callers look a window up when they
  // need it and never keep the handle across calls.
  virtual std::shared_ptr<Window> find_window(std::string_view label) = 0;
  // Builds a window; refused when a window with the label exists.
  virtual Result<std::shared_ptr<Window>> build_window(WindowSettings settings) = 0;

  // Brings the whole application back from hidden (no-op where the desktop has no such state).
  virtual Status unhide() = 0;

  // The one way to post work to the UI thread. Fails once the event loop has ended; the
  // task is then dropped unrun.
  virtual Status post_to_ui(std::function<void()> task) = 0;
  virtual bool on_ui_thread() const = 0;

  virtual StateStore& state() = 0;
  // The folder where the application keeps what it remembers between runs (made when
  // missing).
  virtual Result<std::filesystem::path> state_directory() = 0;

  // Application events (for example "deep-link://new-url"); listeners run on the UI thread.
  virtual Subscription listen(std::string_view event, std::function<void(std::string_view payload)> listener) = 0;

  // Opens the address with the desktop's default application for its scheme; answers once
  // the hand-off has succeeded or failed.
  virtual Status open_with_system(std::string_view address) = 0;

  // The desktop's colour scheme right now (used before any window exists).
  virtual Result<Theme> desktop_theme() = 0;
  virtual Result<DisplayGeometry> primary_display() = 0;

  // The launcher badge: a count to show, or none to clear it.
  virtual Status set_badge(std::optional<std::int64_t> count) = 0;

  // The desktop's notification service.
  virtual DesktopNotifications& notifications() = 0;
};

}  // namespace noxa::host
