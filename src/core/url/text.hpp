#pragma once

// Text helpers of the URL parser: UTF-8 decoding with replacement, and the percent-encode
// sets. Internal to noxa_url.

#include <string>
#include <string_view>

namespace noxa::url {

// The percent-encode sets, each a superset of the one before it except where noted.
enum class EncodeSet {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
  component,
};

// Decodes UTF-8, replacing every invalid sequence (its maximal subpart) with U+FFFD.
std::u32string decode_utf8(std::string_view bytes);

// Appends the UTF-8 form of one scalar value.
void append_utf8(char32_t code_point, std::string& output);

// Appends `code_point` to `output`, percent-encoding its UTF-8 bytes when it is in `set`.
void percent_encode(char32_t code_point, EncodeSet set, std::string& output);

// Replaces every "%" followed by two hex digits with the byte they name.
std::string percent_decode(std::string_view text);

}  // namespace noxa::url
