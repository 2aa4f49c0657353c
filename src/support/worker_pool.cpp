#include "support/worker_pool.hpp"

#include <algorithm>
#include <system_error>

#include "support/log.hpp"
#include "support/system.hpp"

namespace noxa {

std::string describe_exception(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    return "an exception that is not a standard one";
  }
}

WorkerPool::WorkerPool() : WorkerPool(Limits{}) {}

WorkerPool::WorkerPool(Limits limits) : limits_(limits) {
  limits_.maximum_threads = std::max<std::size_t>(limits_.maximum_threads, 1);
}

WorkerPool::~WorkerPool() {
  shut_down();
}

void WorkerPool::shut_down() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The workers run whatever is still queued before they end, so every queued task (and
  // with it every page call it carries) is answered.
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
    retired_.clear();
  }
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

Status WorkerPool::spawn(std::function<void()> task) {
  join_retired();
  std::lock_guard lock(mutex_);
  if (stopping_) return failure("the worker pool is shutting down");
  queue_.push_back(std::move(task));
  const std::size_t alive = threads_.size() - retired_.size();
  if (queue_.size() > idle_ && alive < limits_.maximum_threads) {
    try {
      threads_.emplace_back([this] { work_loop(); });
    } catch (const std::system_error& error) {
      // With no thread at all nothing would ever run the task; otherwise it waits its turn.
      if (alive == 0) {
        queue_.pop_back();
        return failure(std::string("could not start a worker thread: ") + error.what());
      }
    }
  }
  wake_.notify_one();
  return {};
}

std::size_t WorkerPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size() - retired_.size();
}

void WorkerPool::join_retired() {
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(mutex_);
    for (const auto identifier : retired_) {
      const auto found =
          std::find_if(threads_.begin(), threads_.end(), [identifier](const std::thread& thread) { return thread.get_id() == identifier; });
      if (found == threads_.end()) continue;
      finished.push_back(std::move(*found));
      threads_.erase(found);
    }
    retired_.clear();
  }
  // A retired thread has left its loop; joining only waits for it to return.
  for (auto& thread : finished) thread.join();
}

void WorkerPool::work_loop() {
  name_this_thread(limits_.thread_name);
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      if (auto ran = run_to_end(task); !ran) log_line("a worker task failed: " + ran.error());
      task = nullptr;  // The task's captures die here, outside the lock.
      lock.lock();
      continue;
    }
    if (stopping_) return;
    ++idle_;
    const bool woken = wake_.wait_for(lock, limits_.idle_time, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (!woken && threads_.size() - retired_.size() > limits_.idle_threads_kept) {
      retired_.push_back(std::this_thread::get_id());
      return;
    }
  }
}

}  // namespace noxa
