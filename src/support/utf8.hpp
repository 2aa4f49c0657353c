#pragma once

// The one UTF-8 reader and writer of the whole program. Every text that reaches the shell
// from a page or the desktop is untrusted, so nothing here assumes valid UTF-8: an
// ill-formed sequence reads as U+FFFD, one replacement character for each maximal subpart,
// exactly as the WHATWG Encoding Standard's UTF-8 decoder (and so the URL parser and the
// web engine) reads it. Held to C++20 like the URL parser, which uses it too.

#include <cstddef>
#include <string>
#include <string_view>

namespace noxa::utf8 {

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

// The whole text as scalar values, each ill-formed subpart read as U+FFFD.
std::u32string decode(std::string_view text);

// Writes the UTF-8 form of a scalar value into `bytes` and answers how many it took (one
// to four); anything that is not a scalar value (a surrogate or a value above U+10FFFF)
// is written as U+FFFD.
std::size_t encode(char32_t scalar, char (&bytes)[4]);

// Appends the UTF-8 form of a scalar value, as `encode` writes it.
void append(std::string& out, char32_t scalar);

// The text with each ill-formed sequence replaced by U+FFFD: always valid UTF-8, and the
// same bytes when the text already was.
std::string repair(std::string_view text);

// Whether the text is well-formed UTF-8.
bool is_valid(std::string_view text);

}  // namespace noxa::utf8
