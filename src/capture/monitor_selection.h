#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/command_result.h"
#include "core/host_state.h"
#include "platform/monitors.h"

namespace veltra::capture {

/// A `MonitorDescription`: {x, y, width, height, name, primary, matched}, in that order.
nlohmann::ordered_json describe_monitor(const platform::MonitorInfo& monitor, bool matched);

/// `use_monitor_for_size`: the selection answer {scelto, candidati, tutti}.
/// A single exact size match becomes the coordinate space. UI thread.
CommandResult use_monitor_for_size(platform::MonitorSource& monitors, CoordinateSpace& space,
                                   uint32_t width, uint32_t height);
/// `use_monitor_at`: the chosen description, or "indice monitor {i} fuori dall'elenco".
/// The chosen monitor becomes the coordinate space. UI thread.
CommandResult use_monitor_at(platform::MonitorSource& monitors, CoordinateSpace& space,
                             uint64_t index);

}  // namespace veltra::capture
