#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace noxa::engine_harness {

// The shell-to-page script named by a test ("navigate", "theme", "call-action", "wake"),
// built by the shell's own builders from the test's arguments; "bridge-init" is the main
// window's initialisation script (prelude and bridge).
Result<std::string> page_template(std::string_view name, const std::vector<std::string>& arguments);

}  // namespace noxa::engine_harness
