#pragma once

// The desktop's autostart entry for the application (the XDG Autostart specification): a
// desktop entry in $XDG_CONFIG_HOME/autostart named by the application id, which every
// desktop that follows XDG Autostart launches at login. The shell writes it only when
// the user turns starting at login on, and removes it when the user turns it off. GTK-free,
// so it is tested on its own.

#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace noxa::platform::autostart {

// The Exec value that runs `command` (the program, then its arguments) exactly, quoted as
// the desktop entry specification says: an argument with a reserved character (white
// space, quotes, a backslash, a shell metacharacter) or none at all is double-quoted with
// `"`, `` ` ``, `$` and `\` escaped; every `%` is doubled (a field code otherwise); and the
// whole is escaped as a string value of the file (backslashes doubled, a newline, tab or
// carriage return written as \n, \t, \r).
[[nodiscard]] std::string exec_value(const std::vector<std::string>& command);

// A string value of the file: backslashes doubled, line breaks and tabs escaped.
[[nodiscard]] std::string string_value(std::string_view text);

struct Entry {
  std::string name;                  // the application's name, as the desktop's list shows it
  std::string comment;               // what the entry does
  std::string icon;                  // the icon's name in the icon theme
  std::vector<std::string> command;  // the program, then its arguments
};

// The file's text.
[[nodiscard]] std::string entry_text(const Entry& entry);

// Where the entry for `identifier` lives under the user's configuration folder.
[[nodiscard]] std::string entry_path(std::string_view config_home, std::string_view identifier);

// Whether the desktop would start the entry in this file's text at login: the file is a
// desktop entry that is not hidden (Hidden=true) nor switched off by the desktop's own
// setting (X-GNOME-Autostart-enabled=false, which GNOME's startup settings write).
[[nodiscard]] bool starts_at_login(std::string_view text);

// Reads the file at `path`: whether the desktop would start it (false when it is missing).
[[nodiscard]] bool is_on(const std::string& path);

// Writes the entry in one step (the folder made when missing), or removes it; removing an
// entry that is not there succeeds.
[[nodiscard]] Status write(const std::string& path, const Entry& entry);
[[nodiscard]] Status remove(const std::string& path);

}  // namespace noxa::platform::autostart
