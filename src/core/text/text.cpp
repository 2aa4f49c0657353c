#include "core/text/text.hpp"

#include "core/text/unicode.hpp"
#include "support/utf8.hpp"

namespace noxa::text {

std::string clip_text(std::string_view text, std::size_t limit) {
  std::string trimmed = trim_white_space(text);
  if (limit == 0) return {};
  // Find where the character that would be the limit-th one begins; if the text ends
  // before it, nothing is cut. The trimmed text is valid UTF-8, so every boundary found
  // here is a character boundary.
  std::size_t kept_bytes = 0;
  std::size_t characters = 0;
  std::size_t position = 0;
  while (position < trimmed.size()) {
    if (characters == limit - 1) kept_bytes = position;
    if (characters == limit) {
      trimmed.resize(kept_bytes);
      trimmed += "\u2026";
      return trimmed;
    }
    position += utf8::decode_character(trimmed, position).length;
    ++characters;
  }
  return trimmed;
}

std::optional<std::string> optional_text(std::optional<std::string_view> value, std::size_t limit) {
  if (!value) return std::nullopt;
  std::string clipped = clip_text(*value, limit);
  if (clipped.empty()) return std::nullopt;
  return clipped;
}

std::string js_string(std::string_view text) {
  static constexpr char hex_digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t position = 0;
  while (position < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[position]);
    if (byte >= 0x80) {
      const utf8::DecodedCharacter character = utf8::decode_character(text, position);
      if (character.scalar == utf8::REPLACEMENT_CHARACTER) {
        utf8::append(out, utf8::REPLACEMENT_CHARACTER);
      } else {
        out.append(text.substr(position, character.length));
      }
      position += character.length;
      continue;
    }
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(hex_digits[byte >> 4]);
          out.push_back(hex_digits[byte & 0x0F]);
        } else {
          out.push_back(static_cast<char>(byte));
        }
    }
    ++position;
  }
  out.push_back('"');
  return out;
}

// A JSON string literal already escapes exactly what a quoted value in a message needs.
std::string quoted(std::string_view text) {
  return js_string(text);
}

std::string cut_to_bytes(std::string_view text, std::size_t max_bytes) {
  std::size_t kept = 0;
  while (kept < text.size()) {
    const std::size_t length = utf8::decode_character(text, kept).length;
    if (kept + length > max_bytes) break;
    kept += length;
  }
  return std::string(text.substr(0, kept));
}

std::string quoted_excerpt(std::string_view text) {
  // Counted as clip_text counts, without trimming: a text of at most the limit is whole.
  std::size_t position = 0;
  std::size_t characters = 0;
  std::size_t last_kept_end = 0;
  while (position < text.size()) {
    // A character beyond the limit: the first limit - 1 characters and the ellipsis.
    if (characters == LOGGED_TEXT_LIMIT) return quoted(std::string(text.substr(0, last_kept_end)) + "\u2026");
    position += utf8::decode_character(text, position).length;
    ++characters;
    if (characters == LOGGED_TEXT_LIMIT - 1) last_kept_end = position;
  }
  return quoted(text);
}

}  // namespace noxa::text
