#pragma once

#include <string_view>

namespace veltra::platform {

/// Writes `line` and a line break to the process's standard output in a single
/// write, so that lines from different threads never interleave (a write cut
/// short by a nearly full pipe is finished). A stream that cannot be written
/// loses the line silently. Any thread.
void write_stdout_line(std::string_view line);
/// Same for standard error.
void write_stderr_line(std::string_view line);

}  // namespace veltra::platform
