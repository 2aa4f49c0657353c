#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/gate.hpp"
#include "support/logged_by.hpp"

#include "core/reachability/reachability.hpp"
#include "support/threads.hpp"

namespace noxa::reachability {
namespace {

SocketAddress loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return SocketAddress::from(reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

std::uint16_t port_of(const SocketAddress& address) {
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_port);
}

using noxa::testing::Gate;
using noxa::testing::PATIENCE;
using std::chrono::milliseconds;

// Starts the probe's threads for real, records their names, and lets a test wait until
// every one of them has finished its body, so no probe thread outlives its test.
class ThreadTracker {
 public:
  ProbeOperations::StartThread starter() {
    return [this](std::string_view name, std::function<void()> body) -> Status {
      {
        std::lock_guard lock(mutex_);
        if (refused_.contains(std::string(name))) return failure("no more threads for " + std::string(name));
        names_.emplace_back(name);
        ++running_;
      }
      return start_detached_thread(name, [this, body = std::move(body)]() mutable {
        body();
        body = nullptr;  // The body's captures (channel ends included) go before we report.
        std::lock_guard lock(mutex_);
        --running_;
        finished_.notify_all();
      });
    };
  }
  void refuse(std::string name) { refused_.insert(std::move(name)); }
  void wait_until_all_finished() {
    std::unique_lock lock(mutex_);
    if (!finished_.wait_for(lock, PATIENCE, [this] { return running_ == 0; })) {
      ADD_FAILURE() << running_ << " probe threads are still running";
    }
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mutex_);
    return names_;
  }
  ~ThreadTracker() { wait_until_all_finished(); }

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  std::set<std::string> refused_;
  std::vector<std::string> names_;
  int running_ = 0;
};

using Resolution = Result<std::vector<SocketAddress>>;

// What one address does when the probe connects to it. A silent one drops every packet: its
// connect returns only once the test has its answer and releases it.
enum class Connect { refuses, accepts, silent };

// Longer than any test may run: a probe that waited this long for anything would be caught
// by the silent party's patience first.
constexpr milliseconds FOREVER = std::chrono::hours(1);
constexpr milliseconds AT_ONCE = milliseconds(10);

struct ProbeCase {
  std::string name;
  Resolution resolution;
  std::vector<Connect> connects;  // by the address's port, 1-based
  bool expected;
  std::vector<std::string> refused_threads = {};
  ProbeTimings timings = {};
  bool resolver_is_silent = false;
};

// The silent rows carry timings that only the right behaviour meets: every address tried
// at once (a probe that tries them one at a time waits for the silent first), each answer
// awaited for the answer wait, and the whole probe for the launch wait (a probe that mixes
// the two up waits for ever, which the silent party notices).
TEST(IsReachable, AnswersFromTheFailureTable) {
  const std::vector<ProbeCase> cases = {
      {"the name does not resolve", failure("Name or service not known"), {}, false},
      {"the resolver answers no address", std::vector<SocketAddress>{}, {}, true},
      {"one address connects", std::vector{loopback(1)}, {Connect::accepts}, true},
      {"every address refuses",
       std::vector{loopback(1), loopback(2), loopback(3)},
       {Connect::refuses, Connect::refuses, Connect::refuses},
       false},
      {"the last of three connects",
       std::vector{loopback(1), loopback(2), loopback(3)},
       {Connect::refuses, Connect::refuses, Connect::accepts},
       true},
      {"no address thread can start", std::vector{loopback(1)}, {Connect::refuses}, true, {"noxa-reach-addr"}},
      {"the probe thread cannot start", std::vector{loopback(1)}, {Connect::refuses}, true, {"noxa-reachability"}},
      {"a silent first address does not hold back the second one's success",
       std::vector{loopback(1), loopback(2)},
       {Connect::silent, Connect::accepts},
       true,
       {},
       ProbeTimings{FOREVER, FOREVER, FOREVER}},
      {"an address that never answers counts as reachable after the answer wait",
       std::vector{loopback(1)},
       {Connect::silent},
       true,
       {},
       ProbeTimings{.launch_wait = FOREVER, .connect_timeout = FOREVER, .answer_wait = AT_ONCE}},
      {"a resolver slower than the launch wait counts as reachable",
       std::vector{loopback(1)},
       {Connect::refuses},
       true,
       {},
       ProbeTimings{.launch_wait = AT_ONCE, .connect_timeout = FOREVER, .answer_wait = FOREVER},
       true},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    ThreadTracker tracker;
    for (const auto& refused : each.refused_threads) tracker.refuse(refused);
    Gate released;
    std::atomic<bool> outwaited = false;
    const auto stay_silent = [&] {
      if (!released.wait()) outwaited = true;
    };
    const ProbeOperations operations{
        .resolve =
            [&](const ProbeTarget&) {
              if (each.resolver_is_silent) stay_silent();
              return each.resolution;
            },
        .connect =
            [&](const SocketAddress& address, milliseconds) {
              const Connect behaviour = each.connects.at(port_of(address) - 1u);
              if (behaviour == Connect::silent) stay_silent();
              return behaviour == Connect::accepts;
            },
        .start_thread = tracker.starter(),
    };
    EXPECT_EQ(is_reachable(ProbeTarget{}, operations, each.timings), each.expected);
    released.open();
    tracker.wait_until_all_finished();
    EXPECT_FALSE(outwaited.load()) << "the probe waited for a silent party instead of answering";
  }
}

TEST(IsReachable, StartsOneNamedThreadPerAddressAndConnectsWithTheConnectTimeout) {
  constexpr ProbeTimings defaults;
  static_assert(defaults.launch_wait == milliseconds(2500));
  static_assert(defaults.connect_timeout == milliseconds(1500));
  static_assert(defaults.answer_wait == milliseconds(1500));
  ThreadTracker tracker;
  std::mutex mutex;
  std::vector<milliseconds> timeouts;
  ProbeTarget asked;
  const ProbeOperations operations{
      .resolve =
          [&](const ProbeTarget& target) {
            asked = target;
            return Resolution(std::vector{loopback(1), loopback(2)});
          },
      .connect =
          [&](const SocketAddress&, milliseconds timeout) {
            std::lock_guard lock(mutex);
            timeouts.push_back(timeout);
            return false;
          },
      .start_thread = tracker.starter(),
  };
  // Three different values, so that a probe handing on the wrong one shows.
  const ProbeTimings timings{.launch_wait = FOREVER, .connect_timeout = milliseconds(1234), .answer_wait = FOREVER};
  EXPECT_FALSE(is_reachable(ProbeTarget{}, operations, timings));
  tracker.wait_until_all_finished();
  EXPECT_EQ(tracker.names(), (std::vector<std::string>{"noxa-reachability", "noxa-reach-addr", "noxa-reach-addr"}));
  EXPECT_EQ(timeouts, (std::vector<milliseconds>{milliseconds(1234), milliseconds(1234)}));
  EXPECT_EQ(asked.host, "noxa.example");
  EXPECT_EQ(asked.port, 443);
}

// A listening loopback socket; closing it leaves a port that refuses.
class Listener {
 public:
  Listener() {
    descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(descriptor_, 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(); }
  void close() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
  }
  std::uint16_t port() const { return port_; }

