#pragma once

#include <optional>
#include <string>

namespace veltra::platform {

/// Whether the desktop's display server still takes connections: nothing when
/// it does, otherwise a description of what is missing. Any thread.
std::optional<std::string> display_unreachable();

}  // namespace veltra::platform
