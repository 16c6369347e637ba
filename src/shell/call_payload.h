#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace veltra::shell {

/// Deepest nesting of arrays and objects accepted in a command's arguments.
/// Every command's arguments fit in a handful of levels; the bound keeps any
/// later copy, walk or dump of the value far from the stack's limit.
inline constexpr int kMaxArgumentDepth = 64;
/// Bound for the DevTools messages themselves, which the browser builds.
inline constexpr int kMaxProtocolDepth = 256;

/// Parses JSON text whose arrays and objects nest at most `max_depth` levels
/// (a top-level object is level 1). The parse never recurses, and nothing
/// deeper than the bound is ever built. With `refuse_repeated_names` an object
/// that names a member twice is refused too (JSON leaves that open; reading
/// one of the two silently would hide a malformed call). On failure `error`
/// gets a short Italian reason.
std::optional<nlohmann::json> parse_bounded_json(std::string_view text, int max_depth,
                                                 std::string& error,
                                                 bool refuse_repeated_names = false);

/// One command call from the page, as the bridge script sends it:
/// "<id>\n<command as a JSON string>\n<arguments as JSON>".
struct CallPayload {
  int64_t id = 0;
  /// Empty when the command name could not be read.
  std::string command;
  /// Arguments; null when `error` is set.
  nlohmann::json args;
  /// Why the command name or the arguments could not be read; empty when they could.
  std::string error;
};

/// Reads a call. Nothing when not even the call's id can be read (only the
/// bridge script sends calls, so that is not a call at all); any other fault
/// still gives the id, so that the call can be answered with an error.
std::optional<CallPayload> read_call_payload(std::string_view payload);

}  // namespace veltra::shell
