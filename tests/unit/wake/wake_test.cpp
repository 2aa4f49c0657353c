#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/origin/origin.hpp"
#include "core/text/page_scripts.hpp"
#include "core/wake/wake.hpp"
#include "support/fake_host.hpp"
#include "support/threads.hpp"

namespace noxa::wake {
namespace {

using namespace std::chrono_literals;
using testing::FakeApplication;
using testing::FakeWindow;
using Operation = FakeWindow::Operation;

// Only decides how long a failing test takes on a loaded machine; no assertion is about speed.
constexpr auto PATIENCE = 30s;
constexpr auto QUICK_INTERVAL = 1ms;

const std::string PRODUCT_PAGE = std::string(origin::PRODUCT_ORIGIN) + "/inbox";

// Starts the wake threads for real, numbered in the order they start, and records when each
// one's body has returned. That is recorded before the body's captures are destroyed, so a
// guard that waits for its thread finds it recorded by the time the wait is over.
class WakeThreads {
 public:
  WakeSettings settings(std::chrono::milliseconds interval) {
    return {.interval = interval, .start_thread = [this](std::string_view name, std::function<void()> body) -> Status {
              std::size_t number = 0;
              {
                std::lock_guard lock(mutex_);
                names_.emplace_back(name);
                number = returned_.size();
                returned_.push_back(false);
              }
              return start_detached_thread(name, [this, number, body = std::move(body)]() mutable {
                body();
                {
                  // Notified under the lock: once a waiter sees the record, this thread
                  // touches nothing of the tracker again.
                  std::lock_guard lock(mutex_);
                  returned_[number] = true;
                  returned_changed_.notify_all();
                }
                body = nullptr;
              });
            }};
  }

  bool returned(std::size_t number) {
    std::lock_guard lock(mutex_);
    return returned_.at(number);
  }

  [[nodiscard]] bool wait_until_returned(std::size_t number) {
    std::unique_lock lock(mutex_);
    return returned_changed_.wait_for(lock, PATIENCE, [&] { return returned_.at(number); });
  }

