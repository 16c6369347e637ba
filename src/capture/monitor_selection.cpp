#include "capture/monitor_selection.h"

namespace veltra::capture {

CommandResult use_monitor_for_size(platform::MonitorSource&, CoordinateSpace&, uint32_t, uint32_t) {
  return CommandResult::failure("non ancora disponibile");
}

CommandResult use_monitor_at(platform::MonitorSource&, CoordinateSpace&, uint64_t) {
  return CommandResult::failure("non ancora disponibile");
}

}  // namespace veltra::capture
