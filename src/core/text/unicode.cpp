/*
 * Walks UTF-8 text by decoded length, so positions stay on character boundaries; trimming tests
 * each scalar with is_white_space, and counting takes one per decoding step.
 */
#include "core/text/unicode.hpp"

#include "support/utf8.hpp"

namespace noxa::text {

using utf8::decode_character;
using utf8::DecodedCharacter;

bool is_white_space(char32_t scalar) {
  switch (scalar) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+200B lies just past this range, so trimming keeps a zero-width space.
      return scalar >= 0x2000 && scalar <= 0x200A;
  }
}

std::string trim_white_space(std::string_view text) {
  const std::string repaired = utf8::repair(text);
  const std::string_view valid = repaired;
  // Starting at the size marks that no kept character has been seen: " a b " ends with begin 1 and
  // end 4, giving "a b", while blank text leaves begin at the size and end at 0.
  std::size_t begin = valid.size();
  std::size_t end = 0;
  std::size_t position = 0;
  while (position < valid.size()) {
    const DecodedCharacter character = decode_character(valid, position);
    if (!is_white_space(character.scalar)) {
      if (begin == valid.size()) begin = position;
      end = position + character.length;
    }
    position += character.length;
  }
  if (begin >= end) return {};
  return std::string(valid.substr(begin, end - begin));
}

std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t position = 0; position < text.size(); ++count) {
    position += decode_character(text, position).length;
  }
  return count;
}

}  // namespace noxa::text
