/*
 * Tables of inputs and exact outputs for the text helpers: clipping, optional text, JavaScript
 * string literals, page scripts, byte cuts, log excerpts and character counts. The same ill-formed
 * UTF-8 recurs across them because they share one rule: each maximal ill-formed subpart is one
 * character. The helpers differ in what they do with it: clip_text, js_string and quoted_excerpt
 * write U+FFFD, while cut_to_bytes keeps the raw bytes. Limits are in characters except for
 * cut_to_bytes, which counts bytes.
 */
#include "core/text/text.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/text/page_scripts.hpp"
#include "core/text/unicode.hpp"

namespace {

using noxa::text::clip_text;
using noxa::text::js_string;
using noxa::text::optional_text;

// The count is of pieces, not bytes: 120 times "é" is 240 bytes.
std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t index = 0; index < count; ++index) out += piece;
  return out;
}

// The name becomes part of the GoogleTest name, so it must be unique within its table and hold
// only letters, digits and underscores. The input is a std::string so that it can carry a NUL.
struct ClipCase {
  const char* name;
  std::string input;
  std::size_t limit;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's namespace.
// Without it a failure would print the struct as raw bytes.
void PrintTo(const ClipCase& test_case, std::ostream* out) {
  *out << test_case.name;
}

class ClipText : public testing::TestWithParam<ClipCase> {};

// Trimming comes first, so outer white space never uses up the limit. Text that is still too long
// keeps limit - 1 characters and gains an ellipsis: 121 letters at 120 give 119 and "…". In the
// mixed case 39 groups of three make 117, two more characters make 119, and the ellipsis is the
// 120th. A limit of 1 leaves just the ellipsis for "ab", and a limit of 0 leaves nothing.
TEST_P(ClipText, TrimsAndClips) {
  const ClipCase& test_case = GetParam();
  EXPECT_EQ(clip_text(test_case.input, test_case.limit), test_case.expected);
}

// "é" is two bytes, "€" three and "😀" four: limits count characters, never bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ClipText,
    testing::Values(ClipCase{"Empty", "", 120, ""},
                    ClipCase{"OnlyAsciiWhiteSpace", " \t\r\n\v\f ", 120, ""},
                    ClipCase{"OnlyUnicodeWhiteSpace", "\u0085\u00a0\u1680\u2000\u2005\u200a\u2028\u2029\u202f\u205f\u3000", 120, ""},
                    ClipCase{"TrimsNoBreakSpace", "\u00a0Hello\u00a0", 120, "Hello"},
                    ClipCase{"TrimsIdeographicSpace", "\u3000\u4f60\u597d\u3000", 120, "\u4f60\u597d"},
                    ClipCase{"KeepsInnerWhiteSpace", "  a \u00a0 b  ", 120, "a \u00a0 b"},
                    // Zero-width space and the byte-order mark are not White_Space.
                    ClipCase{"KeepsZeroWidthSpace", "\u200bx\ufeff", 120, "\u200bx\ufeff"},
                    ClipCase{"KeepsControlsThatAreNotWhiteSpace", std::string("\x01x\x1f", 3), 120, std::string("\x01x\x1f", 3)},
                    // The information separators U+001C to U+001F and U+180E are not White_Space,
                    // though some libraries' isspace treats them so.
                    ClipCase{"KeepsSeparatorsThatAreNotWhiteSpace", "\x1c\u180ex\u180e\x1d", 120, "\x1c\u180ex\u180e\x1d"},
                    ClipCase{"ExactlyAtLimitAscii", repeat("a", 120), 120, repeat("a", 120)},
                    ClipCase{"OneOverLimitAscii", repeat("a", 121), 120, repeat("a", 119) + "\u2026"},
                    ClipCase{"ExactlyAtLimitTwoByte", repeat("\u00e9", 120), 120, repeat("\u00e9", 120)},
                    ClipCase{"OneOverLimitTwoByte", repeat("\u00e9", 121), 120, repeat("\u00e9", 119) + "\u2026"},
                    ClipCase{"ExactlyAtLimitEmoji", repeat("\U0001F600", 120), 120, repeat("\U0001F600", 120)},
                    ClipCase{"OneOverLimitEmoji", repeat("\U0001F600", 121), 120, repeat("\U0001F600", 119) + "\u2026"},
                    ClipCase{
                        "MixedWidthsOverLimit", repeat("a\u20ac\U0001F600", 50), 120, repeat("a\u20ac\U0001F600", 39) + "a\u20ac\u2026"},
                    ClipCase{"WhiteSpaceNotCounted", "  " + repeat("b", 120) + "\u3000\u3000", 120, repeat("b", 120)},
                    ClipCase{"BodyLimit", repeat("x", 401), 400, repeat("x", 399) + "\u2026"},
                    ClipCase{"LimitOne", "ab", 1, "\u2026"},
                    ClipCase{"LimitOneFits", "a", 1, "a"},
                    ClipCase{"LimitZero", "abc", 0, ""},
                    // Ill-formed UTF-8 reads as U+FFFD, one per maximal subpart, and counts as one
                    // character each.
                    ClipCase{"LoneContinuationByte", "a\x80z", 120, "a\ufffdz"},
                    ClipCase{"TruncatedSequence", "a\xe2\x82", 120, "a\ufffd"},
                    ClipCase{"OverlongSlash", "\xc0\xaf", 120, "\ufffd\ufffd"},
                    ClipCase{"EncodedSurrogate", "\xed\xa0\x80", 120, "\ufffd\ufffd\ufffd"},
                    ClipCase{"AboveUnicode", "\xf4\x90\x80\x80", 120, "\ufffd\ufffd\ufffd\ufffd"},
                    ClipCase{"InvalidCountsAsOneCharacter", repeat("\xff", 3), 2, "\ufffd\u2026"},
                    ClipCase{"CutNeverSplitsASequence", repeat("a", 119) + "\xe2\x82\xac\xe2\x82\xac", 120, repeat("a", 119) + "\u2026"},
                    ClipCase{"TruncatedSequenceAtCut", repeat("a", 120) + "\xf0\x9f\x98", 120, repeat("a", 119) + "\u2026"}),
    [](const testing::TestParamInfo<ClipCase>& case_info) { return std::string(case_info.param.name); });

