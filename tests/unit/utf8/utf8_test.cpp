#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using namespace noxa;

// The reader is the one piece every text helper and the URL parser stand on; a table of the
// Encoding Standard's maximal-subpart cases, read character by character and whole.
struct DecodeCase {
  const char* name;
  std::string input;
  std::u32string expected;
};

void PrintTo(const DecodeCase& test_case, std::ostream* out) {
  *out << test_case.name;
}

class DecodeCharacters : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeCharacters, ReadsMaximalSubparts) {
  const std::string& input = GetParam().input;
  std::u32string decoded;
  for (std::size_t position = 0; position < input.size();) {
    const utf8::DecodedCharacter character = utf8::decode_character(input, position);
    ASSERT_GE(character.length, 1u);
    ASSERT_LE(position + character.length, input.size());
    decoded.push_back(character.scalar);
    position += character.length;
  }
  EXPECT_EQ(decoded, GetParam().expected);
  EXPECT_EQ(utf8::decode(input), GetParam().expected);
  // Valid exactly when nothing was replaced; repairing writes what was read.
  const bool replaced = GetParam().expected.find(utf8::REPLACEMENT_CHARACTER) != std::u32string::npos;
  EXPECT_EQ(utf8::is_valid(input), !replaced);
  std::string written;
  for (const char32_t scalar : GetParam().expected) utf8::append(written, scalar);
  EXPECT_EQ(utf8::repair(input), written);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         DecodeCharacters,
                         testing::Values(DecodeCase{"Empty", "", U""},
                                         DecodeCase{"Ascii", "az", U"az"},
                                         DecodeCase{"AllLengths", "\u00e9\u20ac\U0010FFFF", U"\u00e9\u20ac\U0010FFFF"},
                                         DecodeCase{"LeadWithoutContinuation",
                                                    "\xc3"
                                                    "a",
                                                    U"\ufffd"
                                                    "a"},
                                         DecodeCase{"ThreeByteCutShort",
                                                    "\xe2\x82"
                                                    "a",
                                                    U"\ufffd"
                                                    "a"},
                                         DecodeCase{"FourByteCutShort", "\xf0\x9f\x98", U"\ufffd"},
                                         DecodeCase{"FourByteCutShortBeforeAscii",
                                                    "\xf0\x9f\x98"
                                                    "b",
                                                    U"\ufffd"
                                                    "b"},
                                         DecodeCase{"OverlongThreeByte", "\xe0\x80\x80", U"\ufffd\ufffd\ufffd"},
                                         DecodeCase{"OverlongFourByte", "\xf0\x80\x80\x80", U"\ufffd\ufffd\ufffd\ufffd"},
                                         DecodeCase{"Surrogate", "\xed\xa0\x80", U"\ufffd\ufffd\ufffd"},
                                         DecodeCase{"AboveTheLastScalar", "\xf4\x90\x80\x80", U"\ufffd\ufffd\ufffd\ufffd"},
                                         DecodeCase{"InvalidLeads", "\xc0\xc1\xf5\xff", U"\ufffd\ufffd\ufffd\ufffd"},
                                         DecodeCase{"ContinuationAfterComplete", "\xc3\xa9\xa9", U"\u00e9\ufffd"}),
                         [](const testing::TestParamInfo<DecodeCase>& case_info) { return std::string(case_info.param.name); });

TEST(Utf8, AWrittenReplacementCharacterIsValid) {
  EXPECT_TRUE(
      utf8::is_valid("a\xEF\xBF\xBD"
                     "b"));
  EXPECT_EQ(utf8::repair("a\xEF\xBF\xBD"
                         "b"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(Utf8, WritesEveryLengthAndReplacesWhatIsNoScalarValue) {
  struct EncodeCase {
    char32_t scalar;
    std::string expected;
  };
  const EncodeCase cases[] = {
      {U'\0', std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(static_cast<unsigned>(each.scalar));
    std::string written;
    utf8::append(written, each.scalar);
    EXPECT_EQ(written, each.expected);
    char bytes[4];
    EXPECT_EQ(std::string(bytes, utf8::encode(each.scalar, bytes)), each.expected);
  }
}

}  // namespace
