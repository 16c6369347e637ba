/*
 * Decodes the arguments of the receipt's two commands and passes them to the session's journal.
 * Argument errors are returned directly as failed results, not thrown as in the dispatcher.
 */
#include "host/riepilogo_commands.h"

#include <nlohmann/json.hpp>

#include "host/arguments.h"

namespace veltra {

std::optional<CommandResult> dispatch_riepilogo(std::string_view name, const nlohmann::json& a,
                                                Services& services) {
  if (name == "riepilogo_evento") {
    auto evento = args::member(a, "evento");
    if (!evento) return CommandResult::failure(args::error_text(name, "evento", evento.error()));
    // member() checks only that the name is present, so the type is tested here.
    if (!(*evento)->is_object())
      return CommandResult::failure(
          args::error_text(name, "evento", "tipo non valido: atteso un oggetto"));
    std::optional<riepilogo::FileSalvato> ultimo;
    // The last kept file accompanies every event, whatever its kind; `ultimo` stays empty when
    // there is none.
    if (auto kept = services.files.last_kept())
      ultimo = riepilogo::FileSalvato{kept->path, kept->bytes, kept->sha256};
    return services.riepilogo.evento(**evento, ultimo);
  }
  if (name == "riepilogo_chiudi") {
    auto motivo = args::text(a, "motivo");
    if (!motivo) return CommandResult::failure(args::error_text(name, "motivo", motivo.error()));
    return services.riepilogo.chiudi(*motivo);
  }
  return std::nullopt;
}

}  // namespace veltra
