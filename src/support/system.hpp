#pragma once

// What the GTK-free layers ask of the operating system that POSIX does not say the same way
// on every platform. One implementation a platform (src/support/platform/<platform>/), picked
// by the build, so that the logic above never names a platform's own calls.

#include <string>
#include <string_view>

#include "support/file_descriptor.hpp"
#include "support/result.hpp"

namespace noxa {

// The operating system's description of an error number ("No such file or directory").
std::string error_text(int error_number);

// Names the calling thread, for debuggers and `top -H`. A name longer than the platform
// keeps is cut, not refused.
void name_this_thread(std::string_view name);

// The path of the running program's file as the kernel reports it (a symbolic link that led
// to it is not kept), or why it cannot be told.
Result<std::string> executable_path();

// A new stream socket of the address family, non-blocking and closed on exec; not open
// (with errno set) when the system refuses one.
FileDescriptor open_nonblocking_stream_socket(int address_family);

}  // namespace noxa
