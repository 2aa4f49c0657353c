#include "core/text/unicode.hpp"

namespace noxa::text {

DecodedCharacter decode_character(std::string_view text, std::size_t position) {
  const auto byte_at = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
  const unsigned char lead = byte_at(position);
  if (lead < 0x80) return {lead, 1};

  // The ranges below are the Standard's: they exclude overlong forms, surrogates and
  // values above U+10FFFF already at the second byte, so the error is found as early as
  // the maximal-subpart rule demands.
  std::size_t needed = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  char32_t scalar = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    scalar = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
    needed = 2;
    scalar = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
    needed = 3;
    scalar = lead & 0x07u;
  } else {
    return {REPLACEMENT_CHARACTER, 1};
  }

  std::size_t length = 1;
  for (std::size_t seen = 0; seen < needed; ++seen) {
    if (position + length >= text.size()) return {REPLACEMENT_CHARACTER, length};
    const unsigned char continuation = byte_at(position + length);
    if (continuation < lower || continuation > upper) return {REPLACEMENT_CHARACTER, length};
    lower = 0x80;
    upper = 0xBF;
    scalar = (scalar << 6) | (continuation & 0x3Fu);
    ++length;
  }
  return {scalar, length};
}

void append_utf8(std::string& out, char32_t scalar) {
  if ((scalar >= 0xD800 && scalar <= 0xDFFF) || scalar > 0x10FFFF) scalar = REPLACEMENT_CHARACTER;
  const auto put = [&](char32_t value) { out.push_back(static_cast<char>(static_cast<unsigned char>(value))); };
  if (scalar < 0x80) {
    put(scalar);
  } else if (scalar < 0x800) {
    put(0xC0 | (scalar >> 6));
    put(0x80 | (scalar & 0x3F));
  } else if (scalar < 0x10000) {
    put(0xE0 | (scalar >> 12));
    put(0x80 | ((scalar >> 6) & 0x3F));
    put(0x80 | (scalar & 0x3F));
  } else {
    put(0xF0 | (scalar >> 18));
    put(0x80 | ((scalar >> 12) & 0x3F));
    put(0x80 | ((scalar >> 6) & 0x3F));
    put(0x80 | (scalar & 0x3F));
  }
}

std::string repair_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t position = 0;
  while (position < text.size()) {
    const DecodedCharacter character = decode_character(text, position);
    if (character.scalar == REPLACEMENT_CHARACTER) {
      append_utf8(out, character.scalar);
    } else {
      out.append(text.substr(position, character.length));
    }
    position += character.length;
  }
  return out;
}

bool is_white_space(char32_t scalar) {
  switch (scalar) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return scalar >= 0x2000 && scalar <= 0x200A;
  }
}

std::string trim_white_space(std::string_view text) {
  const std::string repaired = repair_utf8(text);
  const std::string_view valid = repaired;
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
