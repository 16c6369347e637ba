/*
 * Turns the text of the refresh setting into a period, giving the same message for every kind of
 * refusal.
 */
#include "capture/refresh_setting.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>

namespace veltra::capture {

Expected<std::chrono::milliseconds> parse_refresh_setting(std::string_view text) {
  const auto refused = [&] {
    return Expected<std::chrono::milliseconds>::failure(
        fmt::format("\"{}\" non valido: 0 oppure da {} a {} millisecondi", text,
                    kShortestRefresh.count(), kLongestRefresh.count()));
  };
  uint32_t ms = 0;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, ms);
  // from_chars takes no sign or leading space for an unsigned type, reports overflow in `ec`, and
  // stops early on "250ms", leaving `stop` short of `end`.
  if (text.empty() || ec != std::errc{} || stop != end) return refused();
  const std::chrono::milliseconds period{ms};
  if (ms != 0 && (period < kShortestRefresh || period > kLongestRefresh)) return refused();
  return period;
}

}  // namespace veltra::capture
