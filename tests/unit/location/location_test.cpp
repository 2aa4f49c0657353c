// The location broker: the request's normalisation, the freshness test, samples as the
// page sees them, the idle stopper's rule, and the broker itself over the test's desktop.

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/location/location.hpp"
#include "host/platform_texts.hpp"
#include "support/fake_host.hpp"

namespace noxa::location {
namespace {

using namespace std::chrono_literals;
using noxa::testing::FakeApplication;
using noxa::testing::FakeLocation;
using Clock = std::chrono::steady_clock;

constexpr double NOW_MS = 1'700'000'000'000.0;
const double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
const double INFINITE = std::numeric_limits<double>::infinity();

host::LocationSample sample_at(double timestamp_ms, double latitude = 48.8566) {
  return host::LocationSample{.latitude = latitude, .longitude = 2.3522, .accuracy_m = 20, .timestamp_ms = timestamp_ms};
}

// The expected fields run timeout, maximum age, newer-than, accuracy, while the inputs give
// accuracy before newer-than. A missing timeout becomes 20000 ms, 0 rises to 1 and 600000 falls to
// 120000, but a maximum age passes through uncapped. A newer-than that is negative, NaN or
// infinite becomes 0.
TEST(LocateRequestNormalisation, FollowsTheTable) {
  struct Case {
    std::optional<std::uint64_t> timeout, maximum_age;
    std::optional<bool> high_accuracy;
    std::optional<double> newer_than;
    LocateRequest expected;
  };
  const std::vector<Case> cases = {
      {{}, {}, {}, {}, {20000, 0, 0, false}},
      {0, {}, {}, {}, {1, 0, 0, false}},
      {600000, {}, {}, {}, {120000, 0, 0, false}},
      {120000, 5000, true, 1.5, {120000, 5000, 1.5, true}},
      {{}, 0, false, -5.0, {20000, 0, 0, false}},
      {{}, {}, {}, NOT_A_NUMBER, {20000, 0, 0, false}},
      {{}, {}, {}, INFINITE, {20000, 0, 0, false}},
      {std::numeric_limits<std::uint64_t>::max(),
       std::numeric_limits<std::uint64_t>::max(),
       {},
       {},
       {120000, std::numeric_limits<std::uint64_t>::max(), 0, false}},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(normalise_request(each.timeout, each.maximum_age, each.high_accuracy, each.newer_than), each.expected);
  }
}

// Both rules must pass: an age no greater than maximum_age, where 0 switches that limit off, and a
// timestamp strictly above newer_than. Against 5000 ms, a sample 5000 ms old passes and one 10000
// ms old fails. A sample 60000 ms ahead has a negative age, so only newer_than can reject it.
TEST(Freshness, FollowsTheAgeAndNewerThanRules) {
  struct Case {
    double timestamp;
    std::uint64_t maximum_age;
    double newer_than;
    bool acceptable;
    const char* why;
  };
  const std::vector<Case> cases = {
      {NOW_MS - 3'600'000, 0, 0, true, "no maximum age takes any age"},
      {NOW_MS - 10'000, 5'000, 0, false, "ten seconds old against five"},
      {NOW_MS - 5'000, 5'000, 0, true, "exactly the maximum age"},
      {NOW_MS + 60'000, 1, 0, true, "a sample from the future passes the age test"},
      {NOW_MS - 1'000, 0, NOW_MS - 1'000, false, "the same timestamp as the caller's is not newer"},
      {NOW_MS - 999.5, 0, NOW_MS - 1'000, true, "half a millisecond newer is newer"},
      {NOW_MS + 60'000, 1, NOW_MS + 60'000, false, "the future sample the caller already has"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.why);
    Fix fix;
    fix.timestamp_ms = each.timestamp;
    EXPECT_EQ(is_acceptable(fix, NOW_MS, each.maximum_age, each.newer_than), each.acceptable);
  }
}

// A bad position or accuracy drops the whole sample, whereas a bad optional value only becomes
// null. The limits are inclusive: latitude -90 with longitude 180 is kept, and so is an accuracy
// of -0.0, which compares equal to zero and is therefore not negative.
TEST(Samples, InvalidPositionsAreDroppedAndUnknownValuesBecomeNull) {
  struct Case {
    host::LocationSample sample;
    bool kept;
    const char* why;
  };
  const std::vector<Case> cases = {
      {{.latitude = 91, .longitude = 0, .accuracy_m = 5, .timestamp_ms = NOW_MS}, false, "latitude 91"},
      {{.latitude = 0, .longitude = -180.5, .accuracy_m = 5, .timestamp_ms = NOW_MS}, false, "longitude beyond 180"},
      {{.latitude = 0, .longitude = NOT_A_NUMBER, .accuracy_m = 5, .timestamp_ms = NOW_MS}, false, "not-a-number longitude"},
      {{.latitude = 0, .longitude = 0, .accuracy_m = -1, .timestamp_ms = NOW_MS}, false, "negative accuracy"},
      {{.latitude = 0, .longitude = 0, .accuracy_m = INFINITE, .timestamp_ms = NOW_MS}, false, "infinite accuracy"},
      {{.latitude = -90, .longitude = 180, .accuracy_m = -0.0, .timestamp_ms = NOW_MS}, true, "the edges, and -0 accuracy"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.why);
    EXPECT_EQ(fix_from_sample(each.sample).has_value(), each.kept);
  }
  // A negative altitude is a real height and stays -12.5, while -1 as altitude accuracy or heading
  // becomes null. Speed 0 is a value too and must not be taken for unknown. The extra 0.25 checks
  // that fractions of a millisecond reach the JSON.
  const auto fix = fix_from_sample({.latitude = 1,
                                    .longitude = 2,
                                    .accuracy_m = 35.5,
                                    .altitude_m = -12.5,
                                    .altitude_accuracy_m = -1,
                                    .heading_deg = -1,
                                    .speed_mps = 0,
                                    .timestamp_ms = NOW_MS + 0.25});
  ASSERT_TRUE(fix);
  EXPECT_EQ(fix->to_json().dump(),
            R"({"lat":1.0,"lng":2.0,"accuracyM":35.5,"altitudeM":-12.5,"altitudeAccuracyM":null,"headingDeg":null,)"
            R"("speedMps":0.0,"timestampMs":1700000000000.25})");
  const auto bare = fix_from_sample(sample_at(NOW_MS));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->to_json()["altitudeM"], nullptr);
  // All eight keys are there even when their values are unknown, so the page reads null instead of
  // missing a key.
  EXPECT_EQ(bare->to_json().size(), 8u);
  EXPECT_EQ(LocateError({3, "late"}).to_json().dump(), R"({"code":3,"message":"late"})");
}

// Stopping needs updates to be on, no call waiting, and the limit reached since the last call: 45
// s meets it, 44.999 s does not. Having no recorded call counts as quiet, so updates that nobody
// asked for are stopped as well.
TEST(IdleStopper, StopsOnlyWhenOnUnwatchedAndQuietForTheWholeLimit) {
  const auto now = Clock::now();
  struct Case {
    bool updating;
    std::uint64_t waiters;
    std::optional<Clock::duration> since_last_call;
    bool stop;
    const char* why;
  };
  const std::vector<Case> cases = {
      {true, 0, 45s, true, "45 whole seconds"},
      {true, 0, 44'999ms, false, "fewer than 45 whole seconds"},
      {true, 0, 50s, true, "one check later"},
      {true, 1, 600s, false, "never while a call waits"},
      {false, 0, 600s, false, "already off"},
      {true, 0, std::nullopt, true, "on, and nobody ever asked"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.why);
    std::optional<Clock::time_point> last_asked;
    if (each.since_last_call) last_asked = now - *each.since_last_call;
    EXPECT_EQ(should_stop_updates(each.updating, each.waiters, last_asked, now, 45s), each.stop);
  }
}

// The broker over the test's desktop, whose UI thread is a thread of its own.
class Broker : public ::testing::Test {
 protected:
  // Unless a test brings its own clock, sample ages are measured against now_ms_ and do not drift
  // with the time a test takes; timeouts still run in real time. The clock captures the fixture,
  // so a broker must not outlive it, which holding it in a test's local variable ensures.
  std::unique_ptr<LocationBroker> make(BrokerTiming timing = {}) {
    if (!timing.wall_clock_ms) timing.wall_clock_ms = [this] { return now_ms_.load(); };
    return std::make_unique<LocationBroker>(application_, std::move(timing));
  }

  // Runs a call on a thread of its own, as the location workers do.
  std::future<LocateAnswer> ask(LocationBroker& broker, LocateRequest request) {
    // The broker is captured by reference. Tests declare the future after the broker, and a future
    // from std::async waits in its destructor, so even an early ASSERT return lets the call finish
    // before the broker goes.
    return std::async(std::launch::async, [&broker, request] { return broker.locate(request); });
  }

  // Waits (bounded) until the broker counts this many parked calls and, once any call was
  // made, the desktop's service has been started: the start is posted to the UI thread, so
  // a sample reported before it ran would reach no listener.
  bool waiters_reach(LocationBroker& broker, std::uint64_t count) {
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      if (broker.snapshot().waiters == count && (count == 0 || location_.has_listener())) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  // Must stay above location_, which is initialised from it.
  FakeApplication application_{FakeApplication::UiThread::own_thread};
  FakeLocation& location_ = application_.fake_location();
  std::atomic<double> now_ms_ = NOW_MS;
};

TEST_F(Broker, AStoredSampleAnswersAOneShotCallAtOnceHoweverOld) {
  auto broker = make();
  location_.on_start([](FakeLocation& location) { location.report_authorization(4); });
  auto first = ask(*broker, {.timeout_ms = 5000});
  ASSERT_TRUE(waiters_reach(*broker, 1));
  // One hour old (3,600,000 ms), yet it answers, because the request sets neither a maximum age
  // nor a newer-than bound.
  ASSERT_TRUE(location_.report_sample(sample_at(NOW_MS - 3'600'000)));
  const auto answer = first.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->timestamp_ms, NOW_MS - 3'600'000);
  // The second is answered from the store, with no new sample.
  const auto again = broker->locate({.timeout_ms = 5000});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *answer);
  EXPECT_EQ(broker->snapshot().waiters, 0u);
}

TEST_F(Broker, AParkedCallWaitsForAStrictlyNewerSampleAndAFailureDoesNotEndIt) {
  auto broker = make();
  // With no sample stored, a 1 ms call ends with code 3, but it has started the service. Updates
  // stay on afterwards, so the reports below reach the broker although no call is waiting.
  ASSERT_TRUE(broker->locate({.timeout_ms = 1}).error().code == 3);
  application_.wait_until_ui_idle();  // the provider has been started and holds the listener
  ASSERT_TRUE(location_.report_authorization(4));
  ASSERT_TRUE(location_.report_sample(sample_at(NOW_MS - 1000)));
  // The bound equals the stored sample's timestamp, so the store cannot answer and the call has to
  // park.
  auto parked = ask(*broker, {.timeout_ms = 10000, .newer_than_ms = NOW_MS - 1000});
  ASSERT_TRUE(waiters_reach(*broker, 1));
  ASSERT_TRUE(location_.report_sample(sample_at(NOW_MS - 1000, 10)));  // the same time: not newer
  ASSERT_TRUE(location_.report_failure("the network source failed"));
  ASSERT_TRUE(location_.report_sample({.latitude = 99, .longitude = 0, .accuracy_m = 1, .timestamp_ms = NOW_MS}));  // dropped
  // Three reports have passed without releasing the call: a sample with an equal timestamp, a
  // failure, and a sample whose latitude of 99 is out of range.
  EXPECT_EQ(parked.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(broker->snapshot().last_error, "the network source failed");
  ASSERT_TRUE(location_.report_sample(sample_at(NOW_MS, 20)));
  const auto answer = parked.get();
  ASSERT_TRUE(answer);
  // The latitude identifies the sample that answered: the one with the equal timestamp carried 10
  // and the dropped one 99.
  EXPECT_EQ(answer->lat, 20);
  EXPECT_FALSE(broker->snapshot().last_error);  // an accepted sample clears the failure
  EXPECT_EQ(broker->snapshot().waiters, 0u);
}

TEST_F(Broker, RefusalsEndEveryCallAtOnceAndTimeoutsSayWhy) {
  struct Case {
    std::function<void(FakeLocation&)> desktop;
    LocateError expected;
    const char* why;
  };
  // What is known when time runs out shapes the code 3 message: an unanswered prompt replaces this
  // text, a reported failure is added to it in brackets, as in "(no wifi)", and an authorised
  // service that sent nothing leaves it bare.
  const std::string late = "no position within the time allowed";
  const std::vector<Case> cases = {
      {[](FakeLocation& l) { l.report_services_off(true), l.report_authorization(2); },
       {2, std::string(platform_texts::location_services_off())},
       "switched off wins over denied"},
      {[](FakeLocation& l) { l.report_authorization(1); }, {1, std::string(platform_texts::location_restricted())}, "restricted"},
      {[](FakeLocation& l) { l.report_authorization(2); }, {1, std::string(platform_texts::location_not_allowed())}, "denied"},
      {[](FakeLocation&) {}, {3, std::string(platform_texts::location_prompt_unanswered())}, "nobody answered the prompt"},
      {[](FakeLocation& l) { l.report_authorization(4), l.report_failure("no wifi"); }, {3, late + " (no wifi)"}, "a failure"},
      {[](FakeLocation& l) { l.report_authorization(3); }, {3, late}, "authorised, nothing came"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.why);
    // A new broker each round keeps one case's authorisation and failure out of the next, since
    // all rounds share the same fake service.
    auto broker = make();
    location_.on_start(each.desktop);
    // The refusals must end a call long before its two minutes; the timeouts take 30 ms.
    const bool refusal = each.expected.code != 3;
    const auto answer = broker->locate({.timeout_ms = refusal ? MAXIMUM_TIMEOUT_MS : 30});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), each.expected);
    EXPECT_EQ(broker->snapshot().waiters, 0u);
    location_.on_start({});
  }
}

TEST_F(Broker, TheLatestCallsAccuracyIsTheOneInForce) {
  auto broker = make();
  // Refusing at the start ends both calls without a sample or a timeout.
  location_.on_start([](FakeLocation& location) { location.report_authorization(2); });
  (void)broker->locate({.high_accuracy = true});
  (void)broker->locate({.high_accuracy = false});
  application_.wait_until_ui_idle();
  // A change of accuracy starts the service again although it is already running, and the starts
  // keep the order of the calls. A refusal does not switch updates off, hence updating stays true
  // below.
  EXPECT_EQ(location_.starts(), (std::vector{host::LocationAccuracy::exact, host::LocationAccuracy::approximate}));
  EXPECT_TRUE(broker->snapshot().updating);
}

TEST_F(Broker, OneSampleWakesEveryParkedCallAndMoreCallsThanWorkersOnlyQueue) {
  auto broker = make();
  location_.on_start([](FakeLocation& location) { location.report_authorization(4); });
  // There are 22 more calls than workers, so the surplus waits in the queue. The sample wakes the
  // parked calls, and the queued ones then find it in the store, since NOW_MS is above their bound
  // of NOW_MS - 1.
  constexpr std::size_t CALLS = LOCATION_WORKERS + 22;
  std::mutex mutex;
  std::vector<LocateAnswer> answers;
  std::promise<void> all_answered;
  for (std::size_t index = 0; index < CALLS; ++index) {
    ASSERT_TRUE(broker->submit(
        {.timeout_ms = MAXIMUM_TIMEOUT_MS, .newer_than_ms = NOW_MS - 1},
        [&](LocateAnswer answer) {
          std::lock_guard lock(mutex);
          answers.push_back(std::move(answer));
          // Checked under the lock, so just one callback sees the full count; a second set_value
          // would throw.
          if (answers.size() == CALLS) all_answered.set_value();
        },
        [](const std::string&) { FAIL() << "the location task failed"; }));
  }
  // Waits for the number of workers, not for CALLS: a queued call is not yet counted as a waiter,
  // so a wait for CALLS would run into the helper's ten-second deadline.
  ASSERT_TRUE(waiters_reach(*broker, LOCATION_WORKERS));
  ASSERT_TRUE(location_.report_sample(sample_at(NOW_MS)));
  ASSERT_EQ(all_answered.get_future().wait_for(30s), std::future_status::ready);
  for (const auto& answer : answers) EXPECT_TRUE(answer && answer->timestamp_ms == NOW_MS);
}

TEST_F(Broker, EndingTheBrokerReleasesParkedCalls) {
  auto broker = make();
  location_.on_start([](FakeLocation& location) { location.report_authorization(4); });
  std::promise<LocateAnswer> answered;
  ASSERT_TRUE(broker->submit(
      {.timeout_ms = MAXIMUM_TIMEOUT_MS}, [&](LocateAnswer answer) { answered.set_value(answer); }, [](const std::string&) {}));
  ASSERT_TRUE(waiters_reach(*broker, 1));
  broker.reset();  // joins its workers: returns only once the parked call has left
  auto future = answered.get_future();
  // A wait of zero, because the answer must already be there when reset() returns.
  ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
  // Closing shares code 2 with switched-off location services, so the message is what tells the
  // two apart.
  EXPECT_EQ(future.get().error(), (LocateError{2, "the shell is closing"}));
}

TEST_F(Broker, TheIdleStopperNeverStopsWhileACallWaitsAndStopsAfterTheQuietSpell) {
  // A limit of 0 s makes any moment without waiters quiet enough, so the parked call is the one
  // thing that keeps updates on. Checks every 5 ms let many of them fall within its 300 ms wait.
  auto broker = make({.idle_check_interval = 5ms, .idle_limit = 0s});
  location_.on_start([](FakeLocation& location) { location.report_authorization(4); });
  auto parked = ask(*broker, {.timeout_ms = 300});
  ASSERT_TRUE(waiters_reach(*broker, 1));
  std::this_thread::sleep_for(100ms);  // twenty checks of the stopper while the call waits
  EXPECT_EQ(location_.stops(), 0u);
  EXPECT_EQ(parked.get().error().code, 3);
  // The stop comes from a later check by the stopper and not from the call's own ending, so it is
  // polled for, with a deadline.
  const auto deadline = Clock::now() + 10s;
  while (location_.stops() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_GE(location_.stops(), 1u);
  application_.wait_until_ui_idle();
  EXPECT_FALSE(broker->snapshot().updating);
  // Stopped updates keep the last sample, and the next call restarts them.
  EXPECT_EQ(location_.starts().size(), 1u);
  (void)broker->locate({.timeout_ms = 1});
  application_.wait_until_ui_idle();
  EXPECT_EQ(location_.starts().size(), 2u);
}

TEST_F(Broker, TheApplicationKeepsOneBrokerForEveryCaller) {
  std::vector<std::future<std::shared_ptr<LocationBroker>>> found;
  for (int index = 0; index < 8; ++index) {
    // This calls the free function that hands out the application's shared broker; in the other
    // tests a local variable of the same name hides it, and make() builds a separate broker.
    found.push_back(std::async(std::launch::async, [this] { return broker(application_); }));
  }
  const auto first = found.front().get();
  // first is held throughout the loop, so an equal address means the same object and not memory
  // used again.
  for (std::size_t index = 1; index < found.size(); ++index) EXPECT_EQ(found[index].get(), first);
}

TEST(BrokerTiming, ShipsStoppingTheServiceFortyFiveToFiftySecondsAfterTheLastCall) {
  // The stopper looks every 5 s and stops once the last call started 45 s ago or more.
  EXPECT_EQ(BrokerTiming{}.idle_limit, std::chrono::seconds(45));
  // A check that lands 44.9 s after the last call leaves updates on and the next, at 49.9 s, stops
  // them, which is where the upper end of fifty seconds comes from.
  EXPECT_EQ(BrokerTiming{}.idle_check_interval, std::chrono::seconds(5));
}

}  // namespace
}  // namespace noxa::location
