#include "support/log.hpp"

#include <unistd.h>
#include <cstdlib>
#include <string>

namespace noxa {
namespace {

void write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (written <= 0) return;  // Standard error is gone; there is nowhere left to report to.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void log_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 16);
  line.append("[noxa-desktop] ").append(text).push_back('\n');
  write_all(line);
}

void fatal(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  write_all(line);
  std::abort();
}

}  // namespace noxa
