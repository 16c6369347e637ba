#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/expected.h"

namespace veltra::platform {

/// A captured picture: 4 bytes per pixel, top row first, `stride` bytes per row.
/// The byte order of the pixels is given by `bgrx` (true: B,G,R,X as X11 and
/// GDI deliver them; false: R,G,B,A).
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
  bool bgrx = true;
  std::vector<uint8_t> pixels;
};

/// Copies a rectangle of the desktop. Created and used on one thread (the
/// frame-channel consumer thread); buffers are reused between calls.
class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;
  /// Captures the rectangle (desktop pixels) into `out`, reusing its buffer.
  /// A failure is temporary: the caller may try again later.
  virtual Status grab(int32_t left, int32_t top, uint32_t width, uint32_t height,
                      Picture& out) = 0;

  static std::unique_ptr<ScreenGrabber> Create();
};

}  // namespace veltra::platform
