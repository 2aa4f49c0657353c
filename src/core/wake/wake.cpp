#include "core/wake/wake.hpp"

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "core/bridge/page_calls.hpp"
#include "core/main_window/main_window.hpp"
#include "support/log.hpp"

namespace noxa::wake {

class WakeFlag {
 public:
  // Waits one interval unless the flag is cleared first; answers whether the thread should
  // go on (false at once when the flag is already clear).
  [[nodiscard]] bool sleep(std::chrono::milliseconds interval) {
    std::unique_lock lock(mutex_);
    if (!keep_running_) return false;
    changed_.wait_for(lock, interval, [this] { return !keep_running_; });
    return keep_running_;
  }

  // Clears the flag, then waits until the thread started on it, if any, has let go of the
  // application.
  void stop_and_wait_for_the_thread() {
    std::unique_lock lock(mutex_);
    keep_running_ = false;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !thread_present_; });
  }

  void thread_arrives() {
    std::lock_guard lock(mutex_);
    thread_present_ = true;
  }

  void thread_leaves() {
    std::lock_guard lock(mutex_);
    thread_present_ = false;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by the mutex rather than atomic: the thread sleeps on the condition variable, and
  // a store that wakes a sleeper has to be made under its mutex anyway.
  bool keep_running_ = true;
  bool thread_present_ = false;
};

namespace {

// Owned by the thread's body, so it ends when the body is destroyed, whether the body ran to
// its end or was dropped unrun by a thread that never started. Until then the guard waits.
class ThreadPresence {
 public:
  explicit ThreadPresence(std::shared_ptr<WakeFlag> flag) : flag_(std::move(flag)) { flag_->thread_arrives(); }
  ~ThreadPresence() { flag_->thread_leaves(); }
  ThreadPresence(const ThreadPresence&) = delete;
  ThreadPresence& operator=(const ThreadPresence&) = delete;

 private:
  std::shared_ptr<WakeFlag> flag_;
};

void wake_if_out_of_sight(host::Application& application) {
  const auto window = application.find_window(main_window::LABEL);
  if (!window) return;
  // A window whose visibility cannot be read counts as hidden: a needless wake costs the page
  // one refresh, a missed one costs the user a notification.
  const bool visible = window->is_visible().value_or(false);
  const bool minimised = window->is_minimised().value_or(false);
  if (!visible || minimised) bridge::send_wake(*window);
}

}  // namespace

WakeGuard::WakeGuard(std::shared_ptr<WakeFlag> flag) : flag_(std::move(flag)) {}

WakeGuard::~WakeGuard() {
  flag_->stop_and_wait_for_the_thread();
}

void start_wake_thread(host::Application& application, const WakeSettings& settings) {
  auto flag = std::make_shared<WakeFlag>();
  // The guard is registered before its thread starts. When a guard is there already, the new
  // one is refused and dropped here, clearing its flag, so its thread ends at its first check
  // without ever ticking, and the refused guard has no thread to wait for.
  application.state().add(std::make_shared<WakeGuard>(flag));
  auto presence = std::make_shared<ThreadPresence>(flag);
  const auto started =
      settings.start_thread(THREAD_NAME, [&application, flag, presence = std::move(presence), interval = settings.interval] {
        while (flag->sleep(interval)) wake_if_out_of_sight(application);
      });
  if (!started) fatal("the wake thread must start: " + started.error());
}

}  // namespace noxa::wake
