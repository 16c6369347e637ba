#pragma once

namespace veltra::shell {

/// A rectangle in the browser's logical (device-independent) pixels.
struct WindowBounds {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

/// The window's first bounds: the wanted inner size plus the window's own
/// frame (outer minus inner size), centred on the work area of the screen it
/// opened on (the screen less task bars and docks) and never larger than that
/// work area. On a small or strongly scaled screen (1366 × 768 at 150 %: 910 ×
/// 512 logical pixels) the window shrinks to fit and the page scrolls, rather
/// than hanging below the screen's edge with its buttons out of reach.
WindowBounds initial_window_bounds(int inner_width, int inner_height, int frame_width,
                                   int frame_height, const WindowBounds& work_area);

}  // namespace veltra::shell
