#include "input/input_event.h"

#include <nlohmann/json.hpp>

namespace veltra {

// Placeholder until the input module lands: accepts only {"k":"reset"}.
Expected<InputEvent> decode_input_event(const nlohmann::json& value) {
  if (value.is_object() && value.value("k", "") == "reset") return InputEvent{ev::Reset{}};
  return Expected<InputEvent>::failure("evento non supportato");
}

std::string render(const InputEvent& event) {
  return std::holds_alternative<ev::Reset>(event) ? "Reset" : "?";
}

}  // namespace veltra