// No value in gives no value out, not an empty string.
TEST(OptionalText, AbsentStaysAbsent) {
  EXPECT_EQ(optional_text(std::nullopt, 120), std::nullopt);
}

// Text that is blank once trimmed counts as not given, so a caller has one absent state to handle
// instead of two.
TEST(OptionalText, EmptyAfterTrimmingIsAbsent) {
  EXPECT_EQ(optional_text("", 120), std::nullopt);
  EXPECT_EQ(optional_text(" \u00a0\u3000\n", 120), std::nullopt);
}

TEST(OptionalText, PresentTextIsClipped) {
  EXPECT_EQ(optional_text("  Subtitle ", 120), std::optional<std::string>("Subtitle"));
  // A present value follows the same rule as clip_text: 121 characters become 119 and an ellipsis.
  const std::optional<std::string> owned = repeat("\u00e9", 121);
  EXPECT_EQ(optional_text(owned, 120), std::optional<std::string>(repeat("\u00e9", 119) + "\u2026"));
}

// The expected text includes the surrounding quotation marks. Where it is a raw string, its
// backslashes are the very characters js_string must write.
struct JsStringCase {
  const char* name;
  std::string input;
  std::string expected;
};

void PrintTo(const JsStringCase& test_case, std::ostream* out) {
  *out << test_case.name;
}

// A fixture of its own, because a parameterised suite is tied to one parameter type.
class JsString : public testing::TestWithParam<JsStringCase> {};

