#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
}  // namespace ev

/// One operator input action, in the declaration order the wire tags follow.
using InputEvent =
    std::variant<ev::Move, ev::Down, ev::Up, ev::Wheel, ev::Key, ev::Text, ev::Reset>;

/// Decodes the `event` argument of `inject_input` from an already parsed
/// value. Pure; the error is the reason quoted in the command's argument
/// error. A parsed value cannot show a member written twice (the parser keeps
/// one of them), so duplicate detection needs the text form below.
Expected<InputEvent> decode_input_event(const nlohmann::json& value);

/// Same rules, from the JSON text of the event, also refusing a field written
/// twice and telling integers too large for any integer type apart from
/// fractional numbers. Malformed JSON is refused with the parser's reason.
Expected<InputEvent> decode_input_event_text(std::string_view json_text);

/// Text form for diagnostic lines; a Text event shows only its length in bytes.
std::string render(const InputEvent& event);

}  // namespace veltra
