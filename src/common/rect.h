#pragma once

#include <cstdint>

namespace veltra {

/// A rectangle of the desktop in physical pixels (the primary monitor's
/// top-left corner at 0,0; monitors left of or above it have negative values).
struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const Rect&) const = default;
};

}  // namespace veltra