TEST_P(JsString, WritesAJsonStringLiteral) {
  EXPECT_EQ(js_string(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    JsString,
    testing::Values(JsStringCase{"Empty", "", R"("")"},
                    JsStringCase{"Plain", "https://noxa.example/tickets?x=1#y", R"("https://noxa.example/tickets?x=1#y")"},
                    JsStringCase{"QuotationMark", "say \"hi\"", R"("say \"hi\"")"},
                    JsStringCase{"ReverseSolidus", "a\\b\\\\", R"("a\\b\\\\")"},
                    JsStringCase{"SolidusUnchanged", "</script>", R"("</script>")"},
                    JsStringCase{"ApostropheUnchanged", "it's", R"("it's")"},
                    JsStringCase{"ShortEscapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
                    JsStringCase{"Nul", std::string("a\0b", 3), R"("a\u0000b")"},
                    JsStringCase{"OtherControlsLowerCaseHex", "\x01\x0b\x0e\x1a\x1f", R"("\u0001\u000b\u000e\u001a\u001f")"},
                    JsStringCase{"DeleteUnchanged", "\x7f", "\"\x7f\""},
                    JsStringCase{"SpaceUnchanged", " ", R"(" ")"},
                    JsStringCase{"NonAsciiUnchanged", "caf\u00e9 \u20ac \U0001F600 \u0085", "\"caf\u00e9 \u20ac \U0001F600 \u0085\""},
                    JsStringCase{"LineAndParagraphSeparatorsUnchanged", "\u2028\u2029", "\"\u2028\u2029\""},
                    JsStringCase{"IllFormedBecomesReplacement", "a\xff\xc3", "\"a\ufffd\ufffd\""},
                    JsStringCase{"TruncatedSequenceBeforeQuote", "\xe2\x82\"", "\"\ufffd\\\"\""},
                    JsStringCase{"EncodedSurrogate", "\xed\xb0\x80", "\"\ufffd\ufffd\ufffd\""}),
    [](const testing::TestParamInfo<JsStringCase>& case_info) { return std::string(case_info.param.name); });

// Each script is a function called at once with its arguments, so checking the tail shows that
// they arrive as escaped literals and cannot break out into code.
TEST(PageScripts, EmbedTheirArgumentsAsLiterals) {
  const std::string navigate = noxa::text::navigate_script("https://noxa.example/a\"b");
  // The page's own __navigate is tried first; the full page load through location.assign is the
  // fallback when that does not take the address.
  EXPECT_NE(navigate.find("d.__navigate(href)) return;"), std::string::npos);
  EXPECT_NE(navigate.find("window.location.assign(href);"), std::string::npos);
  EXPECT_TRUE(navigate.ends_with(R"(})("https://noxa.example/a\"b");)"));

  EXPECT_TRUE(noxa::text::theme_script("dark").ends_with(R"(})("dark");)"));
  EXPECT_TRUE(noxa::text::call_action_script("c\n1", "accept").ends_with(R"(})("c\n1", "accept");)"));
  EXPECT_EQ(noxa::text::WAKE_SCRIPT, "try { window.__NOXA_DESKTOP__ && window.__NOXA_DESKTOP__.__wake(); } catch (e) {}");
}

// A call id is cut to a byte length: whole characters only, and an ill-formed subpart is
// one unit too, so a cut never splits a sequence.
TEST(CutToBytes, KeepsWholeCharactersUpToTheLimit) {
  using noxa::text::cut_to_bytes;
  struct Case {
    std::string text;
    std::size_t limit;
    std::string kept;
  };
  // Unlike clip_text, nothing is trimmed, replaced or marked with an ellipsis. In the last row 85
  // euro signs take 255 bytes and the 86th would end at 258, past 256, so one byte of the limit
  // stays unused.
  for (const auto& each : std::vector<Case>{{"", 4, ""},
                                            {"abc", 4, "abc"},
                                            {"abcd", 4, "abcd"},
                                            {"abcde", 4, "abcd"},
                                            {"ab\u00e9", 3, "ab"},        // é would end at byte 4
                                            {"ab\u00e9", 4, "ab\u00e9"},  // ... and fits here
                                            {"a\U0001F600", 4, "a"},      // four bytes, never split
                                            {"a\U0001F600b", 5, "a\U0001F600"},
                                            {" a\n ", 3, " a\n"},            // nothing trimmed
                                            {"a\xe2\x82z", 2, "a"},          // a truncated sequence is one unit
                                            {"a\xe2\x82z", 3, "a\xe2\x82"},  // and is kept as it came
                                            {repeat("x", 300), 256, repeat("x", 256)},
                                            {repeat("\u20ac", 100), 256, repeat("\u20ac", 85)}}) {
    const std::string kept = cut_to_bytes(each.text, each.limit);
    EXPECT_EQ(kept, each.kept) << each.text.size() << " bytes cut to " << each.limit;
    // Checked apart from the expected text, so a mistaken row cannot hide a result over the limit.
    EXPECT_LE(kept.size(), each.limit);
  }
}

// What a page chose, in a log line: quoted so it cannot end the quotation or start a line,
// and cut to 120 characters so it cannot fill the log.
TEST(QuotedExcerpt, QuotesAndCutsAtOneHundredAndTwentyCharacters) {
  using noxa::text::quoted_excerpt;
  // The limit applies to the text before it is quoted and escaped: the two quotation marks are not
  // counted, and a newline counts as one character although it is written as two.
  EXPECT_EQ(quoted_excerpt("call-7"), "\"call-7\"");
  // The newline must come out as a backslash and an n, keeping the whole excerpt on one log line.
  EXPECT_EQ(quoted_excerpt("a\n[noxa-desktop] forged \"line\"\\"), R"("a\n[noxa-desktop] forged \"line\"\\")");
  EXPECT_EQ(quoted_excerpt("  padded\t"), R"("  padded\t")") << "white space is shown, not trimmed";
  EXPECT_EQ(quoted_excerpt(repeat("x", 120)), "\"" + repeat("x", 120) + "\"");
  EXPECT_EQ(quoted_excerpt(repeat("x", 121)), "\"" + repeat("x", 119) + "\u2026\"");
  EXPECT_EQ(quoted_excerpt(repeat("\u00e9", 1000000)), "\"" + repeat("\u00e9", 119) + "\u2026\"") << "counted in characters";
  // A control character before the cut is escaped; what comes after the cut is gone.
  EXPECT_EQ(quoted_excerpt(repeat("y", 118) + "\n" + repeat("z", 10)), "\"" + repeat("y", 118) + "\\n\u2026\"");
  // The bad byte is the 120th of 130 characters, so the ellipsis takes its place and no U+FFFD
  // appears.
  EXPECT_EQ(quoted_excerpt(repeat("y", 119) + "\xff" + repeat("z", 10)), "\"" + repeat("y", 119) + "\u2026\"");
  EXPECT_EQ(quoted_excerpt("bad\xff"), "\"bad\ufffd\"");
}

// Each ill-formed subpart counts as one character, as the decoder reads it (its own table
// is in tests/unit/utf8).
TEST(CountCharacters, CountsEachMaximalSubpartOnce) {
  // Two, three and four bytes: nine bytes but three characters.
  EXPECT_EQ(noxa::text::count_characters("\u00e9\u20ac\U0010FFFF"), 3u);
  // The literal is split because a hexadecimal escape takes every hex digit that follows, so an
  // "a" written directly after \x82 would join it.
  EXPECT_EQ(noxa::text::count_characters("\xe2\x82"
                                         "a"),
            2u);
  // After E0 a valid second byte starts at A0, so 80 cannot continue it and all three bytes stand
  // alone.
  EXPECT_EQ(noxa::text::count_characters("\xe0\x80\x80"), 3u);
  // C3 A9 is a complete "é"; the second A9 has no lead byte and counts by itself.
  EXPECT_EQ(noxa::text::count_characters("\xc3\xa9\xa9"), 2u);
  EXPECT_EQ(noxa::text::count_characters(""), 0u);
}

}  // namespace
