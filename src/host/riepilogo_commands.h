#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/command_result.h"
#include "host/services.h"

namespace veltra {

/// The receipt's two commands, beside the fourteen:
///   `riepilogo_evento` { `evento`: object } → null: records one event of the session;
///   `riepilogo_chiudi` { `motivo`: text } → {`percorso`, `testo`} or null: ends it.
/// Nothing when `name` is neither. Neither is gated by the control switch.
std::optional<CommandResult> dispatch_riepilogo(std::string_view name, const nlohmann::json& args,
                                                Services& services);

}  // namespace veltra
