// The probe's file logic on real fixture bundles: a small program is copied (or linked)
// into a temporary Contents/MacOS folder beside an Info.plist and run there, so it reads
// its own location from /proc/self/exe exactly as the shell does.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

// POSIX leaves the declaration of this variable to the program. It is handed to posix_spawn below,
// so the probe runs with the test's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Holds the two media keys and the location key, each with a non-blank string, so a probe that
// finds this text answers ready on all three of its lines.
const std::string MEDIA_KEYS_PLIST =
    "<plist version=\"1.0\"><dict>\n"
    "  <key>NSMicrophoneUsageDescription</key>\n  <string>NOXA lets you talk on calls.</string>\n"
    "  <key>NSCameraUsageDescription</key>\n  <string>NOXA shows you on video calls.</string>\n"
    "  <key>NSLocationWhenInUseUsageDescription</key>\n  <string>NOXA places you on the map.</string>\n"
    "</dict></plist>\n";

// The JSON form of the answer for a program outside Contents/MacOS. The media and the location
// record are identical in that case, so the table below uses this text twice and adds the
// diagnostic form as the third line.
const std::string COULD_NOT_LOCATE =
    R"({"state":"unknown","reason":"could not locate Contents/Info.plist next to the running executable"})";

// Replaces the whole file, so a shorter text leaves no tail of an earlier one. The stream closes
// when the function returns, which puts the bytes in the file before the caller starts or resumes
// the probe.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads a byte at a time so that nothing after the line break is consumed: the next call, with no
// buffer to share, starts at the next line. End of file and a read error end the line too, so an
// empty answer means a blank line or no more output.
std::string read_line(int descriptor) {
  std::string line;
  char character = 0;
  while (::read(descriptor, &character, 1) == 1 && character != '\n') line.push_back(character);
  return line;
}

