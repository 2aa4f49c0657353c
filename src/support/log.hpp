#pragma once

#include <string_view>

namespace noxa {

// Writes "[noxa-desktop] " + text + "\n" to standard error with one write, so lines from
// different threads never interleave. The shell has no levels and no log file.
void log_line(std::string_view text);

// Writes a diagnostic to standard error and ends the process through the abort signal,
// without unwinding and without exit handlers.
[[noreturn]] void fatal(std::string_view text);

}  // namespace noxa
