/*
 * Renders a session's events as the Italian text of the receipt and supplies the date, duration
 * and size formats it uses. testo_riepilogo walks the events once, in order, adding a line for
 * what happened and updating the totals in a Riassunto. The heading and the closing summary are
 * put together after that walk, because the session code, the end time and the totals are known
 * only then. Clock times are shown with the offset stored in each moment, while durations come
 * from the UTC milliseconds alone, so a change to or from summer time does not alter them.
 */
#include "riepilogo/testo.h"

#include <fmt/format.h>

#include <optional>

namespace veltra::riepilogo {
namespace {

// Month and day count from 1, hours from 0 to 23.
struct Civile {
  int64_t anno;
  unsigned mese, giorno, ora, minuto, secondo;
};

/// The local calendar date and time of a moment (proleptic Gregorian calendar).
Civile civile(Istante q) {
  // Rounds down to whole seconds also before 1970, where division alone would round towards zero:
  // -1 ms gives second -1, not 0. The offset is added afterwards, so all that follows works on
  // local time.
  const int64_t s = q.ms / 1000 - (q.ms % 1000 < 0 ? 1 : 0) + int64_t{q.offset_min} * 60;
  int64_t giorni = s / 86400;
  int64_t resto = s % 86400;
  // Brings the time of day back into 0..86399. Second -1 becomes day -1 and 86399, that is
  // 23:59:59 on 31 December 1969.
  if (resto < 0) {
    resto += 86400;
    giorni -= 1;
  }
  // Days since 1970-01-01 to year, month, day (the era-based conversion).
  const int64_t z = giorni + 719468;
  // An era is 400 years, or 146097 days, and z counts days from 1 March of year 0. The adjustment
  // for negative z makes the division round down, so doe stays in 0..146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Years here begin on 1 March, which puts the leap day at the end. For 1970-01-01, z is 719468,
  // era 4 and doe 135080; yoe is then 369 and doy 306.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months counted from March as 0. With doy 306, mp is 10, the day is 306 - 1532 / 5 + 1 = 1 and
  // the month 10 - 9 = 1.
  const int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, hence the extra one: 369 + 1600 +
  // 1 = 1970.
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return {y,
          m,
          d,
          static_cast<unsigned>(resto / 3600),
          static_cast<unsigned>(resto / 60 % 60),
          static_cast<unsigned>(resto % 60)};
}

std::string virgolette(const std::string& nome) {
  return "\u201C" + nome + "\u201D";
}

// Only 1 takes the singular; 0 takes the plural, as in "0 secondi".
std::string numero_e_nome(uint64_t n, const char* uno, const char* molti) {
  return fmt::format("{} {}", n, n == 1 ? uno : molti);
}

/// How an open period of control ended, as the end of the period's sentence.
std::string fine_controllo(const std::string& motivo, const std::string& alle) {
  if (motivo == "utente") return fmt::format("Hai tolto il consenso alle {}.", alle);
  if (motivo == "uscito")
    return fmt::format("Il controllo è finito alle {} perché l'operatore si è scollegato.", alle);
  if (motivo == "connessione")
    return fmt::format(
        "Il controllo è finito alle {} perché la connessione con l'operatore si è interrotta.",
        alle);
  if (motivo == "stop")
    return fmt::format("Il controllo è finito alle {} perché hai terminato la sessione.", alle);
  if (motivo == "finestra")
    return fmt::format("Il controllo è finito alle {} perché hai chiuso la finestra del programma.",
                       alle);
  if (motivo == "pagina")
    return fmt::format(
        "Il controllo è finito alle {} perché la pagina del programma si è bloccata.", alle);
  // Reached for "interruzione" and for a word not listed above. It says "dopo le" because the
  // moment of a kill is unknown: `alle` is then the time of the last recorded event.
  return fmt::format("Il controllo è finito con la chiusura improvvisa del programma, dopo le {}.",
                     alle);
}

std::string fine_sessione(const std::string& motivo) {
  if (motivo == "utente" || motivo == "uscito") return "L'operatore si è scollegato.";
  if (motivo == "connessione") return "La connessione con l'operatore si è interrotta.";
  if (motivo == "stop") return "Hai terminato la sessione.";
  if (motivo == "finestra") return "Hai chiuso la finestra del programma: la sessione è finita.";
  if (motivo == "pagina") return "La pagina del programma si è bloccata: la sessione è finita.";
  return "Il programma si è chiuso all'improvviso: questo riepilogo è stato completato alla "
         "riapertura, con l'ultima attività registrata.";
}

/// How a session whose connection never came up ended, after the sentence that says so.
std::string fine_senza_connessione(const std::string& motivo) {
  // The text is appended to a finished sentence, so each piece starts with its own space.
  // "connessione" adds nothing, since that sentence already says the connection never came up.
  if (motivo == "utente" || motivo == "uscito") return " L'operatore è uscito dalla sessione.";
  if (motivo == "connessione") return "";
  if (motivo == "stop") return " Hai terminato la sessione.";
  if (motivo == "finestra") return " Hai chiuso la finestra del programma.";
  if (motivo == "pagina") return " La pagina del programma si è bloccata.";
  return " Il programma si è chiuso all'improvviso: questo riepilogo è stato completato alla "
         "riapertura.";
}

// Totals filled during the walk over the events and read only for the heading and the summary.
struct Riassunto {
  Istante inizio{}, fine{};
  std::optional<Istante> connessa;  // when the connection to the operator first came up
  int controlli = 0;
  int64_t controllo_ms = 0;
  int pause = 0;
  int64_t pause_ms = 0;
  int appunti_letti = 0, appunti_scritti = 0;
  int ricevuti = 0, non_ricevuti = 0;
  uint64_t byte_ricevuti = 0;
  int inviati = 0, non_inviati = 0;
  uint64_t byte_inviati = 0;
};

}  // namespace

std::string data_ora(Istante q) {
  const Civile c = civile(q);
  return fmt::format("{:02}/{:02}/{} {:02}:{:02}:{:02}", c.giorno, c.mese, c.anno, c.ora, c.minuto,
                     c.secondo);
}

std::string ora_esatta(Istante q) {
  const Civile c = civile(q);
  return fmt::format("{:02}:{:02}:{:02}", c.ora, c.minuto, c.secondo);
}

// Year first and zero-padded, so names sort by local start time. The time has no colons, which
// Windows does not allow in file names.
std::string nome_riepilogo(const Evento& inizio) {
  const Civile c = civile(inizio.quando);
  return fmt::format("riepilogo-{:04}-{:02}-{:02}-{:02}{:02}{:02}-{}.txt", c.anno, c.mese, c.giorno,
                     c.ora, c.minuto, c.secondo, inizio.codice);
}

// Seconds round up, so 1 ms reads "1 secondo"; from there on minutes round to the nearest, half
// up, so 90 s reads "2 minuti". Each unit is chosen after rounding: 3570 s becomes 60 minutes and
// prints as "1 ora", not "60 minuti".
std::string durata(int64_t ms) {
  // The times come from the system clock, which can be set back between two events.
  if (ms < 0) ms = 0;
  const int64_t secondi = (ms + 999) / 1000;
  if (secondi < 60) return numero_e_nome(static_cast<uint64_t>(secondi), "secondo", "secondi");
  const int64_t minuti = (secondi + 30) / 60;
  if (minuti < 60) return numero_e_nome(static_cast<uint64_t>(minuti), "minuto", "minuti");
  const std::string ore = numero_e_nome(static_cast<uint64_t>(minuti / 60), "ora", "ore");
  if (minuti % 60 == 0) return ore;
  return ore + " e " + numero_e_nome(static_cast<uint64_t>(minuti % 60), "minuto", "minuti");
}

// The unit is chosen before rounding, so 1048575 bytes read "1024,0 KB". For 1536 bytes
// decimi(1024) is (15360 + 512) / 1024 = 15, printed as "1,5 KB".
std::string dimensione(uint64_t n) {
  // One decimal, a half rounding up, in tenths computed with integers.
  auto decimi = [n](uint64_t unita) { return (n * 10 + unita / 2) / unita; };
  if (n < 1024) return fmt::format("{} B", n);
  if (n < 1048576) {
    const uint64_t d = decimi(1024);
    return fmt::format("{},{} KB", d / 10, d % 10);
  }
  // Above UINT64_MAX / 10 the product n * 10 no longer fits. Dividing by 104857, a tenth of a MB
  // without its fraction, avoids the product at the price of a slightly less exact figure.
  const uint64_t d = n > UINT64_MAX / 10 ? n / 104857 : decimi(1048576);
  return fmt::format("{},{} MB", d / 10, d % 10);
}

std::string testo_riepilogo(const std::vector<Evento>& eventi) {
  if (eventi.empty()) return {};
  Riassunto r;
  r.inizio = eventi.front().quando;
  r.fine = eventi.back().quando;
  std::string codice;
  std::string operatore;
  // Set exactly while control is granted; it holds the start of the period.
  std::optional<Istante> controllo_da;  // the open period of control
  std::string righe;
  auto riga = [&](Istante q, const std::string& testo) {
    righe += data_ora(q) + "  " + testo + "\n";
  };
  auto chiudi_controllo = [&](Istante q, const std::string& motivo) {
    // Without an open period nothing is written, so a repeated withdrawal, or a session end
    // without control, adds no line.
    if (!controllo_da) return;
    const int64_t ms = q.ms - controllo_da->ms;
    // The total is summed in milliseconds and rounded once, so it can differ from the printed
    // parts: two periods of 90 s each read "2 minuti", their total "3 minuti".
    r.controllo_ms += ms;
    riga(q, fmt::format(
                "L'operatore ha avuto il controllo del mouse e della tastiera dalle {} alle {} "
                "({}). {}",
                ora_esatta(*controllo_da), ora_esatta(q), durata(ms),
                fine_controllo(motivo, ora_esatta(q))));
    controllo_da.reset();
  };

  auto collegato = [&](Istante q) {
    // Only the first connection counts; it is also where the connection's duration starts.
    if (r.connessa) return;
    r.connessa = q;
    riga(q, "L'operatore si è collegato.");
  };
  auto termina = [&](Istante q, const std::string& motivo) {
    // An open period of control ends first, so its line comes before the one that ends the
    // session.
    chiudi_controllo(q, motivo);
    if (r.connessa)
      riga(q, fine_sessione(motivo));
    else
      riga(q, "La connessione con l'operatore non si è mai stabilita." +
                  fine_senza_connessione(motivo));
  };

  bool finita = false;
  for (const Evento& e : eventi) {
    // Nothing after a "fine" reaches the text or the totals.
    if (finita) break;
    switch (e.tipo) {
      case Tipo::inizio:
        // A further "inizio" is ignored once a session code is held.
        if (codice.empty()) {
          codice = e.codice;
          operatore = e.operatore;
          if (e.connessa)
            collegato(e.quando);
          else
            riga(e.quando, "L'operatore è entrato nella sessione con il codice e il PIN.");
        }
        break;
      case Tipo::connessa:
        collegato(e.quando);
        break;
      case Tipo::controllo:
        // A grant while control is already held changes nothing, so the period keeps its first
        // start time.
        if (e.concesso && !controllo_da) {
          controllo_da = e.quando;
          r.controlli += 1;
          riga(e.quando, "Hai permesso all'operatore di usare il mouse e la tastiera.");
        } else if (!e.concesso) {
          chiudi_controllo(e.quando, e.motivo);
        }
        break;
      case Tipo::pausa:
        r.pause += 1;
        // Sums the lengths the events announce; nothing is measured from the time between events.
        r.pause_ms += static_cast<int64_t>(e.numero);
        riga(e.quando,
             fmt::format("Hai usato il mouse o la tastiera: i comandi dell'operatore sono stati "
                         "fermati per {}.",
                         durata(static_cast<int64_t>(e.numero))));
        break;
      case Tipo::appunti:
        if (e.verso == "all_operatore") {
          r.appunti_letti += 1;
          riga(e.quando, fmt::format("L'operatore ha copiato il testo dei tuoi appunti ({}).",
                                     numero_e_nome(e.numero, "carattere", "caratteri")));
        } else {
          r.appunti_scritti += 1;
          riga(e.quando, fmt::format("L'operatore ha messo un testo nei tuoi appunti ({}).",
                                     numero_e_nome(e.numero, "carattere", "caratteri")));
        }
        break;
      case Tipo::ricevuto:
        r.ricevuti += 1;
        r.byte_ricevuti += e.numero;
        riga(e.quando, fmt::format("Hai ricevuto dall'operatore il file {} ({}), salvato in {}. "
                                   "Impronta SHA-256: {}",
                                   virgolette(e.nome), dimensione(e.numero), e.percorso, e.sha256));
        break;
      case Tipo::ricevuto_no:
        r.non_ricevuti += 1;
        // Only "rifiutato" selects the first sentence; any other outcome is told as an interrupted
        // transfer. Neither adds to the received bytes.
        if (e.esito == "rifiutato")
          riga(e.quando, fmt::format("Il file {} dell'operatore non è stato accettato: {}.",
                                     virgolette(e.nome), e.motivo));
        else
          riga(e.quando,
               fmt::format("La ricezione del file {} si è interrotta e non è stato salvato nulla: "
                           "{}.",
                           virgolette(e.nome), e.motivo));
        break;
      case Tipo::inviato:
        r.inviati += 1;
        r.byte_inviati += e.numero;
        riga(e.quando, fmt::format("Hai dato all'operatore il file {} ({}). Impronta SHA-256: {}",
                                   virgolette(e.nome), dimensione(e.numero), e.sha256));
        break;
      case Tipo::invio_no:
        r.non_inviati += 1;
        riga(e.quando, fmt::format("Il file {} non è arrivato all'operatore: {}.",
                                   virgolette(e.nome), e.motivo));
        break;
      case Tipo::fine:
        termina(e.quando, e.motivo);
        // Replaces the last event's time set at the top, which would be wrong if events followed
        // the "fine".
        r.fine = e.quando;
        finita = true;
        break;
    }
  }
  // This also closes a period of control still open at the kill, timed at the last event.
  if (!finita) termina(r.fine, "interruzione");  // killed: the last event is the last moment known

  std::string testo = "Riepilogo della sessione di assistenza remota\n";
  testo += fmt::format("Codice sessione: {}\n", codice);
  if (!operatore.empty()) testo += fmt::format("Operatore: {}\n", operatore);
  testo += fmt::format("Dal {} al {}\n\n", data_ora(r.inizio), data_ora(r.fine));
  testo += "Cosa è successo:\n";
  testo += righe;
  testo += "\nIn breve:\n";
  if (r.connessa)
    testo += fmt::format("- Durata della connessione con l'operatore: {}, dalle {} alle {}.\n",
                         durata(r.fine.ms - r.connessa->ms), ora_esatta(*r.connessa),
                         ora_esatta(r.fine));
  else
    testo +=
        "- La connessione con l'operatore non si è mai stabilita: l'operatore non ha visto il tuo "
        "schermo e non ha potuto usare il computer.\n";
  // That control was never given is said outright, and so is an unused clipboard further down;
  // pauses get a line only if there were some.
  if (r.controlli == 0)
    testo += "- L'operatore non ha mai avuto il controllo del mouse e della tastiera.\n";
  else
    testo += fmt::format("- Controllo del mouse e della tastiera: concesso {} {}, in tutto {}.\n",
                         r.controlli, r.controlli == 1 ? "volta" : "volte", durata(r.controllo_ms));
  if (r.pause > 0)
    testo += fmt::format("- Pause perché hai usato mouse o tastiera: {}, in tutto {}.\n", r.pause,
                         durata(r.pause_ms));
  if (r.appunti_letti + r.appunti_scritti == 0)
    testo += "- Appunti: nessun testo è passato tra te e l'operatore.\n";
  else
    testo += fmt::format("- Appunti: letti dall'operatore {} {}, scritti dall'operatore {} {}.\n",
                         r.appunti_letti, r.appunti_letti == 1 ? "volta" : "volte",
                         r.appunti_scritti, r.appunti_scritti == 1 ? "volta" : "volte");
  // The line is built in pieces, with the size and the failures added only when there are some,
  // for example "- File ricevuti e salvati: 2 (1,5 KB in tutto); non salvati: 1."
  testo += fmt::format("- File ricevuti e salvati: {}", r.ricevuti);
  if (r.ricevuti > 0) testo += fmt::format(" ({} in tutto)", dimensione(r.byte_ricevuti));
  if (r.non_ricevuti > 0) testo += fmt::format("; non salvati: {}", r.non_ricevuti);
  testo += ".\n";
  testo += fmt::format("- File dati all'operatore: {}", r.inviati);
  if (r.inviati > 0) testo += fmt::format(" ({} in tutto)", dimensione(r.byte_inviati));
  if (r.non_inviati > 0) testo += fmt::format("; non arrivati: {}", r.non_inviati);
  testo += ".\n";
  testo +=
      "\nIl riepilogo non riporta il PIN né il testo degli appunti. L'impronta SHA-256 permette "
      "di verificare che un file sia proprio quello passato durante la sessione.\n";
  return testo;
}

}  // namespace veltra::riepilogo
