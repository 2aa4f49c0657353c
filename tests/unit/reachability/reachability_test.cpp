#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
    finished_.wait(lock, [this] { return running_ == 0; });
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

struct FakeCase {
  std::string name;
  Resolution resolution;
  std::vector<bool> connects;  // by the address's port, 1-based
  std::vector<std::string> refused_threads;
  bool expected;
};

TEST(IsReachable, AnswersFromTheFailureTable) {
  const std::vector<FakeCase> cases = {
      {"the name does not resolve", failure("Name or service not known"), {}, {}, false},
      {"the resolver answers no address", std::vector<SocketAddress>{}, {}, {}, true},
      {"one address connects", std::vector{loopback(1)}, {true}, {}, true},
      {"every address refuses", std::vector{loopback(1), loopback(2), loopback(3)}, {false, false, false}, {}, false},
      {"the last of three connects", std::vector{loopback(1), loopback(2), loopback(3)}, {false, false, true}, {}, true},
      {"no address thread can start", std::vector{loopback(1)}, {false}, {"noxa-reach-addr"}, true},
      {"the probe thread cannot start", std::vector{loopback(1)}, {false}, {"noxa-reachability"}, true},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    ThreadTracker tracker;
    for (const auto& refused : each.refused_threads) tracker.refuse(refused);
    const ProbeOperations operations{
        .resolve = [&](const ProbeTarget&) { return each.resolution; },
        .connect = [&](const SocketAddress& address, std::chrono::milliseconds) {
          return each.connects.at(port_of(address) - 1u);
        },
        .start_thread = tracker.starter(),
    };
    EXPECT_EQ(is_reachable(ProbeTarget{}, operations), each.expected);
    tracker.wait_until_all_finished();
  }
}

TEST(IsReachable, StartsOneNamedThreadPerAddressAndConnectsWithTheTimeout) {
  ThreadTracker tracker;
  std::mutex mutex;
  std::vector<std::chrono::milliseconds> timeouts;
  ProbeTarget asked;
  const ProbeOperations operations{
      .resolve = [&](const ProbeTarget& target) {
        asked = target;
        return Resolution(std::vector{loopback(1), loopback(2)});
      },
      .connect = [&](const SocketAddress&, std::chrono::milliseconds timeout) {
        std::lock_guard lock(mutex);
        timeouts.push_back(timeout);
        return false;
      },
      .start_thread = tracker.starter(),
  };
  EXPECT_FALSE(is_reachable(ProbeTarget{}, operations));
  tracker.wait_until_all_finished();
  EXPECT_EQ(tracker.names(), (std::vector<std::string>{"noxa-reachability", "noxa-reach-addr", "noxa-reach-addr"}));
  EXPECT_EQ(timeouts, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1500),
                                                                 std::chrono::milliseconds(1500)}));
  EXPECT_EQ(asked.host, "noxa.example");
  EXPECT_EQ(asked.port, 443);
}

TEST(IsReachable, ASilentFirstAddressDoesNotHoldBackTheSecondOnesSuccess) {
  ThreadTracker tracker;
  Gate silent_address;
  const ProbeOperations operations{
      .resolve = [](const ProbeTarget&) { return Resolution(std::vector{loopback(1), loopback(2)}); },
      .connect = [&](const SocketAddress& address, std::chrono::milliseconds) {
        if (port_of(address) == 1) {
          silent_address.wait();  // drops every packet until the test lets it time out
          return false;
        }
        return true;
      },
      .start_thread = tracker.starter(),
  };
  // The answer arrives while the first address's connect is still blocked.
  EXPECT_TRUE(is_reachable(ProbeTarget{}, operations));
  silent_address.open();
  tracker.wait_until_all_finished();
}

TEST(IsReachable, AnAddressThatNeverAnswersCountsAsReachable) {
  ThreadTracker tracker;
  Gate silent_address;
  const ProbeOperations operations{
      .resolve = [](const ProbeTarget&) { return Resolution(std::vector{loopback(1)}); },
      .connect = [&](const SocketAddress&, std::chrono::milliseconds) {
        silent_address.wait();
        return false;
      },
      .start_thread = tracker.starter(),
  };
  // The probe's answer wait ends first, with true; the connect is released only afterwards.
  EXPECT_TRUE(is_reachable(ProbeTarget{}, operations));
  silent_address.open();
  tracker.wait_until_all_finished();
}

TEST(IsReachable, AResolverSlowerThanTheLaunchWaitCountsAsReachable) {
  ThreadTracker tracker;
  Gate slow_resolver;
  const ProbeOperations operations{
      .resolve = [&](const ProbeTarget&) {
        slow_resolver.wait();  // a resolver that takes longer than the launch wait
        return Resolution(failure("Name or service not known"));
      },
      .connect = [](const SocketAddress&, std::chrono::milliseconds) { return false; },
      .start_thread = tracker.starter(),
  };
  // true arrives while the resolver is still blocked; its late "false" goes nowhere.
  EXPECT_TRUE(is_reachable(ProbeTarget{}, operations));
  slow_resolver.open();
  tracker.wait_until_all_finished();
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
        .connect = [reachable](const SocketAddress&, std::chrono::milliseconds) { return reachable; },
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
