#pragma once

// The window-state file: what the window-state add-on remembers of each window, by label,
// and how it is read, checked and written. GTK-free, so it is tested on its own.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/types.hpp"
#include "support/result.hpp"

namespace noxa::platform::window_state {

inline constexpr std::string_view FILE_NAME = ".window-state.json";

struct Record {
  std::optional<host::Size> size;          // inner size, logical points
  std::optional<host::Position> position;  // top-left corner, logical points
  bool maximised = false;
  bool full_screen = false;
};

bool same(const Record& first, const Record& second);

using Records = std::map<std::string, Record, std::less<>>;

// A monitor's area in logical points.
struct Area {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// Reads a state file. Anything that is not exactly the written shape (not JSON, a wrong
// type, a missing field, a size or position outside what any desktop could have) fails
// with a text, and the caller ignores the whole file rather than restore half of it.
Result<Records> parse(std::string_view text);
std::string serialise(const Records& records);

// A remembered size never undercuts the window's minimum inner size.
host::Size clamp_to_minimum(host::Size size, std::optional<host::Size> minimum);

// Whether a window at this position and size overlaps at least one monitor; a window
// that lies entirely off every monitor would be unreachable, so its position is dropped.
bool overlaps_any(host::Position position, host::Size size, const std::vector<Area>& monitors);

// Replaces the file in one step: a temporary file in the same folder, written and flushed
// to disk, then renamed over the old one, so a crash never leaves half a file. Creates
// the folder (mode 0700) when it is missing.
Status write_atomically(const std::string& path, std::string_view contents);

}  // namespace noxa::platform::window_state
