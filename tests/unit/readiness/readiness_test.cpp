/*
 * Checks the readiness rules from the inside out, calling them in the test's own process: the key
 * test on raw text, the reading and classification of an Info.plist, the path rule for a bundle,
 * and the answers built on these. The text tests pass strings straight in; the file tests write
 * into a temporary directory that goes away with the test. evaluate_text starts from text and
 * evaluate_plist from a path, while media_readiness and geo_readiness start from the running test
 * program. Many reasons are compared word for word, so a changed sentence fails here. The tests
 * share helpers but no state, and can run in any order.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/readiness/readiness.hpp"

namespace noxa::readiness {
namespace {

// The key asked for in every row of the key test; the rows spell it out themselves, so that some
// can vary its case or spacing.
constexpr std::string_view CAMERA = "NSCameraUsageDescription";

// Puts the body, unescaped, into a minimal property list. An empty body gives a well-formed list
// with no keys, which the readiness tests use for "everything is missing".
std::string plist_with(std::string_view body) {
  return "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n" + std::string(body) + "\n</dict>\n</plist>\n";
}

struct KeyCase {
  std::string name;
  std::string text;
  bool expected;
};

// The rows fix a rule on text, not on parsed XML. After the first exact key element come optional
// white space, a plain opening string tag, a value with at least one character that is not white
// space, and a closing tag. So a comment or an attribute, harmless in XML, makes the answer false.
// White space includes Unicode spaces: U+2003 alone is a blank value, while U+200B before the
// string is an obstacle. With true after the first key and a good string after the second, the
// answer is still false.
TEST(HasUsageString, FollowsTheKeyTest) {
  const std::vector<KeyCase> cases = {
      {"a string after a line break and indentation",
       plist_with("<key>NSCameraUsageDescription</key>\n\t  <string>NOXA shows you on calls.</string>"),
       true},
      {"no white space at all", "<key>NSCameraUsageDescription</key><string>x</string>", true},
      {"a value with white space around it", "<key>NSCameraUsageDescription</key><string>  x \n</string>", true},
      {"white space beyond ASCII before the string (U+00A0, U+2028, U+3000)",
       "<key>NSCameraUsageDescription</key>\u00A0\u2028\u3000<string>x</string>",
       true},
      {"an empty string", "<key>NSCameraUsageDescription</key><string></string>", false},
      {"a string of white space only", "<key>NSCameraUsageDescription</key><string> \t\n\u2003</string>", false},
      {"a self-closing string", "<key>NSCameraUsageDescription</key><string/>", false},
      {"a boolean", "<key>NSCameraUsageDescription</key><true/>", false},
      {"a comment before the string", "<key>NSCameraUsageDescription</key><!-- c --><string>x</string>", false},
      {"a string that never closes", "<key>NSCameraUsageDescription</key><string>x", false},
      {"U+200B is not white space", "<key>NSCameraUsageDescription</key>\u200B<string>x</string>", false},
      {"different letter case", "<key>NSCAMERAUsageDescription</key><string>x</string>", false},
      {"a space inside the key tags", "<key> NSCameraUsageDescription</key><string>x</string>", false},
      {"an attribute on the string", "<key>NSCameraUsageDescription</key><string lang=\"en\">x</string>", false},
      {"only the first occurrence counts",
       "<key>NSCameraUsageDescription</key><true/><key>NSCameraUsageDescription</key><string>x</string>",
       false},
      {"the first occurrence passing is enough",
       "<key>NSCameraUsageDescription</key><string>x</string><key>NSCameraUsageDescription</key><false/>",
       true},
      {"no such key", plist_with("<key>NSMicrophoneUsageDescription</key><string>x</string>"), false},
      {"no entity decoding is needed to be non-empty", "<key>NSCameraUsageDescription</key><string>&amp;</string>", true},
  };
  for (const auto& each : cases) {
    // Names the row in a failure message. The check below does not stop the loop, so one run
    // reports all failing rows.
    SCOPED_TRACE(each.name);
    EXPECT_EQ(has_usage_string(each.text, CAMERA), each.expected);
  }
}

// Ties a directory to a scope: the destructor removes it with its contents even when an ASSERT
// leaves the test early.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    // mkdtemp fills in the X characters in place, hence a local writable string; path_ copies the
    // result before that string is destroyed.
    std::string pattern = (std::filesystem::temp_directory_path() / "noxa-readiness-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TemporaryDirectory() { std::filesystem::remove_all(path_); }
  // The reference is valid only while the directory object lives.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Overwrites any earlier content and closes the file on return, so a read that follows sees
// exactly these bytes.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The expected value is either the file's text or a failure with its message, so one comparison
// covers both outcomes.
struct ReadCase {
  std::string name;
  std::string bytes;
  Result<std::string> expected;
};

// The binary magic wins even when "<plist" and the keys follow it, and a "<plist" does not rescue
// invalid bytes. Five bytes, "bplis", are too short for the magic and fall through to the last
// message. Of the invalid rows, C3 must be followed by a continuation byte and 28 is none; ED A0
// 80 would encode the surrogate U+D800; C0 AF is a two-byte spelling of the slash, 2F. An accepted
// file comes back unchanged.
TEST(ReadInfoPlistText, ClassifiesTheFileInOrder) {
  TemporaryDirectory directory;
  const std::string xml = plist_with("<key>NSCameraUsageDescription</key><string>x</string>");
  const std::vector<ReadCase> cases = {
      {"an XML property list", xml, xml},
      {"a binary property list, even with the keys in it",
       "bplist00" + xml,
       failure("Info.plist is in binary format; the shell reads only XML property lists")},
      {"fewer than 6 bytes is never binary", "bplis", failure("Info.plist does not look like an XML property list")},
      {"exactly the binary magic", "bplist", failure("Info.plist is in binary format; the shell reads only XML property lists")},
      {"invalid UTF-8", "<plist>\xC3\x28</plist>", failure("Info.plist is not valid UTF-8")},
      {"an encoded surrogate is not UTF-8", "<plist>\xED\xA0\x80</plist>", failure("Info.plist is not valid UTF-8")},
      {"an overlong form is not UTF-8", "<plist>\xC0\xAF</plist>", failure("Info.plist is not valid UTF-8")},
      {"no <plist anywhere", "<?xml version=\"1.0\"?><dict/>", failure("Info.plist does not look like an XML property list")},
      {"<plist in another case", "<PLIST></PLIST>", failure("Info.plist does not look like an XML property list")},
      {"an empty file", "", failure("Info.plist does not look like an XML property list")},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    const auto path = directory.path() / "Info.plist";
    // All rows use one path, so the truncation matters: "bplis" written over the previous row's
    // "bplist00" without it would leave the magic whole and give the wrong message.
    write_file(path, each.bytes);
    EXPECT_EQ(read_info_plist_text(path.string()), each.expected);
  }
}

TEST(ReadInfoPlistText, NamesThePathAndTheSystemsReasonWhenItCannotRead) {
  TemporaryDirectory directory;
  // Nothing is written into the fresh directory, so this path is sure not to exist.
  const auto missing = (directory.path() / "Info.plist").string();
  EXPECT_EQ(read_info_plist_text(missing), Result<std::string>(failure("could not read " + missing + ": No such file or directory")));
  // On Linux a directory can be opened for reading, and it is the read that then fails. The
  // system's reason therefore has to be reported from that step too, not only from the opening.
  EXPECT_EQ(read_info_plist_text(directory.path().string()),
            Result<std::string>(failure("could not read " + directory.path().string() + ": Is a directory")));
  // Bytes of the path that are not UTF-8 are shown as U+FFFD.
  EXPECT_EQ(read_info_plist_text("/nonexistent-\xFF/Info.plist"),
            Result<std::string>(failure("could not read /nonexistent-\uFFFD/Info.plist: No such file or directory")));
}

// The rule works on the path's text; none of these files is created by the test. The last folder
// must be exactly MacOS and the one above it exactly Contents, with letter case respected. Then
// /Applications/NOXA.app/Contents/MacOS/noxa-desktop loses its last two parts and gains
// Info.plist. A relative path works the same way, even with nothing before Contents, while
// /MacOS/noxa-desktop fails for want of a Contents folder.
TEST(InfoPlistBeside, NeedsExactlyContentsThenMacOS) {
  const std::vector<std::pair<std::string, Result<std::string>>> cases = {
      {"/Applications/NOXA.app/Contents/MacOS/noxa-desktop", "/Applications/NOXA.app/Contents/Info.plist"},
      {"Contents/MacOS/noxa-desktop", "Contents/Info.plist"},
      {"/opt/noxa/Contents/macos/noxa-desktop", failure("could not locate Contents/Info.plist next to the running executable")},
      {"/opt/noxa/Contents.bak/MacOS/noxa-desktop", failure("could not locate Contents/Info.plist next to the running executable")},
      {"/opt/noxa/contents/MacOS/noxa-desktop", failure("could not locate Contents/Info.plist next to the running executable")},
      {"/usr/bin/noxa-desktop", failure("could not locate Contents/Info.plist next to the running executable")},
      {"noxa-desktop", failure("could not locate Contents/Info.plist next to the running executable")},
      {"/MacOS/noxa-desktop", failure("could not locate Contents/Info.plist next to the running executable")},
  };
  for (const auto& [executable, expected] : cases) {
    SCOPED_TRACE(executable);
    EXPECT_EQ(info_plist_beside(executable), expected);
  }
}

// The path examined is that of this test program, so the test holds only while it is built outside
// a Contents/MacOS folder. No property list has been read at that point, so no key can be reported
// as missing.
TEST(EvaluateReadiness, OutsideABundleIsUnknownNeverMissing) {
  const auto answer = media_readiness();
  EXPECT_EQ(answer, Readiness::unknown("could not locate Contents/Info.plist next to the running executable"));
  EXPECT_EQ(answer.to_json().dump(),
            R"({"state":"unknown","reason":"could not locate Contents/Info.plist next to the running executable"})");
  EXPECT_EQ(geo_readiness().state, Readiness::State::unknown);
}

TEST(EvaluateReadiness, ListsTheFailingKeysInListOrderWithTheSentence) {
  // Only the camera key is present, so the microphone key alone is listed and the sentence names
  // just that one.
  const auto only_camera =
      evaluate_text(plist_with("<key>NSCameraUsageDescription</key><string>x</string>"), MEDIA_USAGE_KEYS, media_missing_sentence());
  EXPECT_EQ(only_camera.to_json().dump(),
            "{\"state\":\"missing\",\"missing\":[\"NSMicrophoneUsageDescription\"],\"reason\":\"this build has no "
            "NSMicrophoneUsageDescription in Info.plist \u2014 the Linux desktop then refuses the matching device to "
            "this process, so NOXA must not start a call from it\"}");
  // With both keys absent, the list follows the order of MEDIA_USAGE_KEYS, microphone first, and
  // the sentence joins them with "and no".
  const auto neither = evaluate_text(plist_with(""), MEDIA_USAGE_KEYS, media_missing_sentence());
  EXPECT_EQ(neither.missing, (std::vector<std::string>{"NSMicrophoneUsageDescription", "NSCameraUsageDescription"}));
  EXPECT_EQ(neither.reason,
            "this build has no NSMicrophoneUsageDescription and no NSCameraUsageDescription in Info.plist \u2014 the "
            "Linux desktop then refuses the matching device to this process, so NOXA must not start a call from it");
  // The key list and the closing sentence are separate arguments, so a caller has to pair them:
  // location keys with the location sentence.
  const auto no_location = evaluate_text(plist_with(""), LOCATION_USAGE_KEYS, geolocation_missing_sentence());
  EXPECT_EQ(no_location.reason,
            "this build has no NSLocationWhenInUseUsageDescription in Info.plist \u2014 GeoClue then denies location "
            "without ever prompting, so NOXA cannot place you and the map can only open on its default ground");
  // A ready answer's JSON carries the state alone, without a missing list or a reason.
  const auto ready = evaluate_text(plist_with("<key>NSMicrophoneUsageDescription</key><string>a</string>"
                                              "<key>NSCameraUsageDescription</key><string>b</string>"),
                                   MEDIA_USAGE_KEYS,
                                   media_missing_sentence());
  EXPECT_EQ(ready.to_json().dump(), R"({"state":"ready"})");
}

// One path gets three contents in turn, and each must give its own state; a remembered first
// answer would fail the second check.
TEST(EvaluateReadiness, ReadsTheFileAfreshOnEveryCall) {
  TemporaryDirectory directory;
  const auto path = (directory.path() / "Info.plist").string();
  write_file(path, plist_with("<key>NSLocationWhenInUseUsageDescription</key><string>map</string>"));
  EXPECT_EQ(evaluate_plist(path, LOCATION_USAGE_KEYS, geolocation_missing_sentence()).state, Readiness::State::ready);
  // The key is still there, but its value is a single space, which counts as no usage string.
  write_file(path, plist_with("<key>NSLocationWhenInUseUsageDescription</key><string> </string>"));
  EXPECT_EQ(evaluate_plist(path, LOCATION_USAGE_KEYS, geolocation_missing_sentence()).state, Readiness::State::missing);
  // A binary file says nothing about its keys, so the answer turns to unknown and not to missing.
  write_file(path, "bplist00");
  EXPECT_EQ(evaluate_plist(path, LOCATION_USAGE_KEYS, geolocation_missing_sentence()).state, Readiness::State::unknown);
}

TEST(Readiness, HasOneDiagnosticRenderingPerState) {
  EXPECT_EQ(Readiness::ready().diagnostic(), "Ready");
  // The reason is quoted with its own quotes and backslashes escaped: the input holds one
  // backslash in c\d, and the output shows two.
  EXPECT_EQ(Readiness::unknown("could not read /a \"b\": c\\d").diagnostic(), R"(Unknown { reason: "could not read /a \"b\": c\\d" })");
  // The keys keep the order in which they were given, each in quotes, and the reason appears as
  // passed in.
  EXPECT_EQ(Readiness::missing_keys({"NSMicrophoneUsageDescription", "NSCameraUsageDescription"}, "why").diagnostic(),
            R"(Missing { missing: ["NSMicrophoneUsageDescription", "NSCameraUsageDescription"], reason: "why" })");
}

}  // namespace
}  // namespace noxa::readiness
