/*
 * Hands each finished log line to the platform's console writer for its stream.
 */
#include "core/diag.h"

#include "platform/console_output.h"

namespace veltra::diag {

void out_line(std::string_view line) {
  platform::write_stdout_line(line);
}
void err_line(std::string_view line) {
  platform::write_stderr_line(line);
}

}  // namespace veltra::diag
