/*
 * Turns window records into JSON text and back, and puts that text on disk. Reading runs from
 * parse through read_record to the two field readers, and the first failure travels back up with
 * the window's label in front of it, so a caller gets every record or none. Writing takes the text
 * from serialise to write_atomically. The comparison and geometry helpers are pure functions, and
 * nothing here keeps state between calls.
 */
#include "platform/linux/window_state_file.hpp"

#include "support/file_descriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

namespace noxa::platform::window_state {
namespace {

using Json = nlohmann::json;

// No desktop has a window larger than this, or a corner further out; a bigger number
// means a damaged or foreign file.
constexpr double LARGEST_EXTENT = 100000;
// Written by serialise and demanded by parse, so raising it makes files with the older number fail
// as a whole.
constexpr int FORMAT_VERSION = 1;

// Both bounds are allowed values: with lowest 1, a width of 1 passes and 0.5 fails. Whole numbers
// and fractions are both accepted.
Result<double> read_number(const Json& object, std::string_view key, double lowest, double highest) {
  const auto found = object.find(key);
  if (found == object.end()) return failure("missing \"" + std::string(key) + "\"");
  if (!found->is_number()) return failure("\"" + std::string(key) + "\" is not a number");
  const double value = found->get<double>();
  if (!std::isfinite(value) || value < lowest || value > highest) return failure("\"" + std::string(key) + "\" is out of range");
  return value;
}

Result<bool> read_flag(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end()) return failure("missing \"" + std::string(key) + "\"");
  if (!found->is_boolean()) return failure("\"" + std::string(key) + "\" is not a boolean");
  return found->get<bool>();
}

Result<Record> read_record(const Json& object) {
  if (!object.is_object()) return failure("a window entry is not an object");
  Record record;
  // Either key demands the other: a width without a height fails, while an entry with neither
  // leaves the size empty, which is how serialise writes a size that is not known. The position
  // below follows the same rule.
  if (object.contains("width") || object.contains("height")) {
    auto width = read_number(object, "width", 1, LARGEST_EXTENT);
    if (!width) return failure(width.error());
    auto height = read_number(object, "height", 1, LARGEST_EXTENT);
    if (!height) return failure(height.error());
    record.size = host::Size{*width, *height};
  }
  if (object.contains("x") || object.contains("y")) {
    auto x = read_number(object, "x", -LARGEST_EXTENT, LARGEST_EXTENT);
    if (!x) return failure(x.error());
    auto y = read_number(object, "y", -LARGEST_EXTENT, LARGEST_EXTENT);
    if (!y) return failure(y.error());
    record.position = host::Position{*x, *y};
  }
  // The flags have no such unknown state; serialise writes both for each window, so a missing one
  // is an error.
  auto maximised = read_flag(object, "maximised");
  if (!maximised) return failure(maximised.error());
  auto full_screen = read_flag(object, "fullScreen");
  if (!full_screen) return failure(full_screen.error());
  record.maximised = *maximised;
  record.full_screen = *full_screen;
  return record;
}

}  // namespace

bool same(const Record& first, const Record& second) {
  const auto same_size = [](const std::optional<host::Size>& a, const std::optional<host::Size>& b) {
    // Two empty sizes count as equal, and the values are read only once both sides are known to
    // hold one.
    return a.has_value() == b.has_value() && (!a || (a->width == b->width && a->height == b->height));
  };
  const auto same_position = [](const std::optional<host::Position>& a, const std::optional<host::Position>& b) {
    return a.has_value() == b.has_value() && (!a || (a->x == b->x && a->y == b->y));
  };
  return same_size(first.size, second.size) && same_position(first.position, second.position) && first.maximised == second.maximised &&
         first.full_screen == second.full_screen;
}

Result<Records> parse(std::string_view text) {
  // The last argument turns parse exceptions off; malformed or empty text comes back as a
  // discarded value instead.
  const Json document = Json::parse(text, nullptr, false);
  if (document.is_discarded()) return failure("not JSON");
  if (!document.is_object()) return failure("not an object");
  const auto version = document.find("version");
  // The order matters: get throws on a value such as a string, so the type is tested first. A
  // version written as 1.0 is a floating-point number and is refused.
  if (version == document.end() || !version->is_number_integer() || version->get<long long>() != FORMAT_VERSION) {
    return failure("unknown format version");
  }
  const auto windows = document.find("windows");
  if (windows == document.end() || !windows->is_object()) return failure("\"windows\" is not an object");
  Records records;
  for (const auto& [label, entry] : windows->items()) {
    auto record = read_record(entry);
    if (!record) return failure("window \"" + label + "\": " + record.error());
    records.emplace(label, *record);
  }
  return records;
}

