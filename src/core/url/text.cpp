/*
 * Percent-encoding and percent-decoding for the URL parser. Each encode set is a bitmap built at
 * compile time, most of them by widening a smaller one, and `percent_encode` asks the chosen
 * bitmap whether a code point is copied as it stands or written as the "%XX" form of its UTF-8
 * bytes. `percent_decode` works on bytes alone and consults no set.
 */
#include "core/url/text.hpp"

#include <array>
#include <cstdint>

#include "support/utf8.hpp"

namespace noxa::url {

namespace {

// One bit per ASCII code point; code points above U+007E are in every set.
struct AsciiSet {
  std::uint64_t low = 0;
  std::uint64_t high = 0;

  constexpr AsciiSet with(char32_t c) const {
    AsciiSet copy = *this;
    if (c < 64) {
      copy.low |= std::uint64_t{1} << c;
    } else {
      copy.high |= std::uint64_t{1} << (c - 64);
    }
    return copy;
  }
  constexpr AsciiSet with_range(char32_t first, char32_t last) const {
    AsciiSet copy = *this;
    for (char32_t c = first; c <= last; ++c) copy = copy.with(c);
    return copy;
  }
  // The early answer for everything above 0x7E also keeps the second shift in range: 0x7E - 64 is
  // 62.
  constexpr bool contains(char32_t c) const {
    if (c > 0x7E) return true;
    return c < 64 ? ((low >> c) & 1) != 0 : ((high >> (c - 64)) & 1) != 0;
  }
};

constexpr AsciiSet C0_CONTROL_SET = AsciiSet{}.with_range(0x00, 0x1F);
constexpr AsciiSet FRAGMENT_SET = C0_CONTROL_SET.with(' ').with('"').with('<').with('>').with('`');
constexpr AsciiSet QUERY_SET = C0_CONTROL_SET.with(' ').with('"').with('#').with('<').with('>');
constexpr AsciiSet SPECIAL_QUERY_SET = QUERY_SET.with('\'');
constexpr AsciiSet PATH_SET = QUERY_SET.with('?').with('^').with('`').with('{').with('}');
constexpr AsciiSet USERINFO_SET = PATH_SET.with('/').with(':').with(';').with('=').with('@').with_range('[', '^').with('|');
// The range '$' to '&' takes in '%', so this is the only set that encodes a percent sign. Under
// the others an escape already in the text, such as "%41", passes through unchanged.
constexpr AsciiSet COMPONENT_SET = USERINFO_SET.with_range('$', '&').with('+').with(',');

constexpr const AsciiSet& set_of(EncodeSet set) {
  switch (set) {
    case EncodeSet::c0_control:
      return C0_CONTROL_SET;
    case EncodeSet::fragment:
      return FRAGMENT_SET;
    case EncodeSet::query:
      return QUERY_SET;
    case EncodeSet::special_query:
      return SPECIAL_QUERY_SET;
    case EncodeSet::path:
      return PATH_SET;
    case EncodeSet::userinfo:
      return USERINFO_SET;
    case EncodeSet::component:
      return COMPONENT_SET;
  }
  return C0_CONTROL_SET;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void percent_encode(char32_t code_point, EncodeSet set, std::string& output) {
  if (!set_of(set).contains(code_point)) {
    output.push_back(static_cast<char>(code_point));
    return;
  }
  // U+00E9 has the UTF-8 bytes C3 A9 and is written as "%C3%A9".
  static constexpr char hex[] = "0123456789ABCDEF";
  char bytes[4];
  const std::size_t count = utf8::encode(code_point, bytes);
  for (std::size_t index = 0; index < count; ++index) {
    const auto value = static_cast<unsigned char>(bytes[index]);
    output.push_back('%');
    output.push_back(hex[value >> 4]);
    output.push_back(hex[value & 0xF]);
  }
}

// One pass, never repeated: "%2541" becomes "%41" and stops there. The bytes produced need not be
// valid UTF-8.
std::string percent_decode(std::string_view text) {
  std::string output;
  output.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
    // Both digits must lie inside the text, so a cut-off "%4" at the end is copied literally, as
    // "%zz" is.
    if (text[index] == '%' && index + 2 < text.size()) {
      const int high = hex_value(text[index + 1]);
      const int low = hex_value(text[index + 2]);
      if (high >= 0 && low >= 0) {
        output.push_back(static_cast<char>(high * 16 + low));
        index += 2;
        continue;
      }
    }
    output.push_back(text[index]);
  }
  return output;
}

}  // namespace noxa::url
