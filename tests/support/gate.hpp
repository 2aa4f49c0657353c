#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <future>
#include <mutex>

namespace noxa::testing {

// How long a test waits for anything that should happen soon: far beyond what a loaded
// machine or a sanitizer build needs, yet short enough that a regression fails the test
// instead of hanging the run.
inline constexpr std::chrono::seconds PATIENCE{30};

// A gate the test opens once; fakes and probes wait at it from any thread.
class Gate {
 public:
  void open() { opened_.set_value(); }
  // Waits until the gate opens, for at most `bound`; answers whether it opened.
  bool wait(std::chrono::milliseconds bound = PATIENCE) const { return waiting_.wait_for(bound) == std::future_status::ready; }

 private:
  std::promise<void> opened_;
  std::shared_future<void> waiting_ = opened_.get_future().share();
};

// A latch whose waits give up after a bound, so a test whose threads never all arrive fails
// instead of hanging.
class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : remaining_(count) {}
  void count_down() {
    std::lock_guard lock(mutex_);
    if (remaining_ > 0 && --remaining_ == 0) reached_.notify_all();
  }
  // Waits until the count reaches zero, for at most `bound`; answers whether it did.
  bool wait(std::chrono::milliseconds bound = PATIENCE) {
    std::unique_lock lock(mutex_);
    return reached_.wait_for(lock, bound, [this] { return remaining_ == 0; });
  }
  bool arrive_and_wait(std::chrono::milliseconds bound = PATIENCE) {
    count_down();
    return wait(bound);
  }

 private:
  std::mutex mutex_;
  std::condition_variable reached_;
  std::ptrdiff_t remaining_;
};

}  // namespace noxa::testing
