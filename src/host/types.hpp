#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace noxa::host {

struct Colour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
  friend bool operator==(const Colour&, const Colour&) = default;
};

enum class Theme { light, dark };

enum class AttentionKind { critical, informational, none };

// Logical points (device-independent pixels).
struct Size {
  double width = 0;
  double height = 0;
};

struct Position {
  double x = 0;
  double y = 0;
};

// The primary display: its frame in physical pixels and its scale factor.
struct DisplayGeometry {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale = 1;
};

}  // namespace noxa::host
