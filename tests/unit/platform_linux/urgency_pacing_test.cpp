/*
 * Replays timed urgency requests against UrgencyPacing and compares the hint changes it lets
 * through with expected lists. The clock is simulated: applied_hints steps through the
 * milliseconds and passes each instant in, so no test sleeps. One test runs a table of short
 * sequences through that helper, the other a two-second flood.
 */
#include "platform/linux/urgency_pacing.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace noxa::platform {
namespace {

using std::chrono::milliseconds;

// A window as the backend drives it: every request replaces a pending look, and a look
// that comes due asks again with what is wanted. Answers what reached the display server,
// as (milliseconds from the start, the hint).
std::vector<std::pair<long, bool>> applied_hints(const std::vector<std::pair<long, bool>>& requests, long until) {
  UrgencyPacing pacing;
  const UrgencyPacing::Clock::time_point start{};
  std::vector<std::pair<long, bool>> applied;
  std::optional<long> look_at;
  const auto ask = [&](bool urgent, long at) {
    look_at.reset();
    const auto step = pacing.want(urgent, start + milliseconds(at));
    if (step.apply_now) {
      applied.emplace_back(at, urgent);
      pacing.applied(start + milliseconds(at));
    } else if (step.delay) {
      // The look is served by a later pass of the loop below, so the delay has to be at least 1 ms
      // to be seen.
      look_at = at + step.delay->count();
    }
  };
  // Requests must be in ascending time order: an entry whose time has already gone by would hold
  // up all that follow it.
  std::size_t next = 0;
  for (long now = 0; now <= until; ++now) {
    // A look due now runs before a request of the same millisecond, which would otherwise drop it.
    if (look_at && *look_at == now) ask(pacing.wanted(), now);
    while (next < requests.size() && requests[next].first == now) ask(requests[next++].second, now);
  }
  return applied;
}

TEST(UrgencyPacing, TheHintNeverComesBackWithinASecondOfGoing) {
  struct Case {
    std::string name;
    std::vector<std::pair<long, bool>> requests;
    std::vector<std::pair<long, bool>> applied;
  };
  // When a clear is called off, its wait is not resumed: asked at 1,000, dropped at 1,500 and
  // asked again at 1,800, it lands at 2,800, not 2,000.
  const std::vector<Case> cases = {
      {"a raise is at once", {{0, true}}, {{0, true}}},
      {"a clear waits a second", {{0, true}, {10'000, false}}, {{0, true}, {11'000, false}}},
      {"a call that follows at once finds the hint raised", {{0, true}, {10'000, false}, {10'300, true}}, {{0, true}}},
      {"a raise soon after a clear waits for the second",
       {{0, true}, {1'000, false}, {2'200, true}},
       {{0, true}, {2'000, false}, {3'000, true}}},
      {"a raise long after a clear is at once", {{0, true}, {1'000, false}, {5'000, true}}, {{0, true}, {2'000, false}, {5'000, true}}},
      {"a clear after a raise that waited calls the raise off",
       {{0, true}, {1'000, false}, {2'200, true}, {2'500, false}},
       {{0, true}, {2'000, false}}},
      {"a clear that was called off and asked again waits from then",
       {{0, true}, {1'000, false}, {1'500, true}, {1'800, false}},
       {{0, true}, {2'800, false}}},
      {"nothing to clear", {{0, false}}, {}},
      {"a raise twice is one raise", {{0, true}, {50, true}}, {{0, true}}},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(applied_hints(each.requests, 20'000), each.applied) << each.name;
  }
}

TEST(UrgencyPacing, APageRingingInALoopLeavesTheHintRaisedAndClearsItOnce) {
  // A ring and its stop every 20 ms for two seconds, then the last stop.
  std::vector<std::pair<long, bool>> requests;
  for (long at = 0; at < 2'000; at += 20) {
    requests.emplace_back(at, true);
    requests.emplace_back(at + 10, false);
  }
  const auto applied = applied_hints(requests, 10'000);
  // Each later raise drops the clear asked 10 ms before it. The last stop, at 1,980 + 10 = 1,990,
  // has none after it and lands a second later.
  EXPECT_EQ(applied, (std::vector<std::pair<long, bool>>{{0, true}, {2'990, false}}));
}

}  // namespace
}  // namespace noxa::platform
