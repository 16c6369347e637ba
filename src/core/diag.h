#pragma once

#include <string_view>

#include <fmt/format.h>

namespace veltra::diag {

/// Writes `line` and a line break to standard output with a single write, so
/// lines from different threads never interleave. Used for state changes and progress.
void out_line(std::string_view line);
/// Same for standard error: failures and dropped work.
void err_line(std::string_view line);

template <class... Args>
void out(fmt::format_string<Args...> f, Args&&... args) {
  out_line(fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void err(fmt::format_string<Args...> f, Args&&... args) {
  err_line(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace veltra::diag
