// The Linux (glibc) side of support/system.hpp.

#include "support/system.hpp"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace noxa {

std::string error_text(int error_number) {
  // Unlike strerror, the description alone, and safe from any thread.
  if (const char* description = ::strerrordesc_np(error_number)) return description;
  return "unknown error " + std::to_string(error_number);
}

void name_this_thread(std::string_view name) {
  if (name.empty()) return;
  // The kernel keeps 15 bytes of a thread's name; a longer name is cut, not refused.
  const std::string kept(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), kept.c_str());
}

Result<std::string> executable_path() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return failure("could not read /proc/self/exe: " + error_text(errno));
    if (static_cast<std::size_t>(length) < path.size()) {
      path.resize(static_cast<std::size_t>(length));
      return path;
    }
    // The path may have been cut to the buffer; ask again with room to spare.
    path.resize(path.size() * 2);
  }
}

FileDescriptor open_nonblocking_stream_socket(int address_family) {
  return FileDescriptor(::socket(address_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

}  // namespace noxa
