// The developer switches: which values turn them on, the self-test's location lines, and a
// quit while the self-test runs.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/shell/shell.hpp"
#include "support/fake_host.hpp"
#include "support/gate.hpp"
#include "support/logged_by.hpp"

namespace noxa::shell {
namespace {

// Sets or removes a variable for one case and puts the old value back afterwards.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Switches, TheRingDemoNeedsPresenceAndTheSelfTestExactlyOne) {
  const std::vector<std::pair<std::optional<std::string>, bool>> demo = {{std::nullopt, false}, {"", true}, {"0", true}};
  for (const auto& [value, on] : demo) {
    ScopedVariable variable("NOXA_RING_DEMO", value);
    EXPECT_EQ(ring_demo_requested(), on) << value.value_or("(unset)");
  }
  const std::vector<std::pair<std::optional<std::string>, bool>> self_test = {
      {std::nullopt, false}, {"1", true}, {"true", false}, {"yes", false}, {"01", false}, {" 1", false}, {"", false}};
  for (const auto& [value, on] : self_test) {
    ScopedVariable variable("NOXA_DESKTOP_SELF_TEST", value);
    EXPECT_EQ(self_test_requested(), on) << value.value_or("(unset)");
  }
}

TEST(RingDemo, OpensTheCardWithTheSampleCallAndRingsNothing) {
  testing::FakeApplication application(testing::FakeApplication::UiThread::own_thread);
  open_ring_demo(application);
  application.wait_until_ui_idle();
  ASSERT_EQ(application.built_windows().size(), 1u);
  const auto card = application.built_windows().front();
  EXPECT_EQ(card.label, "ring");
  EXPECT_EQ(
      card.initialisation_scripts,
      std::vector<std::string>{R"(window.__NOXA_RING__ = {"avatar":null,"callId":"demo-call","kind":"video call","title":"Café Amor"};)"});
  EXPECT_TRUE(application.fake_notifications().sent().empty());
  EXPECT_TRUE(application.badges().empty());
}

TEST(SelfTestLines, FixAndNoFix) {
  location::Fix fix;
  fix.lat = 52.52;
  fix.lng = -13.4049999;
  fix.accuracy_m = 35;
  EXPECT_EQ(self_test_fix_line(fix), "self-test location: FIX lat=52.520000 lng=-13.405000 accuracy=35m");
  fix.accuracy_m = 35.5;
  EXPECT_EQ(self_test_fix_line(fix), "self-test location: FIX lat=52.520000 lng=-13.405000 accuracy=35.5m");
  fix.accuracy_m = 0.1;
  EXPECT_EQ(self_test_fix_line(fix), "self-test location: FIX lat=52.520000 lng=-13.405000 accuracy=0.1m");
  EXPECT_EQ(self_test_no_fix_line({1, "not allowed"}, 2), "self-test location: NO FIX code=1 status=2 not allowed");
}

// Runs `work` on a thread of its own and answers whether it ended within the tests'
// patience. One that did not is left running (detached): the test has failed by then, and
// waiting for it would hang the run instead.
bool ends_within_patience(std::function<void()> work) {
  auto ended = std::make_shared<testing::Gate>();
  std::thread worker([work = std::move(work), ended] {
    work();
    ended->open();
  });
  if (ended->wait()) {
    worker.join();
    return true;
  }
  worker.detach();
  return false;
}

// The application ends (its owner drops it) while the self-test waits for a position: the
// wait ends with the closing answer, and the self-test's thread has ended, its last line
// written, before the application is gone.
TEST(SelfTestThread, AQuitWhileTheLocationRequestWaitsEndsTheRequestAndJoinsTheThread) {
  auto application = std::make_unique<testing::FakeApplication>(testing::FakeApplication::UiThread::own_thread);
  testing::Gate asked;
  application->fake_location().on_start([&asked](testing::FakeLocation&) { asked.open(); });
  start_self_test(*application, std::chrono::milliseconds(0));
  ASSERT_TRUE(asked.wait()) << "the self-test never asked for a position";

  std::string logged;
  ASSERT_TRUE(ends_within_patience([&] { logged = testing::logged_by([&] { application.reset(); }); }))
      << "dropping the application did not end the self-test";
  EXPECT_NE(logged.find("[noxa-desktop] self-test location: NO FIX code=2 status=0 the shell is closing\n"), std::string::npos) << logged;
}

// The application ends during the pause before the notice: the pause ends at once, and
// nothing is posted or printed.
TEST(SelfTestThread, AQuitDuringThePauseEndsItAtOnceWithNothingPosted) {
  auto application = std::make_unique<testing::FakeApplication>(testing::FakeApplication::UiThread::own_thread);
  start_self_test(*application, std::chrono::hours(1));

  std::string logged;
  ASSERT_TRUE(ends_within_patience([&] { logged = testing::logged_by([&] { application.reset(); }); }))
      << "the self-test's pause outlasted the application";
  EXPECT_EQ(logged, "");
}

}  // namespace
}  // namespace noxa::shell
