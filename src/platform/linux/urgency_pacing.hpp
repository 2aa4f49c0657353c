#pragma once

// When a window's urgency hint may change. X11 has one urgency hint a window, and a window
// manager flashes the window's frame while it is raised. Openbox 3.6 starts a second
// flashing timer when the hint comes back before the first timer has seen it go (its ticks
// are 600 ms apart), and frees the frame with that timer still running once the window is
// hidden or closed: the window manager then crashes. A call that ends and another that
// begins at once, or a page that rings in a loop, would do exactly that. So the hint never
// comes back within a second of going: a clear waits a second (a call that follows at once
// finds the hint still raised, and nothing changes), and a raise waits until a second has
// passed since the last clear. GTK-free, so it is tested on its own; the window applies the
// steps.

#include <chrono>
#include <optional>

namespace noxa::platform {

class UrgencyPacing {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds GAP{1000};

  // What the window does with its hint now that `urgent` is wanted: nothing (it is so
  // already), apply it now, or ask again after `delay` (want(wanted(), then) decides).
  struct Step {
    bool apply_now = false;
    std::optional<std::chrono::milliseconds> delay;
  };
  [[nodiscard]] Step want(bool urgent, Clock::time_point now);
  // The window applied what was wanted at `now`.
  void applied(Clock::time_point now);

  [[nodiscard]] bool wanted() const { return wanted_; }

 private:
  bool wanted_ = false;
  bool applied_ = false;
  Clock::time_point wanted_since_{};
  std::optional<Clock::time_point> last_cleared_;
};

}  // namespace noxa::platform
