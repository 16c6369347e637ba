#pragma once

#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/expected.h"
#include "input/input_event.h"

namespace veltra::input {

/// One member of the event object as written, duplicates included.
struct Member {
  std::string_view name;
  const nlohmann::json* value = nullptr;
  /// Set when the text held an integer too large for the parser's integer
  /// types (the parsed value is then a float): its digits as written.
  std::string_view oversized_integer;
};

/// The decoding rules applied to the members of an event object, in the order
/// they were written.
Expected<InputEvent> decode_members(std::span<const Member> members);

/// Refusal of a top-level value that is not an object.
Expected<InputEvent> refuse_non_object(const nlohmann::json& value);

}  // namespace veltra::input
