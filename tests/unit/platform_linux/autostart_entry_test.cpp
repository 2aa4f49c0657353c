/*
 * Checks the autostart entry first as text, then on disk. The Exec value is compared with a
 * literal and also decoded by read_back, which shares no code with exec_value, so a mistake in the
 * escaping shows even if the literal repeats it. starts_at_login gets hand-written entries, to pin
 * down which contents count as switched on. The last two tests take a temporary directory as the
 * configuration folder and follow one path through write and is_on, with remove after a successful
 * write.
 */
#include "platform/linux/autostart_entry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temporary_directory.hpp"

namespace noxa::platform::autostart {
namespace {

// How a desktop reads an Exec value back into a command, written here from the desktop
// entry specification on its own: the file's string escapes first, then the quoting rule,
// then the doubled percent signs.
std::vector<std::string> read_back(std::string_view value) {
  // This pass must come first, because the quoting rule has backslashes of its own: the file's
  // \\$HOME becomes \$HOME here, and the quoting pass then turns that into $HOME.
  std::string unescaped;
  for (std::size_t index = 0; index < value.size(); ++index) {
    // A backslash at the very end has nothing to escape and is kept, which also keeps the ++index
    // below within the value.
    if (value[index] != '\\' || index + 1 == value.size()) {
      unescaped += value[index];
      continue;
    }
    const char next = value[++index];
    switch (next) {
      case 's':
        unescaped += ' ';
        break;
      case 'n':
        unescaped += '\n';
        break;
      case 't':
        unescaped += '\t';
        break;
      case 'r':
        unescaped += '\r';
        break;
      case '\\':
        unescaped += '\\';
        break;
      // An unknown escape keeps its backslash, so the quoting pass still sees both characters.
      default:
        unescaped += '\\';
        unescaped += next;
    }
  }
  std::vector<std::string> command;
  std::string current;
  // Kept apart from current, because a quoted empty argument leaves current empty and must still
  // be counted: "" at the end of a value gives one empty argument.
  bool in_argument = false;
  bool in_quotes = false;
  for (std::size_t index = 0; index < unescaped.size(); ++index) {
    const char character = unescaped[index];
    if (in_quotes) {
      // Inside quotes a backslash makes the next character literal, so \" adds a quote instead of
      // closing the argument.
      if (character == '\\' && index + 1 < unescaped.size()) {
        current += unescaped[++index];
      } else if (character == '"') {
        in_quotes = false;
      } else {
        current += character;
      }
      continue;
    }
    // Only an unquoted space separates arguments. Several in a row add no empty ones, since
    // in_argument is already false after the first.
    if (character == ' ') {
      if (in_argument) command.push_back(std::exchange(current, {}));
      in_argument = false;
      continue;
    }
    in_argument = true;
    if (character == '"') {
      in_quotes = true;
    } else {
      current += character;
    }
  }
  // The last argument has no space after it to push it.
  if (in_argument) command.push_back(current);
  for (std::string& argument : command) {
    std::string single;
    for (std::size_t index = 0; index < argument.size(); ++index) {
      single += argument[index];
      // Skips the second sign of a pair, so 100%% becomes 100%; a single % stays as it is.
      if (argument[index] == '%' && index + 1 < argument.size() && argument[index + 1] == '%') ++index;
    }
    argument = single;
  }
  return command;
}

TEST(AutostartEntry, TheExecValueRunsExactlyTheProgramAndItsArguments) {
  struct Case {
    std::vector<std::string> command;
    std::string value;
  };
  // Quoting and string escapes add up. One backslash in a path is doubled by the quoting and
  // doubled again for the file, which makes four. A dollar sign, quote or backtick gets one
  // backslash from the quoting, written as two. A newline or tab needs only the string escape, so
  // it shows a single backslash. Plain paths stay unquoted, and so does one with a percent sign.
  const std::vector<Case> cases = {
      {{"/usr/bin/noxa-desktop", "--hidden"}, "/usr/bin/noxa-desktop --hidden"},
      {{"/home/ana/My Apps/noxa-desktop", "--hidden"}, R"("/home/ana/My Apps/noxa-desktop" --hidden)"},
      {{"/opt/100%/noxa-desktop", "--hidden"}, "/opt/100%%/noxa-desktop --hidden"},
      {{"/opt/$HOME/noxa", "--hidden"}, R"("/opt/\\$HOME/noxa" --hidden)"},
      {{R"(/opt/a"b/noxa)"}, R"("/opt/a\\"b/noxa")"},
      {{R"(/opt/back\slash/noxa)"}, R"("/opt/back\\\\slash/noxa")"},
      {{"/opt/`id`/noxa"}, R"("/opt/\\`id\\`/noxa")"},
      {{"/opt/line\nbreak/noxa"}, R"("/opt/line\nbreak/noxa")"},
      {{"/opt/tab\there/noxa", ""}, R"("/opt/tab\there/noxa" "")"},
      {{"/opt/semi;colon & pipe|/noxa"}, R"("/opt/semi;colon & pipe|/noxa")"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.command.front());
    const std::string value = exec_value(each.command);
    EXPECT_EQ(value, each.value);
    EXPECT_EQ(read_back(value), each.command) << "a desktop would run something else";
    EXPECT_EQ(value.find('\n'), std::string::npos) << "the value must stay on its line";
  }
}

TEST(AutostartEntry, TheEntryLaunchesTheProgramHiddenUnderItsOwnName) {
  const Entry entry{"NOXA", "Starts NOXA at login with its window hidden", "example.noxa.desktop", {"/usr/bin/noxa-desktop", "--hidden"}};
  // Compared as a whole, so the order of the keys and the final newline are fixed too.
  EXPECT_EQ(entry_text(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=NOXA\n"
            "Comment=Starts NOXA at login with its window hidden\n"
            "Exec=/usr/bin/noxa-desktop --hidden\n"
            "Icon=example.noxa.desktop\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  // The suffix is added even though the identifier already ends in .desktop. The next check shows
  // that a trailing slash on the folder is not doubled.
  EXPECT_EQ(entry_path("/home/ana/.config", "example.noxa.desktop"), "/home/ana/.config/autostart/example.noxa.desktop.desktop");
  EXPECT_EQ(entry_path("/home/ana/.config/", "example.noxa.desktop"), "/home/ana/.config/autostart/example.noxa.desktop.desktop");
  EXPECT_TRUE(starts_at_login(entry_text(entry)));
}

TEST(AutostartEntry, AnEntryTheDesktopSwitchedOffDoesNotStart) {
  struct Case {
    std::string text;
    bool starts;
  };
  // With neither switch present an entry starts; Hidden=true or X-GNOME-Autostart-enabled=false
  // turns it off, with or without spaces around the equals sign. Text without the [Desktop Entry]
  // group does not start, even if it says Hidden=false.
  const std::vector<Case> cases = {
      {"[Desktop Entry]\nType=Application\nExec=noxa-desktop --hidden\n", true},
      {"[Desktop Entry]\nExec=noxa-desktop\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=noxa-desktop\nHidden = true\n", false},
      {"[Desktop Entry]\nExec=noxa-desktop\nHidden=false\n", true},
      {"[Desktop Entry]\nExec=noxa-desktop\nX-GNOME-Autostart-enabled=false\n", false},
      // A key of another group is not the entry's.
      {"[Desktop Entry]\nExec=noxa-desktop\n[Desktop Action quit]\nHidden=true\n", true},
      {"# only a comment\n", false},
      {"", false},
      {"Hidden=false\n", false},
  };
  for (const auto& each : cases) EXPECT_EQ(starts_at_login(each.text), each.starts) << each.text;
}

TEST(AutostartEntry, WritingAndRemovingSwitchIt) {
  testing::TemporaryDirectory home;
  const std::string path = entry_path(home.path().string(), "example.noxa.desktop");
  EXPECT_FALSE(is_on(path)) << "off until the user turns it on";
  const Entry entry{"NOXA", "Starts NOXA at login", "example.noxa.desktop", {"/usr/bin/noxa-desktop", "--hidden"}};
  // A default Status means success. The test makes no autostart folder itself, so write has to
  // create it.
  ASSERT_EQ(write(path, entry), Status());
  EXPECT_TRUE(is_on(path));
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), entry_text(entry));
  ASSERT_EQ(remove(path), Status());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(remove(path), Status()) << "removing what is not there is no failure";
}

TEST(AutostartEntry, AFolderThatCannotBeWrittenIsAFailureNotACrash) {
  testing::TemporaryDirectory home;
  // A file where the autostart folder would be.
  std::ofstream(home.path() / "autostart") << "in the way";
  const std::string path = entry_path(home.path().string(), "example.noxa.desktop");
  // A regular file in the folder's place stops the write even for root, whom missing permissions
  // would not stop.
  const auto written = write(path, Entry{"NOXA", "", "example.noxa.desktop", {"/usr/bin/noxa-desktop", "--hidden"}});
  EXPECT_FALSE(written.has_value());
  EXPECT_FALSE(is_on(path));
}

}  // namespace
}  // namespace noxa::platform::autostart
