/*
 * Turns a command and its labels into the text of a desktop entry, and reads such text back to
 * tell whether it would start at login. Writing escapes in two layers: each argument is quoted for
 * the command line, then the whole value is escaped for the file. Reading goes line by line and
 * needs only the entry's own group and two switches in it. The file functions at the end are thin
 * wrappers around this text work.
 */
#include "platform/linux/autostart_entry.hpp"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/linux/window_state_file.hpp"
#include "support/system.hpp"

namespace noxa::platform::autostart {
namespace {

// The characters the desktop entry specification reserves in an Exec argument: one of them
// makes the argument quoted.
constexpr std::string_view RESERVED = " \t\n\r\"'\\><~|&;$*?#()`";

// Percent signs are doubled before quoting, but the need for quotes is judged on the original
// argument. So "50%" becomes 50%% without quotes, "a b" gains quotes, and an empty argument
// becomes a bare pair of quotes instead of vanishing from the command.
std::string quoted_argument(std::string_view argument) {
  std::string percent_safe;
  for (const char character : argument) {
    percent_safe += character;
    if (character == '%') percent_safe += '%';
  }
  if (!argument.empty() && argument.find_first_of(RESERVED) == std::string_view::npos) return percent_safe;
  std::string quoted = "\"";
  for (const char character : percent_safe) {
    if (character == '"' || character == '`' || character == '$' || character == '\\') quoted += '\\';
    quoted += character;
  }
  quoted += '"';
  return quoted;
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // The carriage return is stripped at the end only, so a header or value from a file with CRLF
  // line ends still compares equal.
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string string_value(std::string_view text) {
  std::string escaped;
  for (const char character : text) {
    switch (character) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += character;
    }
  }
  // A leading space would be taken for the space around the '='.
  if (!escaped.empty() && escaped.front() == ' ') escaped.replace(0, 1, "\\s");
  return escaped;
}

// The argument a$b shows both layers: quoting gives "a\$b", and the file's escaping then doubles
// the backslash to give "a\\$b". An empty argument still adds two quotes, so the check for an
// empty string puts a space before every argument but the first.
std::string exec_value(const std::vector<std::string>& command) {
  std::string joined;
  for (const std::string& argument : command) {
    if (!joined.empty()) joined += ' ';
    joined += quoted_argument(argument);
  }
  // The quoting rule applies to the value after the file's own escapes are undone, so those
  // are applied last.
  return string_value(joined);
}

// Every caller-supplied value passes through an escaping function, so a line break in a name
// cannot begin a new key. The group header comes first because starts_at_login ignores keys before
// it.
std::string entry_text(const Entry& entry) {
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=" + string_value(entry.name) + "\n";
  text += "Comment=" + string_value(entry.comment) + "\n";
  text += "Exec=" + exec_value(entry.command) + "\n";
  text += "Icon=" + string_value(entry.icon) + "\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

std::string entry_path(std::string_view config_home, std::string_view identifier) {
  std::string path(config_home);
  if (path.empty() || path.back() != '/') path += '/';
  path += "autostart/";
  path += identifier;
  path += ".desktop";
  return path;
}

// Either switch ends the scan at once, so a later line cannot turn the entry back on. Text without
// the entry's header, empty text included, gives false.
bool starts_at_login(std::string_view text) {
  bool in_entry = false;
  bool seen_entry = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    // The last line may lack a line break, so its end is clamped to the text's size; start then
    // moves one past the size and the loop stops.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = trimmed(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Another group's header turns this off again, so a Hidden=true in an action's group does
      // not count.
      in_entry = line == "[Desktop Entry]";
      seen_entry = seen_entry || in_entry;
      continue;
    }
    if (!in_entry) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trimmed(line.substr(0, equals));
    const std::string_view value = trimmed(line.substr(equals + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return seen_entry;
}

// A file that cannot be opened for whatever reason reads as off, not as an error.
bool is_on(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream contents;
  contents << file.rdbuf();
  return starts_at_login(contents.str());
}

Status write(const std::string& path, const Entry& entry) {
  return window_state::write_atomically(path, entry_text(entry));
}

Status remove(const std::string& path) {
  // ENOENT counts as success, since the wanted state, no entry, already holds.
  if (std::remove(path.c_str()) != 0 && errno != ENOENT) return failure("cannot remove " + path + ": " + error_text(errno));
  return {};
}

}  // namespace noxa::platform::autostart
