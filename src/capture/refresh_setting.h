#pragma once

#include <chrono>
#include <string_view>

#include "common/expected.h"

namespace veltra::capture {

/// The environment variable that sets how often an unchanged screen is sent
/// again, in milliseconds.
inline constexpr const char* kRefreshVariable = "VELTRA_CAPTURE_REFRESH_MS";
inline constexpr std::chrono::milliseconds kShortestRefresh{100};
inline constexpr std::chrono::milliseconds kLongestRefresh{60000};

/// Reads the setting's text: decimal digits only, 0 (every picture is sent,
/// changed or not) or kShortestRefresh to kLongestRefresh. Anything else is an
/// error that says what is accepted.
Expected<std::chrono::milliseconds> parse_refresh_setting(std::string_view text);

}  // namespace veltra::capture
