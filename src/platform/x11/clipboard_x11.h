#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "platform/clipboard.h"

namespace veltra::platform::x11 {

/// Tuning of the X11 clipboard (the CLIPBOARD selection).
struct ClipboardX11Options {
  /// Longest wait for another program's answer, per step of a transfer.
  std::chrono::milliseconds timeout{1000};
  /// Texts longer than this are served in pieces of this size (the INCR
  /// protocol). 0: the largest piece the display accepts in one request, at
  /// most 256 KiB.
  size_t incr_chunk = 0;
};

/// The X11 clipboard. Connects to the display in DISPLAY on first use; a
/// written text is served by a thread of its own, with its own connection,
/// until another program takes the selection or the object is destroyed.
std::unique_ptr<Clipboard> create_clipboard(ClipboardX11Options options = {});

}  // namespace veltra::platform::x11
