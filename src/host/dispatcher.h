#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/command_result.h"
#include "core/host_state.h"
#include "host/services.h"

namespace veltra {

/// The fourteen host commands, the opening of the received files' folder,
/// `set_operator_viewing` (the bar's viewing form) and the receipt's
/// (riepilogo_commands.h). Runs each call to its end on the
/// calling (UI) thread, in the order the calls arrive.
class Dispatcher {
 public:
  Dispatcher(HostState& state, Services& services) : state_(state), services_(services) {}

  /// Nothing when the name is not a command (the shell then rejects the call);
  /// otherwise the command's answer, or the argument error.
  std::optional<CommandResult> dispatch(std::string_view name, const nlohmann::json& args);

  /// The page went away without its unload handler (its renderer crashed): what
  /// that handler asks for and more. Control off with the safety reset, the
  /// operator's view of the host's capture ended (the bar goes), sharing off,
  /// and the open file reception cancelled with its partial file removed, each
  /// with its usual line; an open session's receipt is written.
  void page_lost();

 private:
  HostState& state_;
  Services& services_;
};

}  // namespace veltra
