#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/host_state.h"
#include "host/services.h"

namespace veltra {

/// The setup step, run once on the UI thread after the window exists and
/// before any command: injection queue and worker, the local-input watcher that
/// pauses remote input while the user at the machine is busy, then the frame token and
/// the frame-channel server, which admits consumers from `page_origins` only.
/// Fatal failures end the process.
void run_setup(HostState& state, Services& services, std::vector<std::string> page_origins);

/// 64 lowercase hexadecimal digits from the system CSPRNG, or nothing when the
/// source fails.
std::optional<std::string> make_frame_token();

}  // namespace veltra
