#pragma once

#include <cstdint>

#include "host/command_result.h"
#include "host/host_state.h"
#include "platform/monitors.h"

namespace veltra::capture {

/// `use_monitor_for_size`: the selection answer {scelto, candidati, tutti}.
CommandResult use_monitor_for_size(platform::MonitorSource& monitors, CoordinateSpace& space,
                                   uint32_t width, uint32_t height);
/// `use_monitor_at`: the chosen description, or "indice monitor {i} fuori dall'elenco".
CommandResult use_monitor_at(platform::MonitorSource& monitors, CoordinateSpace& space,
                             uint64_t index);

}  // namespace veltra::capture
