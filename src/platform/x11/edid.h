#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace veltra::platform::x11 {

/// The monitor name from an EDID block (the display descriptor of type 0xFC),
/// trimmed; empty when the block is not an EDID or names no monitor.
/// Characters outside printable ASCII are dropped.
std::string edid_monitor_name(std::span<const uint8_t> edid);

}  // namespace veltra::platform::x11
