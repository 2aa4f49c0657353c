#pragma once

// Text helpers of the URL parser: the percent-encode sets. UTF-8 is read and written by
// the program's one reader and writer (support/utf8.hpp). Internal to noxa_url.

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

// Appends `code_point` to `output`, percent-encoding its UTF-8 bytes when it is in `set`.
void percent_encode(char32_t code_point, EncodeSet set, std::string& output);

// Replaces every "%" followed by two hex digits with the byte they name.
std::string percent_decode(std::string_view text);

}  // namespace noxa::url
