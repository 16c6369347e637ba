#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/expected.h"

namespace veltra::platform {

/// Byte order of a 4-byte pixel in memory.
enum class PixelOrder {
  kBgrx,  // B,G,R,X: what X11 ZPixmaps (little-endian) and 32-bit GDI DIBs hold
  kRgbx,  // R,G,B,X
};

/// A rectangle of the desktop, in physical desktop pixels (primary monitor at 0,0).
struct DesktopRect {
  int32_t left = 0;
  int32_t top = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

/// A picture that somebody else owns: 4 bytes per pixel, top row first,
/// `stride` bytes from one row to the next.
struct PictureView {
  const uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  size_t stride = 0;
  PixelOrder order = PixelOrder::kBgrx;
};

/// Copies a rectangle of the desktop, without the mouse pointer. Created and
/// used on one thread (the frame-channel consumer thread). The grabber owns the
/// pixel memory and reuses it from one grab to the next.
class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;
  /// Copies `rect`. The returned view stays valid until the next grab() or the
  /// grabber's destruction. A failure (display unreachable, rectangle outside
  /// the desktop, read-out failed) is temporary: the caller may try again later.
  virtual Expected<PictureView> grab(const DesktopRect& rect) = 0;

  /// The implementation for this platform. Never null: a failure to reach the
  /// display shows up as an error of grab().
  static std::unique_ptr<ScreenGrabber> Create();
};

}  // namespace veltra::platform
