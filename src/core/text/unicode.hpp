#pragma once

// Unicode properties of the shown texts: white space, trimming and counting. The text is read
// through the one UTF-8 reader (support/utf8.hpp), so nothing here assumes valid UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace noxa::text {

// Whether the scalar value has the Unicode White_Space property.
bool is_white_space(char32_t scalar);

// The text without leading and trailing White_Space characters, as valid UTF-8.
std::string trim_white_space(std::string_view text);

// The number of scalar values in the text, each ill-formed subpart counting as one.
std::size_t count_characters(std::string_view text);

}  // namespace noxa::text
