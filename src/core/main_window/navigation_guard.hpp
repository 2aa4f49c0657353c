#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "host/application.hpp"
#include "host/window.hpp"
#include "support/log_throttle.hpp"

namespace noxa::main_window {

// Hand-offs to other applications that a page can ask for by navigating. Each one starts a
// program on the desktop, so a page may not repeat one address within `repeat_window` nor
// start more than `burst` within `burst_window`. Safe on any thread.
class HandOffLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  struct Limits {
    Clock::duration repeat_window = std::chrono::seconds(5);
    std::size_t burst = 5;
    Clock::duration burst_window = std::chrono::seconds(10);
  };

  explicit HandOffLimiter(Limits limits, Now now = &Clock::now);

  // True when `address` may be handed off now; counts it when so.
  [[nodiscard]] bool admit(std::string_view address);

 private:
  struct HandOff {
    Clock::time_point at;
    std::string address;
  };
  const Limits limits_;
  const Now now_;
  std::mutex mutex_;
  std::deque<HandOff> recent_;  // oldest first, none older than the longer of the windows
};

// The main window's navigation guard: carries out the origin policy's decision for each
// navigation of the main window, and decides what a request for a new window may do. It
// keeps the limits that hold across navigations, so the window owns one for its life.
class NavigationGuard {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  explicit NavigationGuard(host::Application& application, Now now = &Clock::now);

  [[nodiscard]] host::NavigationVerdict decide(const host::NavigationRequest& request);

 private:
  host::NavigationVerdict hand_to_system(const std::string& address);
  host::NavigationVerdict refuse(std::string_view address);

  host::Application& application_;
  HandOffLimiter hand_offs_;
  LogThrottle refusals_;
  LogThrottle dropped_hand_offs_;
};

}  // namespace noxa::main_window
