/*
 * Picks the window's first address by testing whether the product host takes a TCP connection, and
 * falls back to the packaged page when it does not. start_url asks is_reachable, which starts one
 * probe thread and waits on a channel for its single answer. The probe resolves the host, starts a
 * thread per address and gathers their answers over a second channel, where the first success or
 * timeout settles the matter. Each thread works on its own copies of the inputs, because the
 * caller may stop waiting and return first.
 */
#include "core/reachability/reachability.hpp"

#include "support/file_descriptor.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "core/origin/origin.hpp"
#include "core/reachability/channel.hpp"
#include "support/log.hpp"
#include "support/system.hpp"
#include "support/threads.hpp"

namespace noxa::reachability {
namespace {

using Clock = std::chrono::steady_clock;

struct AddressListDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

Result<std::vector<SocketAddress>> resolve_with_system(const ProbeTarget& target) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(target.port);
  // This lookup is given no time limit; when the resolver is slow, it is the launch wait in
  // is_reachable that frees the caller.
  const int error = ::getaddrinfo(target.host.c_str(), service.c_str(), &hints, &list);
  std::unique_ptr<addrinfo, AddressListDeleter> owned(list);
  // EAI_SYSTEM means the cause is in errno, which is read here before the list is released and
  // other calls can change it.
  if (error == EAI_SYSTEM) return failure("the resolver failed: " + error_text(errno));
  if (error != 0) return failure(::gai_strerror(error));
  std::vector<SocketAddress> addresses;
  for (const addrinfo* entry = owned.get(); entry; entry = entry->ai_next) {
    if (entry->ai_addr && entry->ai_addrlen <= sizeof(sockaddr_storage)) {
      addresses.push_back(SocketAddress::from(entry->ai_addr, entry->ai_addrlen));
    }
  }
  return addresses;
}

bool connect_with_system(const SocketAddress& address, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  FileDescriptor socket_handle = open_nonblocking_stream_socket(address.storage.ss_family);
  if (socket_handle.get() < 0) return false;
  if (::connect(socket_handle.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) {
    return true;
  }
  if (errno != EINPROGRESS) return false;
  for (;;) {
    // Recomputed each round so that interrupted polls cannot stretch the timeout, and rounded up:
    // 0.4 ms left becomes a 1 ms poll, where truncation would give 0 and end the wait early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{socket_handle.get(), POLLOUT, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    // POLLOUT is also reported when the connect has failed, so only a pending error of 0 proves a
    // connection.
    int socket_error = 0;
    socklen_t size = sizeof socket_error;
    if (::getsockopt(socket_handle.get(), SOL_SOCKET, SO_ERROR, &socket_error, &size) != 0) return false;
    return socket_error == 0;
  }
}

// Runs on the "noxa-reachability" thread: tries every address at once and sends one answer.
void probe_product_origin(const ProbeTarget& target, const ProbeOperations& operations, const ProbeTimings& timings, Sender<bool> answer) {
  const auto addresses = operations.resolve(target);
  if (!addresses) {
    answer.send(false);
    return;
  }
  auto [address_sender, address_receiver] = make_channel<bool>();
  std::size_t started = 0;
  for (const SocketAddress& address : *addresses) {
    // A thread that cannot start is skipped: the others may still answer.
    const auto thread = operations.start_thread(
        ADDRESS_THREAD_NAME, [sender = address_sender, address, connect = operations.connect, timeout = timings.connect_timeout]() mutable {
          sender.send(connect(address, timeout));
        });
    if (thread) ++started;
  }
  // Only the address threads hold senders now, so the channel reports when all have ended.
  address_sender.reset();
  // An empty address list ends here too: nothing was tried, so nothing was shown to fail.
  if (started == 0) {
    answer.send(true);
    return;
  }
  // Answers come in the order the threads finish, not in address order. With three addresses
  // answering false, false, true, the third receive sends true; the loop runs out only when every
  // started thread has reported false.
  for (std::size_t index = 0; index < started; ++index) {
    const auto received = address_receiver.receive_until(Clock::now() + timings.answer_wait);
    if (received.end != ReceiveEnd::value || *received.value) {
      // A connection, or an address that could not answer in time: count it as reachable.
      answer.send(true);
      return;
    }
  }
  answer.send(false);
}

url::Url parse_or_die(std::string_view address, std::string_view message) {
  auto parsed = url::parse(address);
  if (!parsed) fatal(message);
  return std::move(*parsed);
}

}  // namespace

SocketAddress SocketAddress::from(const sockaddr* address, socklen_t length) {
  SocketAddress result;
  // The recorded length follows the bytes kept, so it never exceeds the storage that connect is
  // pointed at.
  const auto kept = std::min<std::size_t>(length, sizeof result.storage);
  std::memcpy(&result.storage, address, kept);
  result.length = static_cast<socklen_t>(kept);
  return result;
}

std::string SocketAddress::text() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
    ::inet_ntop(AF_INET, &v4->sin_addr, buffer, sizeof buffer);
    // The port is stored in network byte order: 443 is the bytes 01 BB, which a little-endian
    // machine would print as 47873 without ntohs.
    return std::string(buffer) + ":" + std::to_string(ntohs(v4->sin_port));
  }
  if (storage.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, buffer, sizeof buffer);
    return "[" + std::string(buffer) + "]:" + std::to_string(ntohs(v6->sin6_port));
  }
  return "(address family " + std::to_string(storage.ss_family) + ")";
}

ProbeOperations ProbeOperations::system() {
  return ProbeOperations{
      .resolve = resolve_with_system,
      .connect = connect_with_system,
      .start_thread = [](std::string_view name, std::function<void()> body) { return start_detached_thread(name, std::move(body)); },
  };
}

bool is_reachable() {
  return is_reachable(ProbeTarget{}, ProbeOperations::system());
}

bool is_reachable(const ProbeTarget& target, const ProbeOperations& operations, const ProbeTimings& timings) {
  auto [sender, receiver] = make_channel<bool>();
  // Taken before the thread starts, so a slow start counts against the launch wait instead of
  // adding to it.
  const auto deadline = Clock::now() + timings.launch_wait;
  // The probe thread gets its own copies: it may outlive this call by a connect timeout.
  const auto started = operations.start_thread(PROBE_THREAD_NAME, [target, operations, timings, sender = std::move(sender)]() mutable {
    probe_product_origin(target, operations, timings, std::move(sender));
  });
  if (!started) return true;
  const auto received = receiver.receive_until(deadline);
  // A probe that ended without a value counts as reachable, just like a passed deadline. An answer
  // sent later stays in the channel's shared state, which the probe's sender keeps alive, and is
  // dropped with it.
  if (received.end == ReceiveEnd::value) return *received.value;
  return true;
}

url::Url start_url() {
  return start_url(ProbeTarget{}, ProbeOperations::system());
}

url::Url start_url(const ProbeTarget& target, const ProbeOperations& operations, const ProbeTimings& timings) {
  if (is_reachable(target, operations, timings)) {
    return parse_or_die(origin::PRODUCT_ORIGIN, "the NOXA origin constant must parse");
  }
  log_line("NOXA is not reachable; opening the offline page");
  return parse_or_die(origin::LOCAL_SHELL_URL, "the local shell origin must parse");
}

}  // namespace noxa::reachability
