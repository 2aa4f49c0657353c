#pragma once

// The wake thread: once a minute, while the main window is hidden or minimised, it tells the
// product page to refresh. A page's own timers stop or are throttled while its window is out
// of sight, and the product's page tears its notification poll down then; a native thread is
// subject to neither.

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "host/application.hpp"
#include "support/result.hpp"
#include "support/threads.hpp"

namespace noxa::wake {

inline constexpr std::string_view THREAD_NAME = "noxa-wake";

// What the wake thread needs besides the application; tests replace it to tick quickly and
// to refuse the thread.
struct WakeSettings {
  using StartThread = std::function<Status(std::string_view name, std::function<void()> body)>;

  // The pause between the end of one check and the start of the next: a fixed delay, so the
  // window queries of each check add to the period.
  std::chrono::milliseconds interval = std::chrono::seconds(60);
  // Starts a detached, named thread, or answers why it could not.
  StartThread start_thread = start_detached_thread;
};

// Whether the wake thread should keep running, shared by the thread and its guard.
class WakeFlag;

// Kept in the application's state for the life of the application. Dropping it clears its
// flag and waits for the thread to end, which then is at once: the thread is either asleep
// on the flag or finishing a check. The host drops its state after its event loop has ended
// and its UI tasks are refused, so a check that was waiting for the UI thread's answer gets
// an error instead and the wait cannot deadlock.
class WakeGuard {
 public:
  explicit WakeGuard(std::shared_ptr<WakeFlag> flag);
  ~WakeGuard();
  WakeGuard(const WakeGuard&) = delete;
  WakeGuard& operator=(const WakeGuard&) = delete;

 private:
  std::shared_ptr<WakeFlag> flag_;
};

// Starts the thread "noxa-wake" and registers its guard in the application's state. Called
// once by start-up, on the UI thread, after the main window is shown. A second call leaves
// the first thread the only one ticking. A thread that cannot start is fatal.
void start_wake_thread(host::Application& application, const WakeSettings& settings = {});

}  // namespace noxa::wake