// Runs the program with its standard input and output on pipes; `between` runs after the
// first line of output and before the program is sent one line of input. Answers every
// line the program wrote.
std::vector<std::string> run(const fs::path& program, std::vector<std::string> arguments, const std::function<void()>& between = {}) {
  int input[2];
  int output[2];
  // Close-on-exec keeps the raw pipe ends out of the child. If it inherited input[1], it would
  // hold its own standard input open and could not see it end. Failures here are EXPECT rather
  // than ASSERT because an ASSERT returns without a value, which this function's return type does
  // not allow.
  EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates made in the child do not carry the close-on-exec flag, so descriptors 0 and 1
  // survive into the program. Standard error is left as the test's own.
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  std::string program_text = program.string();
  // The array points into program_text and into arguments, which is taken by value to give
  // writable strings. Both must stay unchanged until the spawn has returned, and the list must end
  // in a null pointer.
  std::vector<char*> argv{program_text.data()};
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  // The error number is the return value, not errno, which is why the failure message below is
  // made from this variable.
  const int spawned = ::posix_spawn(&child, program_text.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  std::vector<std::string> lines;
  if (spawned == 0) {
    // Reading the first line blocks until the program has answered once, so the edit cannot
    // overtake the first answer. The line break sent afterwards releases the program's wait on
    // standard input.
    if (between) {
      lines.push_back(read_line(output[0]));
      between();
      EXPECT_EQ(::write(input[1], "\n", 1), 1);
    }
    // Output is drained before the wait, since a program blocked on a full pipe would not exit.
    // The loop can reach end of file only because this process has closed its own copy of
    // output[1]; a blank line would stop it as well.
    for (std::string line = read_line(output[0]); !line.empty(); line = read_line(output[0])) lines.push_back(line);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A program killed by a signal fails here too, not only one that returns a non-zero code.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  } else {
    ADD_FAILURE() << "could not start " << program_text << ": " << std::system_category().message(spawned);
  }
  ::close(input[1]);
  ::close(output[0]);
  return lines;
}

// GoogleTest builds a new fixture for each test, so the tests share no folder. Within one test the
// folder persists, and a test with several cases has to empty it itself.
class Bundle : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable string. Its
    // result points into that string, and root_ takes a copy before the string goes away.
    std::string pattern = (fs::temp_directory_path() / "noxa-bundle-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(root_); }

  // Makes root/NOXA.app/<contents>/<macos>/ and answers the folder.
  fs::path make_folders(std::string_view contents = "Contents", std::string_view macos = "MacOS") {
    // The defaults give a correct bundle; a case passes another name to break exactly one of the
    // two folders.
    const fs::path folder = root_ / "NOXA.app" / contents / macos;
    fs::create_directories(folder);
    return folder;
  }
  // The copy keeps the file's permissions, so it can be executed. An existing file of the same
  // name makes copy_file throw.
  fs::path copy_probe_into(const fs::path& folder) {
    const fs::path copy = folder / "noxa-desktop";
    fs::copy_file(READINESS_FIXTURE_PROBE, copy);
    return copy;
  }
  // Names Contents even when a case made a differently named folder.
  fs::path info_plist() const { return root_ / "NOXA.app" / "Contents" / "Info.plist"; }

  fs::path root_;
};

// How the program reaches the bundle's executable folder.
enum class Placement {
  copied,
  // A symbolic link in the bundle to a program outside it: /proc/self/exe names the file
  // that was executed, not the link that led to it.
  symbolic_link_to_outside,
  // A hard link is the file itself, reported by the path it was started through.
  hard_link_to_outside,
};

// One row of the table: contents and macos are the folder names to create, and name labels a
// failure.
struct BundleCase {
  std::string name;
  Placement placement;
  std::string contents;
  std::string macos;
  std::optional<std::string> plist;  // written as <contents>/Info.plist; none when absent
  // The probe's three lines: the media record, the location record, and the location
  // record's diagnostic form. "{plist}" stands for the path of Contents/Info.plist.
  std::vector<std::string> expected;
};

// The temporary folder's name is known only at run time, so the table cannot spell it out. For
// example, "could not read {plist}: No such file" becomes "could not read
// /tmp/noxa-bundle-ab12cd/NOXA.app/Contents/Info.plist: No such file". Only the first placeholder
// is replaced; a line without one comes back unchanged.
std::string with_plist_path(std::string line, const std::string& path) {
  constexpr std::string_view PLACEHOLDER = "{plist}";
  if (const auto at = line.find(PLACEHOLDER); at != std::string::npos) line.replace(at, PLACEHOLDER.size(), path);
  return line;
}

TEST_F(Bundle, TheProbeAnswersFromWhereTheKernelSaysItRuns) {
  const std::vector<std::string> ready = {R"({"state":"ready"})", R"({"state":"ready"})", "Ready"};
  const std::vector<std::string> not_located = {
      COULD_NOT_LOCATE, COULD_NOT_LOCATE, R"(Unknown { reason: "could not locate Contents/Info.plist next to the running executable" })"};
  const std::vector<BundleCase> cases = {
      {"an executable in Contents/MacOS reads the Info.plist beside it", Placement::copied, "Contents", "MacOS", MEDIA_KEYS_PLIST, ready},
      {"only the camera key leaves the microphone missing",
       Placement::copied,
       "Contents",
       "MacOS",
       "<plist><dict><key>NSCameraUsageDescription</key>\n    <string>Video calls.</string></dict></plist>",
       {"{\"state\":\"missing\",\"missing\":[\"NSMicrophoneUsageDescription\"],\"reason\":\"this build has no "
        "NSMicrophoneUsageDescription in Info.plist \u2014 the Linux desktop then refuses the matching device to "
        "this process, so NOXA must not start a call from it\"}",
        "{\"state\":\"missing\",\"missing\":[\"NSLocationWhenInUseUsageDescription\"],\"reason\":\"this build has "
        "no NSLocationWhenInUseUsageDescription in Info.plist \u2014 GeoClue then denies location without ever "
        "prompting, so NOXA cannot place you and the map can only open on its default ground\"}",
        "Missing { missing: [\"NSLocationWhenInUseUsageDescription\"], reason: \"this build has no "
        "NSLocationWhenInUseUsageDescription in Info.plist \u2014 GeoClue then denies location without ever "
        "prompting, so NOXA cannot place you and the map can only open on its default ground\" }"}},
      {"a missing Info.plist is a read error with its path",
       Placement::copied,
       "Contents",
       "MacOS",
       std::nullopt,
       {R"({"state":"unknown","reason":"could not read {plist}: No such file or directory"})",
        R"({"state":"unknown","reason":"could not read {plist}: No such file or directory"})",
        R"(Unknown { reason: "could not read {plist}: No such file or directory" })"}},
      {"a folder named macos is not MacOS", Placement::copied, "Contents", "macos", MEDIA_KEYS_PLIST, not_located},
      {"a folder named Contents.bak is not Contents", Placement::copied, "Contents.bak", "MacOS", MEDIA_KEYS_PLIST, not_located},
      {"a symbolic link is taken as the kernel reports its target",
       Placement::symbolic_link_to_outside,
       "Contents",
       "MacOS",
       MEDIA_KEYS_PLIST,
       not_located},
      {"a hard link is reported by the path it was started through",
       Placement::hard_link_to_outside,
       "Contents",
       "MacOS",
       MEDIA_KEYS_PLIST,
       ready},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    // Each case starts from an empty folder.
    std::vector<fs::path> leftovers;
    // The entries are collected before any is removed, so the folder does not change under the
    // iterator. Without the clearing, the second case's copy would fail on the first case's
    // program.
    for (const auto& entry : fs::directory_iterator(root_)) leftovers.push_back(entry.path());
    for (const auto& leftover : leftovers) fs::remove_all(leftover);
    const fs::path folder = make_folders(each.contents, each.macos);
    // The plist goes under the case's own folder name. In the Contents.bak case a valid file
    // therefore does sit beside the program's folder, and the refusal rests on the name alone.
    if (each.plist) write_file(root_ / "NOXA.app" / each.contents / "Info.plist", *each.plist);
    fs::path program = folder / "noxa-desktop";
    switch (each.placement) {
      case Placement::copied:
        copy_probe_into(folder);
        break;
      case Placement::symbolic_link_to_outside:
        // The real file is root_/noxa-desktop, so the probe sees the temporary folder as its
        // parent and does not find the plist that sits beside the link's folder.
        fs::create_symlink(copy_probe_into(root_), program);
        break;
      case Placement::hard_link_to_outside: {
        std::error_code error;
        // A hard link needs both names on one file system, which holds because both are under
        // root_. The error_code form turns a refusal into a test failure with the system's message
        // instead of an exception.
        fs::create_hard_link(copy_probe_into(root_), program, error);
        ASSERT_FALSE(error) << error.message();
        break;
      }
    }
    std::vector<std::string> expected;
    for (const auto& line : each.expected) expected.push_back(with_plist_path(line, info_plist().string()));
    // Without arguments the probe prints three lines. Comparing whole lists also catches a line
    // too many or too few.
    EXPECT_EQ(run(program, {}), expected);
  }
}

// Both answers come from one process, so a result remembered from the first call would show up as
// a second "ready".
TEST_F(Bundle, EditingInfoPlistBetweenTwoCallsChangesTheSecondAnswer) {
  const auto program = copy_probe_into(make_folders());
  write_file(info_plist(), MEDIA_KEYS_PLIST);
  // The new text still contains "<plist", so it is read as a property list without keys and gives
  // missing, not unknown.
  const auto lines = run(program, {"twice"}, [&] { write_file(info_plist(), "<plist><dict/></plist>"); });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"state":"ready"})");
  EXPECT_EQ(lines[1],
            "{\"state\":\"missing\",\"missing\":[\"NSMicrophoneUsageDescription\",\"NSCameraUsageDescription\"],"
            "\"reason\":\"this build has no NSMicrophoneUsageDescription and no NSCameraUsageDescription in "
            "Info.plist \u2014 the Linux desktop then refuses the matching device to this process, so NOXA must not "
            "start a call from it\"}");
}

}  // namespace
