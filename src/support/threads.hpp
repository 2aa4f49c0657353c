#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace noxa {

// Starts a detached thread running `body`. The name (at most 15 bytes are kept by the
// kernel) shows in debuggers and `top -H`. Answers the operating system's error text
// when the thread cannot start; `body` is then dropped unrun.
[[nodiscard]] Status start_detached_thread(std::string_view name, std::function<void()> body);

// Names the calling thread (at most 15 bytes are kept), for threads the code owns itself.
void name_this_thread(std::string_view name);

}  // namespace noxa
