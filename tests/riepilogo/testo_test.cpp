/*
 * Checks the Italian text that testo_riepilogo makes from a list of events, and the small
 * functions that write its times, durations, sizes and file name. The builders at the top make one
 * event each, placed by its seconds after kInizio, so a test reads as a timeline. The text has a
 * head, a line for what happened at each moment and a short summary with totals; control of the
 * mouse and keyboard is followed from grant to revoke across events. Expected texts are written
 * out in full, accents and full stops included.
 */
#include "riepilogo/testo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltra::riepilogo {
namespace {

// 15/12/2026 10:02:11 in Italy (UTC+1 in winter).
constexpr int64_t kInizio = 1797325331000;
// Minutes added to UTC to get local time.
constexpr int32_t kItalia = 60;

// Whole seconds after the start: 109 gives 10:04:00, which is 10:02:11 plus 1 minute and 49
// seconds.
Istante alle(int64_t secondi_dopo) {
  return {kInizio + secondi_dopo * 1000, kItalia};
}

// The fields not set here keep their defaults, and the builders below rely on that: a revoke is a
// `controllo` whose `concesso` is never touched.
Evento ev(int64_t s, Tipo tipo) {
  Evento e;
  e.quando = alle(s);
  e.tipo = tipo;
  return e;
}
// `connessa` keeps its default, true, so the session counts as connected from its first event;
// entrato() further down clears it.
Evento inizio(int64_t s, const char* codice = "123456") {
  Evento e = ev(s, Tipo::inizio);
  e.codice = codice;
  return e;
}
Evento concesso(int64_t s) {
  Evento e = ev(s, Tipo::controllo);
  e.concesso = true;
  return e;
}
Evento revocato(int64_t s, const char* motivo) {
  Evento e = ev(s, Tipo::controllo);
  e.motivo = motivo;
  return e;
}
// `numero` changes its meaning with the kind: milliseconds here, characters for the clipboard,
// bytes for files.
Evento pausa(int64_t s, uint64_t ms) {
  Evento e = ev(s, Tipo::pausa);
  e.numero = ms;
  return e;
}
Evento appunti(int64_t s, const char* verso, uint64_t n) {
  Evento e = ev(s, Tipo::appunti);
  e.verso = verso;
  e.numero = n;
  return e;
}
// The digest is 64 times the same letter, "a" here and "b" in inviato(), so a test can tell which
// file's digest a line shows.
Evento ricevuto(int64_t s, const char* nome, const char* percorso, uint64_t byte) {
  Evento e = ev(s, Tipo::ricevuto);
  e.nome = nome;
  e.percorso = percorso;
  e.numero = byte;
  e.sha256 = std::string(64, 'a');
  return e;
}
Evento non_ricevuto(int64_t s, const char* nome, const char* esito, const char* motivo) {
  Evento e = ev(s, Tipo::ricevuto_no);
  e.nome = nome;
  e.esito = esito;
  e.motivo = motivo;
  return e;
}
Evento inviato(int64_t s, const char* nome, uint64_t byte) {
  Evento e = ev(s, Tipo::inviato);
  e.nome = nome;
  e.numero = byte;
  e.sha256 = std::string(64, 'b');
  return e;
}
Evento non_inviato(int64_t s, const char* nome, const char* motivo) {
  Evento e = ev(s, Tipo::invio_no);
  e.nome = nome;
  e.motivo = motivo;
  return e;
}
Evento fine(int64_t s, const char* motivo) {
  Evento e = ev(s, Tipo::fine);
  e.motivo = motivo;
  return e;
}

// Starts with a line break, which makes the blank line between the summary and this closing
// paragraph.
const std::string kPiede =
    "\nIl riepilogo non riporta il PIN né il testo degli appunti. L'impronta SHA-256 permette di "
    "verificare che un file sia proprio quello passato durante la sessione.\n";

// The whole text is compared, so the order of the lines counts as well. The pause of 2400 ms is
// rounded up to 3 seconds. Control runs from second 109 to second 529, which is 420 seconds or 7
// minutes, and its line stands where the period ends, not where it began. The refused file adds to
// the count of files not saved but not to the total size.
TEST(TestoRiepilogo, AWholeSessionReadsLineByLineThenInShort) {
  const std::vector<Evento> eventi = {
      inizio(0),
      concesso(109),
      pausa(130, 2400),
      appunti(200, "all_operatore", 42),
      appunti(230, "dall_operatore", 1),
      ricevuto(300, "relazione.pdf", "/home/anna/Downloads/Veltra/relazione.pdf", 1363149),
      non_ricevuto(320, "grande.iso", "rifiutato", "il file supera il tetto di 200 MB"),
      inviato(400, "foto.jpg", 307200),
      revocato(529, "utente"),
      fine(600, "uscito"),
  };
  const std::string a = std::string(64, 'a');
  const std::string b = std::string(64, 'b');
  EXPECT_EQ(
      testo_riepilogo(eventi),
      "Riepilogo della sessione di assistenza remota\n"
      "Codice sessione: 123456\n"
      "Dal 15/12/2026 10:02:11 al 15/12/2026 10:12:11\n"
      "\n"
      "Cosa è successo:\n"
      "15/12/2026 10:02:11  L'operatore si è collegato.\n"
      "15/12/2026 10:04:00  Hai permesso all'operatore di usare il mouse e la tastiera.\n"
      "15/12/2026 10:04:21  Hai usato il mouse o la tastiera: i comandi dell'operatore sono "
      "stati fermati per 3 secondi.\n"
      "15/12/2026 10:05:31  L'operatore ha copiato il testo dei tuoi appunti (42 caratteri).\n"
      "15/12/2026 10:06:01  L'operatore ha messo un testo nei tuoi appunti (1 carattere).\n"
      "15/12/2026 10:07:11  Hai ricevuto dall'operatore il file “relazione.pdf” (1,3 MB), "
      "salvato in /home/anna/Downloads/Veltra/relazione.pdf. Impronta SHA-256: " +
          a +
          "\n"
          "15/12/2026 10:07:31  Il file “grande.iso” dell'operatore non è stato accettato: il "
          "file supera il tetto di 200 MB.\n"
          "15/12/2026 10:08:51  Hai dato all'operatore il file “foto.jpg” (300,0 KB). "
          "Impronta SHA-256: " +
          b +
          "\n"
          "15/12/2026 10:11:00  L'operatore ha avuto il controllo del mouse e della tastiera "
          "dalle 10:04:00 alle 10:11:00 (7 minuti). Hai tolto il consenso alle 10:11:00.\n"
          "15/12/2026 10:12:11  L'operatore si è scollegato.\n"
          "\n"
          "In breve:\n"
          "- Durata della connessione con l'operatore: 10 minuti, dalle 10:02:11 alle 10:12:11.\n"
          "- Controllo del mouse e della tastiera: concesso 1 volta, in tutto 7 minuti.\n"
          "- Pause perché hai usato mouse o tastiera: 1, in tutto 3 secondi.\n"
          "- Appunti: letti dall'operatore 1 volta, scritti dall'operatore 1 volta.\n"
          "- File ricevuti e salvati: 1 (1,3 MB in tutto); non salvati: 1.\n"
          "- File dati all'operatore: 1 (300,0 KB in tutto).\n" +
          kPiede);
}

// One period of control, closed in different ways. Each row gives the line for the period and the
// line for the session's end, which may carry different times.
TEST(TestoRiepilogo, EachWayControlEndsIsSaidInPlainWords) {
  struct Case {
    std::vector<Evento> eventi;
    std::string riga_controllo;
    std::string riga_fine;
  };
  // Shared by the rows: granted at second 10, over at second 70, so 60 seconds, said as 1 minute.
  const std::string periodo =
      "L'operatore ha avuto il controllo del mouse e della tastiera dalle 10:02:21 alle "
      "10:03:21 (1 minuto). ";
  const Case cases[] = {
      // Taken back by the page as the operator left, then the session's end.
      {{inizio(0), concesso(10), revocato(70, "uscito"), fine(71, "uscito")},
       "15/12/2026 10:03:21  " + periodo +
           "Il controllo è finito alle 10:03:21 perché l'operatore si è scollegato.",
       "15/12/2026 10:03:22  L'operatore si è scollegato."},
      {{inizio(0), concesso(10), revocato(70, "connessione"), fine(80, "connessione")},
       "15/12/2026 10:03:21  " + periodo +
           "Il controllo è finito alle 10:03:21 perché la connessione con l'operatore si è "
           "interrotta.",
       "15/12/2026 10:03:31  La connessione con l'operatore si è interrotta."},
      // Still granted when the session ends: the end closes the period.
      {{inizio(0), concesso(10), fine(70, "stop")},
       "15/12/2026 10:03:21  " + periodo +
           "Il controllo è finito alle 10:03:21 perché hai terminato la sessione.",
       "15/12/2026 10:03:21  Hai terminato la sessione."},
      {{inizio(0), concesso(10), fine(70, "finestra")},
       "15/12/2026 10:03:21  " + periodo +
           "Il controllo è finito alle 10:03:21 perché hai chiuso la finestra del programma.",
       "15/12/2026 10:03:21  Hai chiuso la finestra del programma: la sessione è finita."},
      {{inizio(0), concesso(10), fine(70, "pagina")},
       "15/12/2026 10:03:21  " + periodo +
           "Il controllo è finito alle 10:03:21 perché la pagina del programma si è bloccata.",
       "15/12/2026 10:03:21  La pagina del programma si è bloccata: la sessione è finita."},
      // A journal a kill cut short: the last event is the last known moment.
      {{inizio(0), concesso(10), pausa(70, 900)},
       "15/12/2026 10:03:21  " + periodo +
           "Il controllo è finito con la chiusura improvvisa del programma, dopo le 10:03:21.",
       "15/12/2026 10:03:21  Il programma si è chiuso all'improvviso: questo riepilogo è stato "
       "completato alla riapertura, con l'ultima attività registrata."},
  };
  for (const auto& c : cases) {
    const std::string testo = testo_riepilogo(c.eventi);
    // The line break at the end makes sure that the line stops there and says nothing more.
    EXPECT_NE(testo.find(c.riga_controllo + "\n"), std::string::npos) << testo;
    EXPECT_NE(testo.find(c.riga_fine + "\n"), std::string::npos) << testo;
  }
}

// Only a grant while control is off opens a period, and only a revoke or the session's end while
// it is on closes one.
TEST(TestoRiepilogo, RepeatedAndStrayEventsDoNotInventPeriods) {
  // A second grant while granted, a revoke while not granted, events after the end.
  const std::vector<Evento> eventi = {inizio(0),
                                      revocato(5, "utente"),
                                      concesso(10),
                                      concesso(20),
                                      revocato(3610, "utente"),
                                      concesso(3700),
                                      revocato(3730, "connessione"),
                                      non_ricevuto(3740, "a.txt", "interrotto", "canale chiuso"),
                                      non_inviato(3750, "b.txt", "l'operatore ha rifiutato"),
                                      fine(3760, "stop"),
                                      appunti(3770, "all_operatore", 5)};
  const std::string testo = testo_riepilogo(eventi);
  // The period runs from the first grant, at second 10, to second 3610: 3600 seconds. Had the
  // second grant started it afresh, it would begin at 10:02:31.
  EXPECT_NE(testo.find("dalle 10:02:21 alle 11:02:21 (1 ora)"), std::string::npos) << testo;
  // Three grants but two periods: 3600 and 30 seconds make 60 and a half minutes, which is rounded
  // to 61.
  EXPECT_NE(testo.find("- Controllo del mouse e della tastiera: concesso 2 volte, in tutto 1 ora "
                       "e 1 minuto.\n"),
            std::string::npos)
      << testo;
  EXPECT_NE(testo.find("La ricezione del file “a.txt” si è interrotta e non è stato salvato "
                       "nulla: canale chiuso.\n"),
            std::string::npos);
  EXPECT_NE(testo.find("Il file “b.txt” non è arrivato all'operatore: l'operatore ha rifiutato.\n"),
            std::string::npos);
  // The clipboard event comes after the end of the session, so it is not counted.
  EXPECT_NE(testo.find("- Appunti: nessun testo è passato tra te e l'operatore.\n"),
            std::string::npos);
  EXPECT_NE(testo.find("- File dati all'operatore: 0; non arrivati: 1.\n"), std::string::npos);
  // The summary leaves out the line about pauses when there were none, whereas clipboard and files
  // are mentioned even at zero.
  EXPECT_EQ(testo.find("Pause"), std::string::npos);
}

// An empty name gives no line at all, not a line with an empty value: the dates then follow the
// code directly.
TEST(TestoRiepilogo, TheOperatorIsNamedUnderTheCodeOnlyWhenKnown) {
  struct Case {
    const char* operatore;
    std::string testa;
  };
  const std::string codice =
      "Riepilogo della sessione di assistenza remota\nCodice sessione: 123456\n";
  const std::string date = "Dal 15/12/2026 10:02:11 al 15/12/2026 10:02:51\n";
  const Case cases[] = {
      {"", codice + date},
      {"Mario Rossi", codice + "Operatore: Mario Rossi\n" + date},
      {"Mario Rossi (Assistenza Rossi Srl)",
       codice + "Operatore: Mario Rossi (Assistenza Rossi Srl)\n" + date},
  };
  for (const Case& c : cases) {
    Evento primo = inizio(0);
    primo.operatore = c.operatore;
    const std::string testo = testo_riepilogo({primo, fine(40, "uscito")});
    // Comparing from the very start of the text also fixes the place of the operator's line,
    // between the code and the dates.
    EXPECT_TRUE(testo.starts_with(c.testa)) << testo;
    // Named once, in the head; the lines of what happened stay as they were.
    EXPECT_EQ(testo.find("Operatore:", c.testa.size()), std::string::npos) << testo;
    EXPECT_NE(testo.find("15/12/2026 10:02:11  L'operatore si è collegato.\n"), std::string::npos);
  }
}

// The block is matched as one piece, so an extra line among these, such as one on pauses, would
// make the search fail.
TEST(TestoRiepilogo, AQuietSessionSaysNothingHappened) {
  const std::string testo = testo_riepilogo({inizio(0), fine(40, "uscito")});
  EXPECT_NE(
      testo.find("- Durata della connessione con l'operatore: 40 secondi, dalle 10:02:11 alle "
                 "10:02:51.\n"
                 "- L'operatore non ha mai avuto il controllo del mouse e della tastiera.\n"
                 "- Appunti: nessun testo è passato tra te e l'operatore.\n"
                 "- File ricevuti e salvati: 0.\n"
                 "- File dati all'operatore: 0.\n"),
      std::string::npos)
      << testo;
}

// The operator has joined with the code and the PIN, but the connection is not up yet. A later
// `connessa` event is what brings it up.
Evento entrato(int64_t s) {
  Evento e = inizio(s);
  e.connessa = false;
  return e;
}

// Without a connection there is no time to measure, so the summary replaces duration, control,
// clipboard and files with one sentence. The end still says why the session finished, except after
// "connessione", where the first sentence already says it all.
TEST(TestoRiepilogo, AConnectionThatNeverCameUpIsSaidPlainlyWithoutDuration) {
  struct Caso {
    std::vector<Evento> eventi;
    std::string fine;  // the last line of "Cosa è successo"
  };
  // Written with its full stop, as the event lines need it; the summary takes the stop off to go
  // on with a colon.
  const std::string mai = "La connessione con l'operatore non si è mai stabilita.";
  const std::vector<Caso> casi = {
      {{entrato(0), fine(95, "uscito")},
       "15/12/2026 10:03:46  " + mai + " L'operatore è uscito dalla sessione."},
      {{entrato(0), fine(40, "connessione")}, "15/12/2026 10:02:51  " + mai},
      {{entrato(0), fine(40, "stop")},
       "15/12/2026 10:02:51  " + mai + " Hai terminato la sessione."},
      {{entrato(0), fine(40, "finestra")},
       "15/12/2026 10:02:51  " + mai + " Hai chiuso la finestra del programma."},
      {{entrato(0), fine(40, "pagina")},
       "15/12/2026 10:02:51  " + mai + " La pagina del programma si è bloccata."},
      // Killed: ended at its last event.
      {{entrato(0)},
       "15/12/2026 10:02:11  " + mai +
           " Il programma si è chiuso all'improvviso: questo riepilogo è stato completato alla "
           "riapertura."},
  };
  for (const Caso& c : casi) {
    const std::string testo = testo_riepilogo(c.eventi);
    // The search runs from the joining line to the summary without a gap, so it also shows that
    // these two are the only lines of events.
    EXPECT_NE(
        testo.find("15/12/2026 10:02:11  L'operatore è entrato nella sessione con il codice e il "
                   "PIN.\n" +
                   c.fine + "\n\nIn breve:\n- " + mai.substr(0, mai.size() - 1) +
                   ": l'operatore non ha visto il tuo schermo e non ha potuto usare il "
                   "computer.\n"),
        std::string::npos)
        << testo;
    // "L'operatore si è collegato" and a duration would both claim a connection that never
    // existed.
    EXPECT_EQ(testo.find("si è collegato"), std::string::npos) << testo;
    EXPECT_EQ(testo.find("Durata"), std::string::npos) << testo;
  }
}

// The period in the head still starts with the join at 10:02:11, but the duration counts from the
// `connessa` event: from second 30 to second 90, 1 minute. The second `connessa`, at second 50,
// adds no line and does not restart the count; a line for it would stand between the grant and the
// end of control.
TEST(TestoRiepilogo, AConnectionThatCameUpAfterTheJoinCountsFromThen) {
  Evento su = ev(30, Tipo::connessa);
  const std::string testo =
      testo_riepilogo({entrato(0), su, concesso(40), ev(50, Tipo::connessa), fine(90, "uscito")});
  EXPECT_NE(
      testo.find(
          "15/12/2026 10:02:11  L'operatore è entrato nella sessione con il codice e il PIN.\n"
          "15/12/2026 10:02:41  L'operatore si è collegato.\n"
          "15/12/2026 10:02:51  Hai permesso all'operatore di usare il mouse e la tastiera.\n"
          "15/12/2026 10:03:41  L'operatore ha avuto il controllo del mouse e della "
          "tastiera dalle 10:02:51 alle 10:03:41 (50 secondi). Il controllo è finito "
          "alle 10:03:41 perché l'operatore si è scollegato.\n"
          "15/12/2026 10:03:41  L'operatore si è scollegato.\n"),
      std::string::npos)
      << testo;
  EXPECT_NE(testo.find("Dal 15/12/2026 10:02:11 al 15/12/2026 10:03:41\n"), std::string::npos)
      << testo;
  EXPECT_NE(
      testo.find(
          "- Durata della connessione con l'operatore: 1 minuto, dalle 10:02:41 alle 10:03:41.\n"),
      std::string::npos)
      << testo;
  EXPECT_EQ(testo.find("mai stabilita"), std::string::npos) << testo;
}

// The offset is added before the date is taken, so it can change the day and the year: one and the
// same moment is 00:59:59 on 01/01/2027 at +60 and 18:59:59 on 31/12/2026 at -300. The result
// depends on the event's own offset, not on the zone of the machine that runs the test.
TEST(TestoRiepilogo, TimesDatesAndFileNameAreLocal) {
  // Summer time (UTC+2) across midnight and a new year; a zone west of UTC.
  const Istante capodanno{1798761599000, 60};  // 2026-12-31 23:59:59 UTC
  EXPECT_EQ(data_ora(capodanno), "01/01/2027 00:59:59");
  EXPECT_EQ(data_ora({1798761599000, -300}), "31/12/2026 18:59:59");
  EXPECT_EQ(data_ora({1782900000000, 120}), "01/07/2026 12:00:00");
  EXPECT_EQ(data_ora({0, 0}), "01/01/1970 00:00:00");
  EXPECT_EQ(ora_esatta(alle(0)), "10:02:11");
  // The code is text, so its leading zeros must survive in the file name.
  Evento e = inizio(0, "004217");
  EXPECT_EQ(nome_riepilogo(e), "riepilogo-2026-12-15-100211-004217.txt");
}

TEST(TestoRiepilogo, DurationsAndSizesForPeople) {
  struct D {
    int64_t ms;
    const char* text;
  };
  // Under a minute the time is rounded up to whole seconds, so 1 ms is already "1 secondo". From a
  // minute on it goes to the nearest minute, with the half going up: 89000 ms is 1 minute, 90000
  // ms is 2. Hours are taken after that rounding, so 3599000 ms reads "1 ora" and not "60 minuti".
  // A negative span, as when the clock was set back, counts as zero.
  for (const D& d :
       {D{0, "0 secondi"}, D{1, "1 secondo"}, D{1000, "1 secondo"}, D{59000, "59 secondi"},
        D{60000, "1 minuto"}, D{89000, "1 minuto"}, D{90000, "2 minuti"}, D{3599000, "1 ora"},
        D{3600000, "1 ora"}, D{7260000, "2 ore e 1 minuto"}, D{-5, "0 secondi"}})
    EXPECT_EQ(durata(d.ms), d.text) << d.ms;
  struct S {
    uint64_t n;
    const char* text;
  };
  // The unit is chosen from the exact size, before rounding: 1048575 bytes are one short of a
  // megabyte, so they stay in KB and read "1024,0 KB". Units step by 1024, with one decimal after
  // a comma: 1280 / 1024 is 1.25, shown as "1,3 KB".
  for (const S& s :
       {S{0, "0 B"}, S{500, "500 B"}, S{1023, "1023 B"}, S{1024, "1,0 KB"}, S{1280, "1,3 KB"},
        S{1048575, "1024,0 KB"}, S{5242880, "5,0 MB"}, S{209715200, "200,0 MB"}})
    EXPECT_EQ(dimensione(s.n), s.text) << s.n;
  // Asks only that the largest possible size gives some text, without fixing which.
  EXPECT_FALSE(dimensione(UINT64_MAX).empty());
}

}  // namespace
}  // namespace veltra::riepilogo
