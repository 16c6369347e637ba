// The page's command calls, as the bridge script sends them, through the
// reader the shell uses (shell::read_call_payload). A call read without error
// carries arguments that write out and read back to the same value; a call
// refused for its command name or arguments carries none.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/call_payload.h"
#include "support/property.h"

using veltra::fuzz::require;
namespace shell = veltra::shell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  const auto call = shell::read_call_payload(payload);
  if (!call) return 0;
  if (!call->error.empty()) {
    require(call->args.is_null(), "a refused call carries arguments");
    return 0;
  }
  // Strings the reader accepts are valid UTF-8, so writing them out never throws.
  const std::string text = call->args.dump();
  std::string error;
  const auto again = shell::parse_bounded_json(text, shell::kMaxArgumentDepth, error, true);
  require(again.has_value(), "accepted arguments, written out, are refused");
  require(*again == call->args, "accepted arguments read back to another value");
  return 0;
}
