/*
 * Finds a command by comparing its name down a chain, decodes its arguments, then acts on the
 * shared cells or the services. A bad argument leaves the command's body as an ArgumentError,
 * which dispatch() turns into a failed result. Each body decodes all its arguments before it
 * changes anything, so a half-valid call has no effect. Names not matched here go on to
 * dispatch_riepilogo(), and an empty answer from both means the name is unknown. page_lost() sends
 * most of its shutdown through the same commands.
 */
#include "host/dispatcher.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "capture/monitor_selection.h"
#include "clipboard/clipboard_commands.h"
#include "core/diag.h"
#include "host/arguments.h"
#include "host/riepilogo_commands.h"
#include "input/injection.h"
#include "trasferimento/open_download_folder.h"

namespace veltra {
namespace {

// Failed argument decoding: carries the shell's error text out of a command body.
struct ArgumentError {
  std::string text;
};

// Gives the decoded value or throws. Only dispatch() catches ArgumentError, so calls belong inside
// its try block.
template <class T>
T take(std::string_view command, std::string_view argument, Expected<T> decoded) {
  if (!decoded) throw ArgumentError{args::error_text(command, argument, decoded.error())};
  return std::move(*decoded);
}

// 0 passes through as the mark for native width; otherwise 300 becomes 640, 1920 stays and 4000
// becomes 2560.
uint32_t clamp_capture_width(uint32_t w) {
  return w == 0 ? 0 : std::clamp<uint32_t>(w, 640, 2560);
}

}  // namespace

std::optional<CommandResult> Dispatcher::dispatch(std::string_view name, const nlohmann::json& a) {
  // Reads the switch when the body is about to run. Callers decode their arguments first, so a bad
  // argument is reported as such even while control is off.
  auto gated = [&](auto&& body) -> CommandResult {
    if (!state_.control_enabled.load()) return CommandResult::failure(kControlNotGranted);
    return body();
  };
  try {
    if (name == "frame_port") return CommandResult::success(kFramePort);
    if (name == "frame_token") return CommandResult::success(state_.frame_token);
    if (name == "set_sharing_enabled") {
      const bool enabled = take(name, "enabled", args::boolean(a, "enabled"));
      state_.sharing_enabled->store(enabled);
      diag::out_line(enabled ? "[capture] condivisione ATTIVA" : "[capture] condivisione sospesa");
      return CommandResult::success();
    }
    if (name == "set_control_enabled") {
      const bool enabled = take(name, "enabled", args::boolean(a, "enabled"));
      state_.control_enabled.store(enabled);
      // Comes after the store, so whatever reads the switch during the reset already finds control
      // off.
      if (!enabled) input::safety_reset(services_.injection_sender);
      services_.control_bar.control_changed(enabled);
      diag::out_line(enabled ? "[input] controllo remoto ABILITATO"
                             : "[input] controllo remoto disabilitato");
      return CommandResult::success();
    }
    if (name == "set_operator_viewing") {
      const bool enabled = take(name, "enabled", args::boolean(a, "enabled"));
      // The answer decides only whether a line is logged; the command succeeds either way.
      if (services_.control_bar.viewing_changed(enabled))
        diag::out_line(enabled ? "[sessione] l'operatore vede lo schermo catturato dall'host"
                               : "[sessione] l'operatore non vede piu' lo schermo catturato");
      return CommandResult::success();
    }
    if (name == "set_capture_width") {
      const uint32_t stored = clamp_capture_width(take(name, "width", args::u32(a, "width")));
      state_.capture_width->store(stored);
      if (stored == 0)
        diag::out_line("[capture] risoluzione: nativa del client");
      else
        diag::out("[capture] risoluzione: adattata a {}px", stored);
      return CommandResult::success();
    }
    if (name == "use_monitor_for_size") {
      const uint32_t w = take(name, "width", args::u32(a, "width"));
      const uint32_t h = take(name, "height", args::u32(a, "height"));
      CommandResult r =
          capture::use_monitor_for_size(*services_.monitors, state_.coordinate_space, w, h);
      // The bar is told whether or not the choice succeeded, since `r` is not looked at first.
      services_.control_bar.monitor_changed();
      return r;
    }
    if (name == "use_monitor_at") {
      const uint64_t index = take(name, "index", args::u64(a, "index"));
      CommandResult r =
          capture::use_monitor_at(*services_.monitors, state_.coordinate_space, index);
      services_.control_bar.monitor_changed();
      return r;
    }
    if (name == "inject_input") {
      // `raw` points into `a`, which outlives this call. A missing event and a malformed one are
      // both reported under the name "event".
      const nlohmann::json* raw = take(name, "event", args::member(a, "event"));
      InputEvent event = take(name, "event", decode_input_event(*raw));
      input::queue_event(services_.injection_sender, std::move(event));
      // Still queued (the worker drops it): the page learns that the user at the
      // machine comes first and for how long.
      const auto now = input::LocalPause::Clock::now();
      // Both questions use the same `now`, so time passing between them cannot make the answers
      // disagree.
      if (services_.local_pause.paused(now))
        return CommandResult::success(
            {{"pausa", true}, {"ms", services_.local_pause.remaining(now).count()}});
      return CommandResult::success();
    }
    if (name == "leggi_appunti") {
      return gated([&] { return clipboard::leggi_appunti(*services_.clipboard); });
    }
    if (name == "scrivi_appunti") {
      const std::string testo = take(name, "testo", args::text(a, "testo"));
      return gated([&] { return clipboard::scrivi_appunti(*services_.clipboard, testo); });
    }
    if (name == "file_apri") {
      const std::string nome = take(name, "nome", args::text(a, "nome"));
      const uint64_t byte = take(name, "byte", args::u64(a, "byte"));
      return gated([&] { return services_.files.apri(nome, byte); });
    }
    if (name == "file_pezzo") {
      const std::string b64 = take(name, "b64", args::text(a, "b64"));
      return services_.files.pezzo(b64);
    }
    // Of the file commands only file_apri checks the control switch. page_lost() relies on that:
    // it turns control off before it sends file_annulla.
    if (name == "file_chiudi") return services_.files.chiudi();
    if (name == "file_annulla") return services_.files.annulla();
    if (name == "open_download_folder")
      return trasferimento::open_download_folder(*services_.folders,
                                                 trasferimento::download_folder());
    if (auto receipt = dispatch_riepilogo(name, a, services_)) return receipt;
  } catch (const ArgumentError& e) {
    return CommandResult::failure(e.text);
  }
  return std::nullopt;
}

// The results are dropped, as no page is left to read them. The receipt is closed last, once the
// control, viewing, sharing and file commands have run.
void Dispatcher::page_lost() {
  dispatch("set_control_enabled", {{"enabled", false}});
  dispatch("set_operator_viewing", {{"enabled", false}});
  dispatch("set_sharing_enabled", {{"enabled", false}});
  dispatch("file_annulla", nlohmann::json::object());
  services_.riepilogo.chiudi_senza_pagina("pagina");
}

}  // namespace veltra
