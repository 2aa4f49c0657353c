#pragma once

#include <expected>
#include <string>

namespace noxa {

// Expected failures are values: an operation answers its value or the error text the
// user or the page will read. Exceptions are kept for construction that cannot go on.
template <typename Value>
using Result = std::expected<Value, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> failure(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace noxa
