/*
 * Fits a captured size under a width limit, never enlarging it, and formats the message announcing
 * the result.
 */
#include "capture/frame_size.h"

#include <fmt/format.h>

namespace veltra::capture {

FrameSize picture_size(uint32_t captured_width, uint32_t captured_height, uint32_t capture_width) {
  const uint32_t target =
      capture_width == 0 || capture_width > kMaxPictureWidth ? kMaxPictureWidth : capture_width;
  if (captured_width <= target) return {captured_width, captured_height};
  // 64 bits keep the product from overflowing; division rounds down: 1366x768 with target 1280
  // gives 719.
  const uint64_t height = uint64_t{captured_height} * target / captured_width;
  return {target, height == 0 ? 1 : static_cast<uint32_t>(height)};
}

std::string meta_message(FrameSize size) {
  return fmt::format(R"({{"type":"meta","w":{},"h":{},"fps":{}}})", size.width, size.height,
                     kAnnouncedFps);
}

}  // namespace veltra::capture
