#pragma once

#include <cstdint>
#include <string>

namespace veltra::capture {

inline constexpr uint32_t kMaxPictureWidth = 2560;
inline constexpr int kAnnouncedFps = 12;

struct FrameSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const FrameSize&) const = default;
};

/// The size of the picture sent for a w x h capture: the target width is
/// `capture_width` (0: the largest picture width, which also caps it); a capture no wider than the
/// target keeps its size, a wider one is reduced to the target width with the
/// height scaled in proportion, rounded down and at least 1. Never enlarged.
FrameSize picture_size(uint32_t captured_width, uint32_t captured_height, uint32_t capture_width);

/// The `meta` text message announcing pictures of this size:
/// {"type":"meta","w":W,"h":H,"fps":12}.
std::string meta_message(FrameSize size);

}  // namespace veltra::capture
