#include "core/url/text.hpp"

#include <array>
#include <cstdint>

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
  constexpr bool contains(char32_t c) const {
    if (c > 0x7E) return true;
    return c < 64 ? ((low >> c) & 1) != 0 : ((high >> (c - 64)) & 1) != 0;
  }
};

constexpr AsciiSet c0_control_set = AsciiSet{}.with_range(0x00, 0x1F);
constexpr AsciiSet fragment_set =
    c0_control_set.with(' ').with('"').with('<').with('>').with('`');
constexpr AsciiSet query_set = c0_control_set.with(' ').with('"').with('#').with('<').with('>');
constexpr AsciiSet special_query_set = query_set.with('\'');
constexpr AsciiSet path_set = query_set.with('?').with('^').with('`').with('{').with('}');
constexpr AsciiSet userinfo_set =
    path_set.with('/').with(':').with(';').with('=').with('@').with_range('[', '^').with('|');
constexpr AsciiSet component_set = userinfo_set.with_range('$', '&').with('+').with(',');

constexpr const AsciiSet& set_of(EncodeSet set) {
  switch (set) {
    case EncodeSet::c0_control: return c0_control_set;
    case EncodeSet::fragment: return fragment_set;
    case EncodeSet::query: return query_set;
    case EncodeSet::special_query: return special_query_set;
    case EncodeSet::path: return path_set;
    case EncodeSet::userinfo: return userinfo_set;
    case EncodeSet::component: return component_set;
  }
  return c0_control_set;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::u32string decode_utf8(std::string_view bytes) {
  // The decoder of the Encoding Standard: a sequence that cannot continue yields one
  // U+FFFD and the offending byte is read again as the start of the next sequence.
  std::u32string output;
  output.reserve(bytes.size());
  char32_t code_point = 0;
  int bytes_needed = 0;
  int bytes_seen = 0;
  unsigned lower_boundary = 0x80;
  unsigned upper_boundary = 0xBF;
  for (std::size_t index = 0; index < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[index]);
    if (bytes_needed == 0) {
      ++index;
      if (byte <= 0x7F) {
        output.push_back(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        bytes_needed = 1;
        code_point = byte & 0x1Fu;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower_boundary = 0xA0;
        if (byte == 0xED) upper_boundary = 0x9F;
        bytes_needed = 2;
        code_point = byte & 0xFu;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower_boundary = 0x90;
        if (byte == 0xF4) upper_boundary = 0x8F;
        bytes_needed = 3;
        code_point = byte & 0x7u;
      } else {
        output.push_back(0xFFFD);
      }
      continue;
    }
    if (byte < lower_boundary || byte > upper_boundary) {
      code_point = 0;
      bytes_needed = 0;
      bytes_seen = 0;
      lower_boundary = 0x80;
      upper_boundary = 0xBF;
      output.push_back(0xFFFD);
      continue;  // the byte is not consumed
    }
    ++index;
    lower_boundary = 0x80;
    upper_boundary = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3Fu);
    ++bytes_seen;
    if (bytes_seen == bytes_needed) {
      output.push_back(code_point);
      code_point = 0;
      bytes_needed = 0;
      bytes_seen = 0;
    }
  }
  if (bytes_needed != 0) output.push_back(0xFFFD);
  return output;
}

void append_utf8(char32_t code_point, std::string& output) {
  if (code_point < 0x80) {
    output.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    output.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    output.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    output.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    output.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    output.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    output.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    output.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    output.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    output.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

void percent_encode(char32_t code_point, EncodeSet set, std::string& output) {
  if (!set_of(set).contains(code_point)) {
    output.push_back(static_cast<char>(code_point));
    return;
  }
  static constexpr char hex[] = "0123456789ABCDEF";
  char bytes[4];
  std::size_t count = 0;
  if (code_point < 0x80) {
    bytes[count++] = static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    bytes[count++] = static_cast<char>(0xC0 | (code_point >> 6));
    bytes[count++] = static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    bytes[count++] = static_cast<char>(0xE0 | (code_point >> 12));
    bytes[count++] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    bytes[count++] = static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    bytes[count++] = static_cast<char>(0xF0 | (code_point >> 18));
    bytes[count++] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    bytes[count++] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    bytes[count++] = static_cast<char>(0x80 | (code_point & 0x3F));
  }
  for (std::size_t index = 0; index < count; ++index) {
    const auto value = static_cast<unsigned char>(bytes[index]);
    output.push_back('%');
    output.push_back(hex[value >> 4]);
    output.push_back(hex[value & 0xF]);
  }
}

std::string percent_decode(std::string_view text) {
  std::string output;
  output.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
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
