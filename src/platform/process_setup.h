#pragma once

namespace veltra::platform {

/// Prepares the process before anything else runs; the first call in main.
/// On Windows: per-monitor DPI awareness (so display modes, system metrics and
/// absolute input coordinates count physical pixels), and standard output and
/// error bound to the handles the process was started with, in binary mode, so
/// the diagnostic lines of this windowed program reach a redirected output
/// byte for byte. Nothing to do on Linux.
void prepare_process();

}  // namespace veltra::platform
