/*
 * Lets a line through when none has been written yet or a full interval has passed, and counts the
 * others.
 */
#include "support/log_throttle.hpp"

#include <utility>

#include "support/log.hpp"

namespace noxa {

LogThrottle::LogThrottle(Clock::duration interval, Now now) : interval_(interval), now_(std::move(now)) {}

std::optional<std::string> LogThrottle::admit(std::string_view text) {
  const Clock::time_point now = now_();
  std::lock_guard lock(mutex_);
  if (last_written_ && now - *last_written_ < interval_) {
    ++held_back_;
    return std::nullopt;
  }
  last_written_ = now;
  std::string line(text);
  // With a one-second interval, lines at 0, 0.2, 0.5 and 1 s write the first and the last, which
  // reports 2.
  if (held_back_ > 0) line += " (" + std::to_string(held_back_) + " more like it not shown)";
  held_back_ = 0;
  return line;
}

void LogThrottle::log(std::string_view text) {
  if (auto line = admit(text)) log_line(*line);
}

}  // namespace noxa
