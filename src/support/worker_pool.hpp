#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace noxa {

// The text that describes why a task ended by an exception instead of running to its end.
std::string describe_exception(const std::exception_ptr& failure);

// Runs `work` and answers its value, or the description of the exception that ended it.
// The blocking work of a command goes through this so that a throwing probe is reported to
// the page instead of ending the process.
template <typename Work>
auto run_to_end(Work&& work) -> Result<std::invoke_result_t<Work&>> {
  using Value = std::invoke_result_t<Work&>;
  try {
    if constexpr (std::is_void_v<Value>) {
      work();
      return {};
    } else {
      return work();
    }
  } catch (...) {
    return failure(describe_exception(std::current_exception()));
  }
}

// The blocking pool of the shell's async runtime: named threads ("noxa-worker") that run
// tasks which wait (a reachability probe, a location request) so that the thread that
// delivered a page's call never does. The pool starts a thread when a task finds no idle
// one, up to a cap, and keeps a few idle threads for the next burst. Destroying the pool
// stops it accepting tasks, runs every task already queued, and joins every thread.
class WorkerPool {
 public:
  struct Limits {
    std::size_t maximum_threads = 64;
    std::size_t idle_threads_kept = 2;
    // How long a thread beyond the kept ones stays idle before it ends.
    std::chrono::milliseconds idle_time = std::chrono::seconds(30);
  };

  WorkerPool();
  explicit WorkerPool(Limits limits);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Stops accepting tasks, runs every task already queued and joins every thread, as the
  // destructor does, for an owner that must know the tasks have ended before it goes on.
  // Must not be called from one of the pool's own tasks.
  void shut_down();

  // Queues a task and returns at once. Fails when the pool is stopping, or when it has no
  // thread at all and cannot start one; the task is then dropped unrun. A task that throws
  // is logged and the worker goes on.
  [[nodiscard]] Status spawn(std::function<void()> task);

  // Runs `work` on a worker; the future answers its value, or the description of the
  // exception that ended it, or the pool's refusal when the work could not be queued. A
  // queued work item is always run, so the future never breaks.
  template <typename Work>
  auto submit(Work work) -> std::future<Result<std::invoke_result_t<Work&>>> {
    using Answer = Result<std::invoke_result_t<Work&>>;
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    auto queued = spawn([promise, work = std::move(work)]() mutable { promise->set_value(run_to_end(work)); });
    if (!queued) promise->set_value(failure(queued.error()));
    return answer;
  }

  // Threads alive right now (diagnostics and tests).
  std::size_t thread_count() const;

 private:
  void work_loop();
  void join_retired();

  Limits limits_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> retired_;  // ended by idleness, not yet joined
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace noxa
