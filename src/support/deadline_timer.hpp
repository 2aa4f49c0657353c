#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "support/result.hpp"

namespace noxa {

// Runs tasks once their delay has passed, all on one named thread of its own, however many
// are waiting: a page that arms a thousand delays costs a thousand queue entries, not a
// thousand sleeping threads. The thread starts with the first task and is joined when the
// timer dies; tasks still waiting then are dropped unrun. Safe on any thread.
class DeadlineTimer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DeadlineTimer(std::string thread_name);
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;
  ~DeadlineTimer();

  // Queues `task` to run `delay` from now. Fails only when the thread cannot start.
  [[nodiscard]] Status schedule(Clock::duration delay, std::function<void()> task);

  // How many tasks wait (for tests and the bench).
  [[nodiscard]] std::size_t waiting() const;

 private:
  void run();

  const std::string thread_name_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Ordered by deadline, then by arrival, so equal deadlines run in the order they came.
  std::map<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> tasks_;
  std::uint64_t arrivals_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace noxa
