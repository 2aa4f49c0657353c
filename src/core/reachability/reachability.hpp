#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/url/url.hpp"
#include "noxa/build_settings.hpp"
#include "support/result.hpp"

namespace noxa::reachability {

// Where the probe connects: the product host on the https port unless a test or the bench
// aims it elsewhere.
struct ProbeTarget {
  std::string host = std::string(settings::PRODUCT_HOST);
  std::uint16_t port = 443;
};

// One address the resolver answered, as the socket layer takes it.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  static SocketAddress from(const sockaddr* address, socklen_t length);
  // "192.0.2.1:443" or "[2001:db8::1]:443", for diagnostics and tests.
  std::string text() const;
};

// What the probe needs from the system, replaceable so tests can script a slow resolver
// or an address that never answers.
struct ProbeOperations {
  using StartThread = std::function<Status(std::string_view name, std::function<void()> body)>;

  // The addresses of the target, in the resolver's order, or the resolver's error text.
  std::function<Result<std::vector<SocketAddress>>(const ProbeTarget&)> resolve;
  // Whether a TCP connection to the address is established within the timeout; the
  // connection is closed at once.
  std::function<bool(const SocketAddress&, std::chrono::milliseconds timeout)> connect;
  // Starts a detached, named thread, or answers why it could not.
  StartThread start_thread;

  // getaddrinfo (both families, stream sockets), non-blocking connect with a poll deadline,
  // and the shell's detached named threads.
  static ProbeOperations system();
};

struct ProbeTimings {
  // The longest the caller of is_reachable waits for the probe's answer.
  std::chrono::milliseconds launch_wait = std::chrono::milliseconds(2500);
  std::chrono::milliseconds connect_timeout = std::chrono::milliseconds(1500);
  // The longest the probe waits for each single address's answer, afresh for each.
  std::chrono::milliseconds answer_wait = std::chrono::milliseconds(1500);
};

inline constexpr std::string_view PROBE_THREAD_NAME = "noxa-reachability";
inline constexpr std::string_view ADDRESS_THREAD_NAME = "noxa-reach-addr";

// Whether the product host accepts a TCP connection. Leans towards true: only a definite
// failure (the name does not resolve, or every address fails) answers false; a probe that
// cannot run or cannot finish within the launch wait answers true.
bool is_reachable();
bool is_reachable(const ProbeTarget& target, const ProbeOperations& operations, const ProbeTimings& timings = {});

// The main window's first address: the product origin when it is reachable, otherwise the
// packaged offline page. Blocks for at most the launch wait.
url::Url start_url();
url::Url start_url(const ProbeTarget& target, const ProbeOperations& operations, const ProbeTimings& timings = {});

}  // namespace noxa::reachability
