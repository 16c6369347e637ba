#include "platform/display.h"

namespace veltra::platform {

// The Windows desktop lives as long as the session that runs the host: there
// is no display connection that could go away under a running program.
std::optional<std::string> display_unreachable() {
  return std::nullopt;
}

}  // namespace veltra::platform
