#pragma once

// UTF-8 reading shared by the text helpers and the origin policy. Every text that reaches
// the shell from a page or the desktop is untrusted, so nothing here assumes valid UTF-8:
// an ill-formed sequence reads as U+FFFD, one replacement character for each maximal
// subpart, exactly as the WHATWG Encoding Standard's UTF-8 decoder (and so the URL parser
// and the web engine) reads it.

#include <cstddef>
#include <string>
#include <string_view>

namespace noxa::text {

inline constexpr char32_t REPLACEMENT_CHARACTER = U'\uFFFD';

// One Unicode scalar value read from UTF-8, and how many bytes it took (at least one).
struct DecodedCharacter {
  char32_t scalar;
  std::size_t length;
};

// Reads the character that starts at `position`, which must be inside `text`. An
// ill-formed sequence answers U+FFFD and the length of its maximal subpart, so a reader
// that advances by `length` never skips a well-formed character that follows.
DecodedCharacter decode_character(std::string_view text, std::size_t position);

// Appends the UTF-8 form of a scalar value; anything that is not one (a surrogate or a
// value above U+10FFFF) is written as U+FFFD.
void append_utf8(std::string& out, char32_t scalar);

// The text with each ill-formed sequence replaced by U+FFFD: always valid UTF-8, and the
// same bytes when the text already was.
std::string repair_utf8(std::string_view text);

// Whether the scalar value has the Unicode White_Space property.
bool is_white_space(char32_t scalar);

// The text without leading and trailing White_Space characters, as valid UTF-8.
std::string trim_white_space(std::string_view text);

// The number of scalar values in the text, each ill-formed subpart counting as one.
std::size_t count_characters(std::string_view text);

}  // namespace noxa::text