  std::vector<std::string> names() {
    std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable returned_changed_;
  std::vector<std::string> names_;
  std::vector<bool> returned_;
};

std::size_t count_of(const std::vector<Operation>& operations, Operation operation) {
  return static_cast<std::size_t>(std::count(operations.begin(), operations.end(), operation));
}

TEST(WakeThread, WakesThePageOnlyWhileTheMainWindowIsHiddenOrMinimised) {
  struct Case {
    std::string name;
    bool visible;
    bool minimised;
    std::optional<std::string> visibility_failure;
    std::optional<std::string> minimised_failure;
    bool wakes;
  };
  const std::vector<Case> cases = {
      {"visible and not minimised", true, false, {}, {}, false},
      {"hidden", false, false, {}, {}, true},
      {"minimised", true, true, {}, {}, true},
      {"hidden and minimised", false, true, {}, {}, true},
      {"visible, but the visibility cannot be read", true, false, "no answer", {}, true},
      {"visible, and only the minimised state cannot be read", true, false, {}, "no answer", false},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    WakeThreads threads;
    FakeApplication application;
    const auto main = application.add_window("main", PRODUCT_PAGE);
    main->set_flags(each.visible, each.minimised, false);
    if (each.visibility_failure) main->fail(Operation::is_visible, *each.visibility_failure);
    if (each.minimised_failure) main->fail(Operation::is_minimised, *each.minimised_failure);

    start_wake_thread(application, threads.settings(QUICK_INTERVAL));
    // The second check's first question is asked only once the first check has decided.
    ASSERT_TRUE(application.run_ui_tasks_until([&] { return count_of(main->operations(), Operation::is_visible) >= 2; }, PATIENCE));

    const auto scripts = main->evaluated_scripts();
    if (each.wakes) {
      ASSERT_FALSE(scripts.empty());
      EXPECT_TRUE(std::all_of(scripts.begin(), scripts.end(), [](const auto& script) { return script == text::WAKE_SCRIPT; }));
    } else {
      EXPECT_TRUE(scripts.empty());
    }
    EXPECT_EQ(threads.names(), std::vector<std::string>{"noxa-wake"});
  }
}

TEST(WakeThread, SkipsItsChecksWhileThereIsNoMainWindowAndGoesOn) {
  WakeThreads threads;
  FakeApplication application;
  const auto ring = application.add_window("ring", PRODUCT_PAGE);
  start_wake_thread(application, threads.settings(QUICK_INTERVAL));
  ASSERT_TRUE(application.run_ui_tasks_until([&] { return application.window_lookups() >= 3; }, PATIENCE));
  EXPECT_TRUE(ring->operations().empty()) << "only the main window is ever woken";

  const auto main = application.add_window("main", PRODUCT_PAGE);
  ASSERT_TRUE(application.run_ui_tasks_until([&] { return !main->evaluated_scripts().empty(); }, PATIENCE))
      << "a main window that appears later is woken";
}

TEST(WakeThread, ASecondStartLeavesTheFirstThreadTheOnlyOneTicking) {
  WakeThreads threads;
  FakeApplication application;
  const auto main = application.add_window("main", PRODUCT_PAGE);
  start_wake_thread(application, threads.settings(QUICK_INTERVAL));
  start_wake_thread(application, threads.settings(QUICK_INTERVAL));

  // Nothing answers the UI thread's questions yet, so a second thread that ticked would still
  // be waiting for its first answer instead of ending.
  ASSERT_TRUE(threads.wait_until_returned(1)) << "the second thread must end without ticking";
  EXPECT_FALSE(threads.returned(0)) << "the first thread keeps its guard";
  ASSERT_TRUE(application.run_ui_tasks_until([&] { return main->evaluated_scripts().size() >= 2; }, PATIENCE))
      << "the first thread goes on waking the page";
}

// Drops the application's state on a thread of its own and answers whether that is over
// within the patience. The thread keeps the application alive for as long as it runs.
bool state_dropped_in_time(const std::shared_ptr<FakeApplication>& application) {
  auto over = std::make_shared<std::promise<void>>();
  auto dropped = over->get_future();
  std::thread([application, over] {
    application->state().clear();
    over->set_value();
  }).detach();
  return dropped.wait_for(PATIENCE) == std::future_status::ready;
}

// Polls for state that announces no event of its own.
template <typename Condition>
[[nodiscard]] bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(WakeThread, DroppingTheGuardEndsTheThreadWithoutWaitingOutTheInterval) {
  WakeThreads threads;
  const auto application = std::make_shared<FakeApplication>();
  start_wake_thread(*application, threads.settings(std::chrono::hours(1)));
  ASSERT_TRUE(state_dropped_in_time(application)) << "the sleeping thread must wake when its guard goes";
  EXPECT_EQ(application->window_lookups(), 0u) << "no check ran";
}

TEST(WakeThread, DroppingTheGuardWaitsForACheckUnderWayToFinish) {
  WakeThreads threads;
  FakeApplication application;
  application.add_window("main", PRODUCT_PAGE);
  start_wake_thread(application, threads.settings(QUICK_INTERVAL));
  ASSERT_TRUE(eventually([&] { return application.queued_ui_tasks() > 0; })) << "a check waits for its first answer";

  std::atomic<bool> dropped = false;
  std::jthread dropping([&] {
    application.state().clear();
    dropped = true;
  });
  ASSERT_TRUE(eventually([&] { return application.state().get<WakeGuard>() == nullptr; }));
  // The check still needs the UI thread's answers; only once it has them can the thread end.
  ASSERT_TRUE(application.run_ui_tasks_until([&] { return dropped.load(); }, PATIENCE));
  EXPECT_TRUE(threads.returned(0)) << "the guard let go before its thread stopped using the application";
}

TEST(WakeThread, ShipsWithAOneMinuteInterval) {
  EXPECT_EQ(WakeSettings{}.interval, std::chrono::seconds(60));
  EXPECT_EQ(THREAD_NAME, "noxa-wake");
}

TEST(WakeThreadDeathTest, AThreadThatCannotStartIsFatal) {
  FakeApplication application;
  const WakeSettings refused{
      .interval = std::chrono::hours(1),
      .start_thread = [](std::string_view, std::function<void()>) -> Status { return failure("Resource temporarily unavailable"); },
  };
  EXPECT_DEATH(start_wake_thread(application, refused), "the wake thread must start: Resource temporarily unavailable");
}

}  // namespace
}  // namespace noxa::wake