std::string serialise(const Records& records) {
  Json windows = Json::object();
  for (const auto& [label, record] : records) {
    Json entry = Json::object();
    if (record.size) {
      entry["width"] = record.size->width;
      entry["height"] = record.size->height;
    }
    if (record.position) {
      entry["x"] = record.position->x;
      entry["y"] = record.position->y;
    }
    entry["maximised"] = record.maximised;
    entry["fullScreen"] = record.full_screen;
    windows[label] = std::move(entry);
  }
  Json document = {{"version", FORMAT_VERSION}, {"windows", std::move(windows)}};
  // By default dump throws on bytes that are not UTF-8. With replace, such bytes in a label become
  // the replacement character and the rest of the file is still written.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Each dimension is raised separately: 300 x 900 with a minimum of 400 x 500 gives 400 x 900.
host::Size clamp_to_minimum(host::Size size, std::optional<host::Size> minimum) {
  if (!minimum) return size;
  return host::Size{std::max(size.width, minimum->width), std::max(size.height, minimum->height)};
}

bool overlaps_any(host::Position position, host::Size size, const std::vector<Area>& monitors) {
  // A window of no size still occupies its corner point.
  const double width = std::max(size.width, 1.0);
  const double height = std::max(size.height, 1.0);
  for (const Area& monitor : monitors) {
    // Touching edges do not overlap. On a monitor spanning 0 to 1920, a window at x = 1920 is
    // apart, and one at x = 1919 with a width of at least 1 is not. With no monitors at all the
    // answer is false.
    const bool apart_horizontally = position.x + width <= monitor.x || monitor.x + monitor.width <= position.x;
    const bool apart_vertically = position.y + height <= monitor.y || monitor.y + monitor.height <= position.y;
    if (!apart_horizontally && !apart_vertically) return true;
  }
  return false;
}

namespace {

std::string error_text(std::string_view what, int error) {
  return std::string(what) + ": " + strerrordesc_np(error);
}

// Climbs until it meets a folder that exists, then creates downwards on the way back: with only /a
// present, /a/b/c makes /a/b first and then /a/b/c. Folders that already exist keep their mode.
Status make_folders(const std::string& folder) {
  if (folder.empty()) return {};
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    return S_ISDIR(info.st_mode) ? Status{} : failure(folder + " is not a folder");
  }
  const auto slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto parent = make_folders(folder.substr(0, slash)); !parent) return parent;
  }
  // Another process may create the folder between the stat above and this call, so EEXIST counts
  // as success.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return failure(error_text("cannot create " + folder, errno));
  return {};
}

}  // namespace

Status write_atomically(const std::string& path, std::string_view contents) {
  const auto slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  if (auto made = make_folders(folder); !made) return made;

  // mkostemp replaces the six X characters in place, so this string holds the real name
  // afterwards. Keeping it beside the target puts both on one file system in the usual case, which
  // rename requires.
  std::string temporary = path + ".XXXXXX";
  FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.get() < 0) return failure(error_text("cannot create a temporary file in " + folder, errno));
  bool written = false;
  // The temporary file is removed on every failure below.
  struct Cleanup {
    const std::string& name;
    // Held by reference, so the destructor sees the value at the moment of return rather than the
    // false it started with.
    const bool& keep;
    ~Cleanup() {
      if (!keep) ::unlink(name.c_str());
    }
  } cleanup{temporary, written};

  std::string_view remaining = contents;
  // One write may take only part of the data: if 4 of 10 bytes go out, the next round sends the
  // other 6. A call interrupted by a signal is repeated.
  while (!remaining.empty()) {
    const ssize_t count = ::write(file.get(), remaining.data(), remaining.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return failure(error_text("cannot write " + temporary, errno));
    }
    remaining.remove_prefix(static_cast<std::size_t>(count));
  }
  // The data must be on disk before the rename; otherwise a power loss could keep the new name but
  // not its contents.
  if (::fsync(file.get()) != 0) return failure(error_text("cannot flush " + temporary, errno));
  // Closed by hand because the destructor would drop an error. release gives up the descriptor
  // first, so it is not closed a second time.
  if (::close(file.release()) != 0) return failure(error_text("cannot close " + temporary, errno));
  if (::rename(temporary.c_str(), path.c_str()) != 0) return failure(error_text("cannot replace " + path, errno));
  // Set only after the rename: until then an early return must still unlink the temporary file,
  // and from here that name is gone.
  written = true;
  // The rename itself reaches the disk with the folder's own flush.
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The result is ignored, as the new file is already in place under its final name.
  if (directory.get() >= 0) ::fsync(directory.get());
  return {};
}

}  // namespace noxa::platform::window_state
