#include <pthread.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/gate.hpp"
#include "support/worker_pool.hpp"

namespace noxa {
namespace {

using noxa::testing::Gate;
using noxa::testing::Latch;
using noxa::testing::PATIENCE;

// The value a submitted task answers; a task that never answers fails the test (GoogleTest
// reports the exception) instead of hanging it.
template <typename Value>
Value settled(std::future<Value> future) {
  if (future.wait_for(PATIENCE) != std::future_status::ready) throw std::runtime_error("the task never answered");
  return future.get();
}

TEST(WorkerPool, SpawnReturnsBeforeTheTaskFinishes) {
  Gate gate;
  std::promise<void> finished;
  WorkerPool pool;
  ASSERT_TRUE(pool.spawn([&] {
    EXPECT_TRUE(gate.wait());
    finished.set_value();
  }));
  // The task cannot have finished: it is still held at the gate.
  auto finishing = finished.get_future();
  EXPECT_NE(finishing.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  gate.open();
  EXPECT_EQ(finishing.wait_for(PATIENCE), std::future_status::ready);
}

TEST(WorkerPool, GrowsSoThatBlockedTasksRunSideBySide) {
  // Every task waits until all four are running at once, which only a pool that starts a
  // thread for each of them can satisfy.
  constexpr int TASKS = 4;
  Latch all_running(TASKS);
  Latch all_done(TASKS);
  WorkerPool pool;
  for (int index = 0; index < TASKS; ++index) {
    ASSERT_TRUE(pool.spawn([&] {
      EXPECT_TRUE(all_running.arrive_and_wait()) << "the tasks never ran side by side";
      all_done.count_down();
    }));
  }
  ASSERT_TRUE(all_done.wait());
  EXPECT_GE(pool.thread_count(), static_cast<std::size_t>(TASKS));
}

TEST(WorkerPool, NeverRunsMoreThreadsThanItsCapAndStillRunsEveryTask) {
  Gate gate;
  std::mutex mutex;
  int running = 0;
  int most_running = 0;
  std::atomic<int> ran = 0;
  {
    WorkerPool pool(WorkerPool::Limits{.maximum_threads = 2, .idle_threads_kept = 1});
    for (int index = 0; index < 6; ++index) {
      ASSERT_TRUE(pool.spawn([&] {
        {
          std::lock_guard lock(mutex);
          most_running = std::max(most_running, ++running);
        }
        EXPECT_TRUE(gate.wait());
        {
          std::lock_guard lock(mutex);
          --running;
        }
        ++ran;
      }));
    }
    EXPECT_LE(pool.thread_count(), 2u);
    gate.open();
  }  // The pool's end runs what is still queued and joins its threads.
  EXPECT_EQ(ran.load(), 6);
  EXPECT_LE(most_running, 2);
}

TEST(WorkerPool, AThrowingTaskIsReportedToItsWaiterAndTheWorkerGoesOn) {
  WorkerPool pool(WorkerPool::Limits{.maximum_threads = 1});
  auto failed = pool.submit([]() -> int { throw std::runtime_error("the probe fell over"); });
  auto thrown_other = pool.submit([]() -> int { throw 42; });
  auto succeeded = pool.submit([] { return 7; });
  const auto first = settled(std::move(failed));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "the probe fell over");
  const auto second = settled(std::move(thrown_other));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "an exception that is not a standard one");
  EXPECT_EQ(settled(std::move(succeeded)), Result<int>(7));
  // A fire-and-forget task that throws is logged, and the same single worker runs on.
  ASSERT_TRUE(pool.spawn([] { throw std::runtime_error("nobody waits for this one"); }));
  EXPECT_EQ(settled(pool.submit([] { return 8; })), Result<int>(8));
}

TEST(WorkerPool, WorkersAreNamed) {
  WorkerPool pool;
  auto name = pool.submit([] {
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    return std::string(buffer);
  });
  EXPECT_EQ(settled(std::move(name)), Result<std::string>("noxa-worker"));
}

TEST(WorkerPool, EndingThePoolRunsEveryQueuedTask) {
  std::atomic<int> ran = 0;
  {
    WorkerPool pool(WorkerPool::Limits{.maximum_threads = 1});
    for (int index = 0; index < 50; ++index) ASSERT_TRUE(pool.spawn([&] { ++ran; }));
  }
  EXPECT_EQ(ran.load(), 50);
}

TEST(WorkerPool, IdleThreadsBeyondTheKeptOnesEndAndAreJoined) {
  WorkerPool pool(WorkerPool::Limits{.maximum_threads = 4, .idle_threads_kept = 1, .idle_time = std::chrono::milliseconds(1)});
  Latch all_running(3);
  std::vector<std::future<Result<void>>> answers;
  for (int index = 0; index < 3; ++index) answers.push_back(pool.submit([&] { EXPECT_TRUE(all_running.arrive_and_wait()); }));
  for (auto& answer : answers) EXPECT_TRUE(settled(std::move(answer)));
  // The two surplus threads retire once idle, and the kept one stays.
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  while (pool.thread_count() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(pool.thread_count(), 1u);
  // New work still runs, and the pool still joins every thread it started.
  EXPECT_EQ(settled(pool.submit([] { return 1; })), Result<int>(1));
}

}  // namespace
}  // namespace noxa
