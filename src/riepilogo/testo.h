#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "riepilogo/evento.h"

namespace veltra::riepilogo {

/// The receipt a person reads: plain Italian, one line per event with its
/// local date and time, then a short summary; the operator is named under the
/// session code when the start names them. `eventi` is a session's journal
/// in order, starting with "inizio"; without a closing "fine" (the program was
/// killed) the session counts as ended at its last event, for the reason
/// "interruzione". A session whose connection to the operator never came up
/// says so, with neither a connection nor its duration. Pure: the same events
/// always give the same text.
std::string testo_riepilogo(const std::vector<Evento>& eventi);

/// The receipt's file name: "riepilogo-AAAA-MM-GG-hhmmss-<codice>.txt", from
/// the local time of the session's start.
std::string nome_riepilogo(const Evento& inizio);

/// "15/12/2026 10:02:11" and "10:02:11", in the moment's local time.
std::string data_ora(Istante quando);
std::string ora_esatta(Istante quando);

/// A duration for people: "40 secondi", "1 minuto", "7 minuti", "1 ora e 5 minuti".
std::string durata(int64_t ms);

/// A size for people: "500 B", "1,3 KB", "5,0 MB" (as the page shows sizes).
std::string dimensione(uint64_t byte);

}  // namespace veltra::riepilogo
