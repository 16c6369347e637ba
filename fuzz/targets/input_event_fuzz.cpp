// Operator input events: JSON text, parsed as a call's arguments are
// (shell::parse_bounded_json), then decode_input_event as inject_input calls
// it, and the event's text form for the diagnostic lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "input/input_event.h"
#include "shell/call_payload.h"
#include "support/property.h"

using veltra::fuzz::require;
namespace shell = veltra::shell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto parsed = shell::parse_bounded_json(text, shell::kMaxArgumentDepth, error, true);
  if (!parsed) return 0;
  const veltra::Expected<veltra::InputEvent> event = veltra::decode_input_event(*parsed);
  if (!event) {
    require(!event.error().empty(), "an event refused without a reason");
    return 0;
  }
  require(!veltra::render(*event).empty(), "an event with no text form");
  return 0;
}
