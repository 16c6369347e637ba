#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/expected.h"

namespace veltra::riepilogo {

/// A moment: milliseconds since 1970-01-01 UTC and the local time's offset
/// from UTC at that moment, in minutes (60 for Italian winter time).
struct Istante {
  int64_t ms = 0;
  int32_t offset_min = 0;
};

/// What happened, one kind per event of the session's journal.
enum class Tipo {
  inizio,       // the operator joined: `codice`, `operatore` when the page knows who, and
                // `connessa` whether the connection to them was already up
  connessa,     // the connection to the operator first came up, after an "inizio" without it
  controllo,    // control granted (`concesso`) or taken back (`motivo`, a Motivo word)
  pausa,        // the local user paused the operator's input for `numero` ms
  appunti,      // clipboard text: `verso` "all_operatore" or "dall_operatore", `numero` characters
  ricevuto,     // a file saved: `nome` as saved, `percorso`, `numero` bytes, `sha256`
  ricevuto_no,  // a file not saved: `nome` as offered, `esito` "rifiutato" or "interrotto",
                // `motivo`
  inviato,      // a file given to the operator: `nome`, `numero` bytes, `sha256`
  invio_no,     // a file not given after all: `nome`, `motivo`
  fine,         // the session ended: `motivo`, a Motivo word (written by the host only)
};

/// One event with the moment the host recorded it. Which fields a kind uses is
/// listed with Tipo; the others stay empty.
struct Evento {
  Istante quando;
  Tipo tipo = Tipo::inizio;
  std::string codice;
  std::string operatore;  // the operator's name and helpdesk, or empty when not known
  // "inizio": false while the connection to the operator has yet to come up (a
  // "connessa" follows if it ever does). A journal of an earlier version, which
  // started only once connected, has no such field: true.
  bool connessa = true;
  bool concesso = false;
  std::string motivo;
  std::string verso;
  std::string esito;
  std::string nome;
  std::string percorso;
  std::string sha256;
  uint64_t numero = 0;
};

/// Why control or the session ended. "utente" (the user's untick), "uscito"
/// (the operator left), "connessione" (connection lost), "stop" (the stop
/// button), "finestra" (window closed), "pagina" (the page crashed),
/// "interruzione" (the program was killed; only when a journal is finished
/// at the next start).
bool is_motivo(std::string_view word);

/// What the host knows of the file it kept last (the incoming file store).
struct FileSalvato {
  std::string percorso;
  uint64_t byte = 0;
  std::string sha256;
};

/// Longest name and reason kept, in code points; longer texts are cut with "…".
inline constexpr size_t kMaxNome = 255;
inline constexpr size_t kMaxMotivo = 300;
/// The operator as the page names it: a name and a helpdesk of at most 80
/// code points each, the helpdesk in parentheses.
inline constexpr size_t kMaxOperatore = 80 + 2 + 80 + 1;
/// Longest pause one event may report (a day), and most clipboard characters.
inline constexpr uint64_t kMaxPausaMs = 86'400'000;
inline constexpr uint64_t kMaxCaratteri = 100'000'000;
/// Last moment a journal line may carry: 9999-12-31 23:59:59.999 UTC. A line
/// outside 1970 to then is not one the host's clock could have stamped, and
/// durations between such moments would not fit.
inline constexpr int64_t kMaxIstanteMs = 253'402'300'799'999;

/// An event the page hands over (the argument `evento` of `riepilogo_evento`),
/// checked field by field and stamped with `quando`. A "ricevuto" names the
/// path `file_chiudi` answered; it must be `ultimo` (the store's last kept file), whose size
/// and digest are taken. The page cannot send "fine". The error says which field is wrong.
Expected<Evento> dalla_pagina(const nlohmann::json& evento, Istante quando,
                              const std::optional<FileSalvato>& ultimo);

/// One journal line (JSON, no line break), and back. A line that is not one
/// the host could have written (cut short by a kill, altered) gives nothing.
std::string riga_giornale(const Evento& e);
std::optional<Evento> dal_giornale(std::string_view riga);

/// A name or reason made safe for one line of the receipt: control
/// characters and line breaks removed, cut to `max` code points.
std::string testo_pulito(std::string_view text, size_t max);

/// The operator's name made safe for the receipt: as testo_pulito (at most
/// kMaxOperatore), also without the bidirectional controls that could make
/// the line read otherwise than it is written, and without spaces at either
/// end. Empty when nothing is left. Cleaning it again changes nothing.
std::string nome_operatore(std::string_view text);

}  // namespace veltra::riepilogo
