#pragma once

namespace veltra::platform {

/// Prepares the process before anything else runs; the first call in main.
/// On Windows: per-monitor DPI awareness, so display modes, system metrics and
/// absolute input coordinates count physical pixels. Nothing to do on Linux.
void prepare_process();

}  // namespace veltra::platform
