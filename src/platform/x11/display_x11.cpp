/*
 * Tries a connection to the X display and returns nothing on success, else a message naming
 * DISPLAY, blank when unset.
 */
#include <cstdlib>

#include "platform/display.h"
#include "platform/x11/xcb_handles.h"

namespace veltra::platform {

std::optional<std::string> display_unreachable() {
  Expected<x11::Display> display = x11::connect_display();
  if (display) return std::nullopt;
  const char* name = std::getenv("DISPLAY");
  return "display " + std::string(name != nullptr ? name : "") + ": " + display.error();
}

}  // namespace veltra::platform
