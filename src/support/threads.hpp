#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "support/system.hpp"  // name_this_thread, for threads the code owns itself

namespace noxa {

// Starts a detached thread running `body`. The name (cut to what the platform keeps) shows
// in debuggers and `top -H`. Answers the operating system's error text
// when the thread cannot start; `body` is then dropped unrun.
[[nodiscard]] Status start_detached_thread(std::string_view name, std::function<void()> body);

}  // namespace noxa
