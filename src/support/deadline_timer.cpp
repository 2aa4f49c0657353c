/*
 * Runs delayed tasks on one worker thread, fed from a map sorted by deadline. schedule adds an
 * entry and wakes the worker, which sleeps until the earliest deadline, takes that task out and
 * runs it. mutex_ guards the map, the arrival counter and stopping_.
 */
#include "support/deadline_timer.hpp"

#include <system_error>

#include "support/threads.hpp"

namespace noxa {

DeadlineTimer::DeadlineTimer(std::string thread_name) : thread_name_(std::move(thread_name)) {}

DeadlineTimer::~DeadlineTimer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Waits for a task that is already running, so the timer must not be destroyed from one of its
  // own tasks.
  if (thread_.joinable()) thread_.join();
}

Status DeadlineTimer::schedule(Clock::duration delay, std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (stopping_) return failure("the timer has stopped");
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& error) {
      return failure(error.what());
    }
  }
  tasks_.emplace(std::pair{Clock::now() + delay, arrivals_++}, std::move(task));
  lock.unlock();
  changed_.notify_all();
  return {};
}

std::size_t DeadlineTimer::waiting() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

void DeadlineTimer::run() {
  name_this_thread(thread_name_);
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (tasks_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const auto next = tasks_.begin();
    if (Clock::now() < next->first.first) {
      changed_.wait_until(lock, next->first.first);
      // Looks at the front again after each wake, since an earlier deadline may have arrived
      // meanwhile.
      continue;
    }
    auto task = std::move(next->second);
    tasks_.erase(next);
    // The lock is never held while a task runs: a task may schedule another.
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace noxa
