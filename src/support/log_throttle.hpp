#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace noxa {

// Keeps a kind of log line that a page can provoke at will (a refused navigation, a
// cancelled download) to a bounded rate: at most one line per interval. The lines held
// back are counted, and the next line written says how many there were, so a flood shows
// in the log as one line a second rather than as thousands. Safe on any thread.
class LogThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  explicit LogThrottle(Clock::duration interval = std::chrono::seconds(1), Now now = &Clock::now);

  // The line to write for `text` now, with the count of those held back since the last one
  // written, or nothing when this one is held back too.
  [[nodiscard]] std::optional<std::string> admit(std::string_view text);

  // Writes `text` through log_line when admit lets it through.
  void log(std::string_view text);

 private:
  const Clock::duration interval_;
  const Now now_;
  std::mutex mutex_;
  std::optional<Clock::time_point> last_written_;
  std::size_t held_back_ = 0;
};

}  // namespace noxa
