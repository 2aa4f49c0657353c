/*
 * Converts between UTF-8 bytes and scalar values, keeping no state between calls. The three
 * whole-text functions walk alike: apart from decode's ASCII shortcut, decode_character reads at
 * the current position and they advance by the length it returns, never zero, so the loops end.
 * Writing goes through encode, which append skips for ASCII.
 */
#include "support/utf8.hpp"

namespace noxa::utf8 {

DecodedCharacter decode_character(std::string_view text, std::size_t position) {
  const auto byte_at = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
  const unsigned char lead = byte_at(position);
  if (lead < 0x80) return {lead, 1};

  // The ranges below are the Standard's: they exclude overlong forms, surrogates and
  // values above U+10FFFF already at the second byte, so the error is found as early as
  // the maximal-subpart rule demands.
  std::size_t needed = 0;
  // These bounds hold for the second byte only; the loop widens them back to 80..BF for later
  // ones.
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  char32_t scalar = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    scalar = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    // E0 9F BF would spell U+07FF, which fits in two bytes, so E0 must be followed by at least A0.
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
    // A stray continuation byte (80..BF), C0, C1 or F5..FF cannot start a character.
    return {REPLACEMENT_CHARACTER, 1};
  }

  std::size_t length = 1;
  for (std::size_t seen = 0; seen < needed; ++seen) {
    if (position + length >= text.size()) return {REPLACEMENT_CHARACTER, length};
    const unsigned char continuation = byte_at(position + length);
    // The offending byte is not counted: E2 82 41 answers length 2, and 41 is then read as its own
    // character.
    if (continuation < lower || continuation > upper) return {REPLACEMENT_CHARACTER, length};
    lower = 0x80;
    upper = 0xBF;
    // For E2 82 AC the value grows from 2 to 0x82 to 0x20AC.
    scalar = (scalar << 6) | (continuation & 0x3Fu);
    ++length;
  }
  return {scalar, length};
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t position = 0;
  while (position < text.size()) {
    const auto byte = static_cast<unsigned char>(text[position]);
    if (byte < 0x80) {  // most addresses are ASCII: no call for them
      out.push_back(byte);
      ++position;
      continue;
    }
    const DecodedCharacter character = decode_character(text, position);
    out.push_back(character.scalar);
    position += character.length;
  }
  return out;
}

std::size_t encode(char32_t scalar, char (&bytes)[4]) {
  // Done before the length is chosen, so the replacement takes the three-byte branch.
  if ((scalar >= 0xD800 && scalar <= 0xDFFF) || scalar > 0x10FFFF) scalar = REPLACEMENT_CHARACTER;
  const auto byte = [](char32_t value) { return static_cast<char>(static_cast<unsigned char>(value)); };
  if (scalar < 0x80) {
    bytes[0] = byte(scalar);
    return 1;
  }
  if (scalar < 0x800) {
    bytes[0] = byte(0xC0 | (scalar >> 6));
    bytes[1] = byte(0x80 | (scalar & 0x3F));
    return 2;
  }
  if (scalar < 0x10000) {
    bytes[0] = byte(0xE0 | (scalar >> 12));
    bytes[1] = byte(0x80 | ((scalar >> 6) & 0x3F));
    bytes[2] = byte(0x80 | (scalar & 0x3F));
    return 3;
  }
  bytes[0] = byte(0xF0 | (scalar >> 18));
  bytes[1] = byte(0x80 | ((scalar >> 12) & 0x3F));
  bytes[2] = byte(0x80 | ((scalar >> 6) & 0x3F));
  bytes[3] = byte(0x80 | (scalar & 0x3F));
  return 4;
}

void append(std::string& out, char32_t scalar) {
  if (scalar < 0x80) {
    out.push_back(static_cast<char>(scalar));
    return;
  }
  char bytes[4];
  // The argument is evaluated before the string's append runs, so the bytes are filled in by the
  // time they are copied.
  out.append(bytes, encode(scalar, bytes));
}

std::string repair(std::string_view text) {
  std::string out;
  // Only a first guess: a lone bad byte grows to three.
  out.reserve(text.size());
  std::size_t position = 0;
  while (position < text.size()) {
    const DecodedCharacter character = decode_character(text, position);
    // A genuine U+FFFD also lands here and comes out as the same three bytes.
    if (character.scalar == REPLACEMENT_CHARACTER) {
      append(out, character.scalar);
    } else {
      out.append(text.substr(position, character.length));
    }
    position += character.length;
  }
  return out;
}

bool is_valid(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size()) {
    const DecodedCharacter character = decode_character(text, position);
    // A U+FFFD may stand in the text itself; anything else read as one was ill-formed.
    if (character.scalar == REPLACEMENT_CHARACTER && text.substr(position, character.length) != "\xEF\xBF\xBD") {
      return false;
    }
    position += character.length;
  }
  return true;
}

}  // namespace noxa::utf8