 private:
  int descriptor_ = -1;
  std::uint16_t port_ = 0;
};

TEST(IsReachableOnLoopback, ARealListenerIsReachableAndAClosedPortIsNot) {
  Listener open_port;
  Listener closed_port;
  closed_port.close();
  ThreadTracker tracker;
  auto operations = ProbeOperations::system();
  operations.start_thread = tracker.starter();
  EXPECT_TRUE(is_reachable(ProbeTarget{"127.0.0.1", open_port.port()}, operations));
  EXPECT_FALSE(is_reachable(ProbeTarget{"127.0.0.1", closed_port.port()}, operations));
  // A name the resolver refuses outright is a definite failure.
  EXPECT_FALSE(is_reachable(ProbeTarget{"", open_port.port()}, operations));
  tracker.wait_until_all_finished();
}

TEST(IsReachableOnLoopback, TheSystemResolverKeepsItsOrderAndThePort) {
  const auto resolved = ProbeOperations::system().resolve(ProbeTarget{"127.0.0.1", 8443});
  ASSERT_TRUE(resolved);
  ASSERT_EQ(resolved->size(), 1u);
  EXPECT_EQ(resolved->front().text(), "127.0.0.1:8443");
}

TEST(StartUrl, OpensTheProductOriginWhenReachableAndTheOfflinePageOtherwise) {
  ThreadTracker tracker;
  for (const bool reachable : {true, false}) {
    const ProbeOperations operations{
        .resolve = [](const ProbeTarget&) { return Resolution(std::vector{loopback(1)}); },
        .connect = [reachable](const SocketAddress&, milliseconds) { return reachable; },
        .start_thread = tracker.starter(),
    };
    std::optional<url::Url> first;
    const std::string logged = testing::logged_by([&] { first = start_url(ProbeTarget{}, operations); });
    if (reachable) {
      EXPECT_EQ(first->href(), "https://noxa.example/");
      EXPECT_EQ(logged, "");
    } else {
      EXPECT_EQ(first->href(), "noxa-asset://localhost/index.html");
      EXPECT_EQ(logged, "[noxa-desktop] NOXA is not reachable; opening the offline page\n");
    }
    tracker.wait_until_all_finished();
  }
}

}  // namespace
}  // namespace noxa::reachability
