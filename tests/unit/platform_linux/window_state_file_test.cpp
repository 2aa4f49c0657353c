/*
 * Checks the way window records travel to text and back, the file they are kept in, and two rules
 * for remembered geometry. serialise and parse are tested as a pair and parse alone on bad input,
 * both in memory, while write_atomically gets plain strings, so a failure points to one step. The
 * size and position rules work on numbers alone and need no display.
 */
#include "platform/linux/window_state_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace noxa::platform::window_state {
namespace {

// A file that cannot be opened gives an empty string, so it fails the caller's comparison instead
// of throwing.
std::string read_all(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(WindowStateFile, WhatIsWrittenReadsBackTheSame) {
  // Size and position are optional independently of each other, so the records cover both present,
  // position only and size only. The negative and fractional coordinates must survive as well.
  Records records;
  records["main"] = Record{host::Size{1180, 820}, host::Position{-40, 25.5}, false, false};
  records["ring"] = Record{std::nullopt, host::Position{1096, 24}, false, true};
  records["maximised"] = Record{host::Size{960, 640}, std::nullopt, true, false};
  auto parsed = parse(serialise(records));
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  // The loop below walks only the records put in, so an extra parsed one would go unnoticed
  // without this count.
  ASSERT_EQ(parsed->size(), records.size());
  for (const auto& [label, record] : records) EXPECT_TRUE(same(parsed->at(label), record)) << label;
}

// A damaged or foreign file is refused as a whole, never half restored.
TEST(WindowStateFile, DamagedOrForeignFilesAreRefused) {
  // The rows go from the outside in: the JSON itself, the version, the windows object, then single
  // records. A width needs its height and an x its y, and both flags must be present as booleans.
  // 1e300 is a well-formed JSON number, so only a range check can refuse it. In the last row a
  // good "main" is refused along with the null "ring".
  const char* const refused[] = {
      "",
      "{not json",
      "[]",
      "null",
      R"({"windows": {}})",
      R"({"version": 2, "windows": {}})",
      R"({"version": "1", "windows": {}})",
      R"({"version": 1, "windows": []})",
      R"({"version": 1, "windows": {"main": 5}})",
      R"({"version": 1, "windows": {"main": {"width": 800, "maximised": false, "fullScreen": false}}})",
      R"({"version": 1, "windows": {"main": {"x": 10, "maximised": false, "fullScreen": false}}})",
      R"({"version": 1, "windows": {"main": {"width": "800", "height": 600, "maximised": false, "fullScreen": false}}})",
      R"({"version": 1, "windows": {"main": {"width": 0, "height": 600, "maximised": false, "fullScreen": false}}})",
      R"({"version": 1, "windows": {"main": {"width": 1e300, "height": 600, "maximised": false, "fullScreen": false}}})",
      R"({"version": 1, "windows": {"main": {"width": 800, "height": -600, "maximised": false, "fullScreen": false}}})",
      R"({"version": 1, "windows": {"main": {"x": 1e9, "y": 0, "maximised": false, "fullScreen": false}}})",
      R"({"version": 1, "windows": {"main": {"maximised": "no", "fullScreen": false}}})",
      R"({"version": 1, "windows": {"main": {"maximised": false}}})",
      R"({"version": 1, "windows": {"main": {"maximised": false, "fullScreen": false}, "ring": null}})",
  };
  for (const char* text : refused) EXPECT_FALSE(parse(text).has_value()) << text;
}

TEST(WindowStateFile, ARememberedSizeNeverUndercutsTheMinimum) {
  struct Case {
    host::Size remembered;
    std::optional<host::Size> minimum;
    host::Size expected;
  };
  // Width and height are raised separately: 1200 by 300 against 960 by 640 keeps its width and
  // becomes 1200 by 640. Without a minimum even 100 by 100 stands.
  const Case cases[] = {
      {{500, 300}, host::Size{960, 640}, {960, 640}},
      {{1200, 300}, host::Size{960, 640}, {1200, 640}},
      {{1200, 900}, host::Size{960, 640}, {1200, 900}},
      {{100, 100}, std::nullopt, {100, 100}},
  };
  for (const Case& test : cases) {
    const host::Size clamped = clamp_to_minimum(test.remembered, test.minimum);
    EXPECT_EQ(clamped.width, test.expected.width);
    EXPECT_EQ(clamped.height, test.expected.height);
  }
}

TEST(WindowStateFile, APositionEntirelyOffEveryMonitorIsDropped) {
  // Side by side: the first covers x from 0 to 1920, the second from 1920 to 3200 and only down to
  // y 1024.
  const std::vector<Area> two_monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    host::Position position;
    bool kept;
  };
  // The window is 800 by 600 throughout. At -700, -500 its far corner is at 100, 100, which leaves
  // a visible patch; at x -800 its right edge is at 0, and touching an edge is no overlap.
  const Case cases[] = {
      {{100, 100}, true},
      {{2000, 500}, true},    // on the second monitor
      {{-700, -500}, true},   // partly on the first: its lower-right corner overlaps
      {{-800, 100}, false},   // ends exactly at the first monitor's left edge
      {{3200, 0}, false},     // right of the second monitor
      {{1920, 1024}, false},  // below the second monitor, right of the first
      {{100, 5000}, false},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(overlaps_any(test.position, {800, 600}, two_monitors), test.kept) << test.position.x << "," << test.position.y;
  }
  // With no monitors there is nothing to overlap, so no position is kept.
  EXPECT_FALSE(overlaps_any({0, 0}, {800, 600}, {}));
}

TEST(WindowStateFile, WritingReplacesTheFileAndCreatesItsFolder) {
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char base[] = "/tmp/noxa-window-state-XXXXXX";
  ASSERT_NE(::mkdtemp(base), nullptr);
  const std::string folder = std::string(base) + "/state/example.noxa.desktop";
  const std::string path = folder + "/.window-state.json";
  ASSERT_TRUE(write_atomically(path, "first").has_value());
  ASSERT_TRUE(write_atomically(path, "second").has_value());
  EXPECT_EQ(read_all(path), "second");
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: the new folder is open to its
  // owner only.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Only the file itself is left: no temporary file survives a write.
  int entries = 0;
  // The iterator leaves out "." and ".." but does list hidden files, so .window-state.json is the
  // one entry expected.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1);
  // A folder that cannot be made is an error, not a crash.
  EXPECT_FALSE(write_atomically(path + "/below-a-file", "x").has_value());
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace noxa::platform::window_state
