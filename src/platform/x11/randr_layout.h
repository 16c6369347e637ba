#pragma once

#include <xcb/randr.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/expected.h"
#include "platform/x11/xcb_handles.h"

namespace veltra::platform::x11 {

/// One RandR monitor, in root-window coordinates.
struct RandrMonitor {
  xcb_atom_t name = XCB_ATOM_NONE;  // the monitor's identity; NONE without RandR 1.5
  int32_t root_x = 0;
  int32_t root_y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool primary = false;
  xcb_randr_output_t first_output = XCB_NONE;
};

/// The monitors of the screen in the server's order, and the root position of
/// the primary monitor: desktop coordinates are root coordinates minus that
/// origin, so the primary monitor sits at (0,0) as on other systems.
struct DesktopLayout {
  std::vector<RandrMonitor> monitors;
  int32_t origin_x = 0;
  int32_t origin_y = 0;
};

/// Reads the active monitors (RRGetMonitors). Without RandR 1.5 the whole
/// screen is one primary monitor. Error text when the query fails.
Expected<DesktopLayout> read_layout(const Display& display);
/// The same on a connection of the caller's and its screen.
Expected<DesktopLayout> read_layout(xcb_connection_t* c, const xcb_screen_t& screen);

/// The EDID monitor name of an output: empty when the output has no EDID or
/// the EDID names no monitor; nothing when the property cannot be read.
std::optional<std::string> read_edid_name(const Display& display, xcb_randr_output_t output);

}  // namespace veltra::platform::x11
