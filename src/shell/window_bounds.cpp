#include "shell/window_bounds.h"

#include <algorithm>

namespace veltra::shell {

WindowBounds initial_window_bounds(int inner_width, int inner_height, int frame_width,
                                   int frame_height, const WindowBounds& work) {
  WindowBounds b;
  b.width = inner_width + std::max(0, frame_width);
  b.height = inner_height + std::max(0, frame_height);
  // A work area the browser could not tell (zero or less) limits nothing.
  if (work.width > 0) b.width = std::min(b.width, work.width);
  if (work.height > 0) b.height = std::min(b.height, work.height);
  b.left = work.left + std::max(0, (work.width - b.width) / 2);
  b.top = work.top + std::max(0, (work.height - b.height) / 2);
  return b;
}

}  // namespace veltra::shell
