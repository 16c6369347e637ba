#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/file_bytes_channel.h"
#include "core/host_state.h"
#include "host/services.h"

namespace veltra {

/// The setup step, run once on the UI thread after the window exists and
/// before any command: injection queue and worker, the local-input watcher that
/// pauses remote input while the user at the machine is busy, then the frame token and
/// the frame-channel server, which admits consumers from `page_origins` only,
/// and the control bar, whose button calls `tell_page` with the event for the
/// page (on the bar's thread) after it took control back or ended the session. Fatal failures end
/// the process; without the bar the host goes on after "[input] barra del controllo non
/// disponibile: ...".
void run_setup(HostState& state, Services& services, std::vector<std::string> page_origins,
               std::function<void(const char* evento)> tell_page = {});

/// Where the frame server puts the bytes of a file-bytes connection: into the
/// reception of `files` that was open when the connection was made.
capture::FileBytesTarget file_bytes_target(trasferimento::IncomingFileStore& files);

/// 64 lowercase hexadecimal digits from the system CSPRNG, or nothing when the
/// source fails.
std::optional<std::string> make_frame_token();

}  // namespace veltra
