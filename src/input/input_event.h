#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "common/expected.h"

namespace veltra {

namespace ev {
struct Move {
  double x = 0;
  double y = 0;
};
struct Down {
  std::string b;
  double x = 0;
  double y = 0;
};
struct Up {
  std::string b;
  std::optional<double> x;
  std::optional<double> y;
};
struct Wheel {
  int32_t dx = 0;
  int32_t dy = 0;
};
struct Key {
  std::string key;
  bool down = false;
};
struct Text {
  std::string s;
};
struct Reset {};
/// Never on the wire: queued by the host itself when a local pause starts.
/// Releases only what the operator's input holds (see TrackedInjector).
struct ReleaseHeld {};
}  // namespace ev

/// One operator input action, in the declaration order the wire tags follow,
/// or the host's own ReleaseHeld (last, without a tag).
using InputEvent = std::variant<ev::Move, ev::Down, ev::Up, ev::Wheel, ev::Key, ev::Text, ev::Reset,
                                ev::ReleaseHeld>;

/// Decodes the `event` argument of `inject_input` from the parsed value. Pure;
/// the error is the reason quoted in the command's argument error. A parsed
/// object holds each member once, and an integer too large for the parser's
/// integer types is a float: a wheel step written so is refused as mistyped.
Expected<InputEvent> decode_input_event(const nlohmann::json& value);

/// Text form for diagnostic lines; a Text event shows only its length in bytes.
std::string render(const InputEvent& event);

}  // namespace veltra
