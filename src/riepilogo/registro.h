#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/command_result.h"
#include "platform/received_file.h"
#include "riepilogo/evento.h"

namespace veltra::riepilogo {

/// Most events one session's journal takes; more are refused.
inline constexpr size_t kMaxEventi = 20000;

/// A journal's name in the download folder: "." + "riepilogo-…" + a suffix
/// that starts with U+007F, which no received (cleaned) name can hold, so no
/// file an operator sends is ever taken for a journal.
std::string nome_giornale(const std::string& nome_riepilogo);
bool is_nome_giornale(std::string_view name);

/// A finished receipt: where it was written and its text.
struct Riepilogo {
  std::string percorso;
  std::string testo;
};

/// The session's journal and receipt, on the user's side. Each event is
/// appended to a journal beside the received files and pushed to the disk as
/// it comes; when the session ends the journal becomes one text file
/// (testo_riepilogo) under its final name, written under a partial name
/// first and moved there without replacing anything, and the journal goes.
/// A journal whose process was killed is finished by finish_leftovers() at
/// the next start. UI thread only.
class Registro {
 public:
  using Orologio = std::function<Istante()>;
  /// `cartella` gives the download folder at each use; `orologio` the time.
  Registro(std::function<std::filesystem::path()> cartella, Orologio orologio);
  /// The download folder and the system's clock with the local offset.
  Registro();

  /// `riepilogo_evento`: records one event of the page (see dalla_pagina).
  /// "inizio" opens a new journal, finishing one still open (reason
  /// "uscito"); every other kind needs an open journal.
  CommandResult evento(const nlohmann::json& evento, const std::optional<FileSalvato>& ultimo);

  /// `riepilogo_chiudi`: ends the session for `motivo` (a Motivo word) and
  /// answers {percorso, testo}, or null when no session is recorded.
  CommandResult chiudi(const std::string& motivo);

  /// Ends an open session without the page (window closed, page crashed):
  /// the receipt is written and a line says where; nothing when none is open.
  void chiudi_senza_pagina(const std::string& motivo);

  /// Finishes every journal in `cartella` that a killed run left behind (held
  /// by no live process), each into its receipt, ended at its last event.
  /// One "[riepilogo] " line per receipt. Run at start-up, after the partial
  /// files are cleaned up.
  static void finish_leftovers(const std::filesystem::path& cartella);

 private:
  Expected<Riepilogo> finisci(const std::string& motivo);

  std::function<std::filesystem::path()> cartella_;
  Orologio orologio_;
  std::optional<platform::ReceivedFile> giornale_;
  uint64_t scritti_ = 0;  // bytes of the journal so far
  std::vector<Evento> eventi_;
};

/// Writes the receipt for `eventi` (starting with "inizio") into `cartella`,
/// under a new name: "riepilogo-…txt", or a numbered one when that is taken.
Expected<Riepilogo> scrivi_riepilogo(const std::filesystem::path& cartella,
                                     const std::vector<Evento>& eventi);

/// The system's clock: now, with the local offset from UTC.
Istante adesso();

}  // namespace veltra::riepilogo
