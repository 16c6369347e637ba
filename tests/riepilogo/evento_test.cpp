/*
 * Checks the two ways an Evento comes into being: from a JSON message of the page, through
 * dalla_pagina, and from a journal line, through dal_giornale. The caller hands dalla_pagina the
 * time and the last kept file, and a refused message comes back as an exact error text.
 * riga_giornale turns an accepted event into one line of JSON, and dal_giornale must read that
 * line back or answer with nothing. The tests share the fixed time kOra and the kept file kUltimo,
 * so the expected lines can be written out in full.
 */
#include "riepilogo/evento.h"

#include <gtest/gtest.h>

#include <string>

namespace veltra::riepilogo {
namespace {

using nlohmann::json;

// Milliseconds since 1970 in UTC, then the zone's offset in minutes: 09:02:11 UTC on 15/12/2026
// plus 60 minutes is 10:02:11 local time.
const Istante kOra{1797325331000, 60};
const FileSalvato kUltimo{"/home/anna/Downloads/Veltra/relazione (2).pdf", 1363149,
                          std::string(64, 'c')};

// The error texts are compared whole, so rewording a message in dalla_pagina means changing its
// rows here. Kinds have rows for a missing field, a wrong type or a value out of range, next to
// rows that must pass.
TEST(EventoDallaPagina, EveryKindIsCheckedFieldByField) {
  struct Case {
    const char* evento;
    const char* errore;  // nullptr: accepted
  };
  const std::string sha = std::string(64, 'e');
  // The table below keeps only the pointer that c_str() gives, so this string has to outlive the
  // table and stay unchanged while the loop runs.
  const std::string inviato =
      R"({"k":"inviato","nome":"a.txt","byte":3,"sha256":")" + sha + R"("})";
  // A null `operatore` counts as a wrong type, while an absent one is accepted. `ms` may reach
  // 86400000, which is 24 hours, so 86400001 is refused, and -1 and 1.5 get the same message. A
  // `fine` from the page is an unknown kind, although Tipo has one: the end of a session is not
  // the page's to send as an event.
  const Case cases[] = {
      {R"({"k":"inizio","codice":"004217"})", nullptr},
      {R"({"k":"inizio","codice":"4217"})", "evento non valido: `codice` deve avere 6 cifre"},
      {R"({"k":"inizio","codice":"12345a"})", "evento non valido: `codice` deve avere 6 cifre"},
      {R"({"k":"inizio","codice":123456})", "evento non valido: `codice` deve essere un testo"},
      {R"({"k":"inizio"})", "evento non valido: manca `codice`"},
      {R"j({"k":"inizio","codice":"004217","operatore":"Mario Rossi (Assistenza Rossi Srl)"})j",
       nullptr},
      {R"({"k":"inizio","codice":"004217","operatore":7})",
       "evento non valido: `operatore` deve essere un testo"},
      {R"({"k":"inizio","codice":"004217","operatore":null})",
       "evento non valido: `operatore` deve essere un testo"},
      {R"({"k":"inizio","codice":"004217","connessa":false})", nullptr},
      {R"({"k":"inizio","codice":"004217","connessa":"no"})",
       "evento non valido: `connessa` deve essere un booleano"},
      {R"({"k":"connessa"})", nullptr},
      {R"({"k":"controllo","concesso":true})", nullptr},
      {R"({"k":"controllo","concesso":false,"motivo":"utente"})", nullptr},
      {R"({"k":"controllo","concesso":false})", "evento non valido: manca `motivo`"},
      {R"({"k":"controllo","concesso":false,"motivo":"boh"})",
       "evento non valido: `motivo` non ammesso"},
      {R"({"k":"controllo","concesso":1})",
       "evento non valido: `concesso` deve essere un booleano"},
      {R"({"k":"pausa","ms":1500})", nullptr},
      {R"({"k":"pausa","ms":86400001})",
       "evento non valido: `ms` deve essere un intero da 0 a 86400000"},
      {R"({"k":"pausa","ms":-1})", "evento non valido: `ms` deve essere un intero da 0 a 86400000"},
      {R"({"k":"pausa","ms":1.5})",
       "evento non valido: `ms` deve essere un intero da 0 a 86400000"},
      {R"({"k":"appunti","verso":"all_operatore","caratteri":12})", nullptr},
      {R"({"k":"appunti","verso":"dall_operatore","caratteri":0})", nullptr},
      {R"({"k":"appunti","verso":"altro","caratteri":0})",
       "evento non valido: `verso` non ammesso"},
      {R"({"k":"appunti","verso":"all_operatore","s":"segreto"})",
       "evento non valido: manca `caratteri`"},
      {R"({"k":"ricevuto","percorso":"/home/anna/Downloads/Veltra/relazione (2).pdf"})", nullptr},
      {R"({"k":"ricevuto","percorso":"/etc/passwd"})",
       "evento non valido: `percorso` non e' l'ultimo file ricevuto"},
      {R"({"k":"ricevuto_no","nome":"x","esito":"rifiutato","motivo":"no"})", nullptr},
      {R"({"k":"ricevuto_no","nome":"x","esito":"perso","motivo":"no"})",
       "evento non valido: `esito` non ammesso"},
      {inviato.c_str(), nullptr},
      {R"({"k":"inviato","nome":"a.txt","byte":3,"sha256":"ABC"})",
       "evento non valido: `sha256` deve avere 64 cifre esadecimali"},
      {R"({"k":"invio_no","nome":"a.txt","motivo":"canale chiuso"})", nullptr},
      {R"({"k":"fine","motivo":"stop"})", "evento non valido: tipo di evento sconosciuto"},
      {R"({"k":"boh"})", "evento non valido: tipo di evento sconosciuto"},
      {R"({"k":7})", "evento non valido: `k` deve essere un testo"},
      {R"([1,2])", "evento non valido: atteso un oggetto"},
  };
  for (const auto& c : cases) {
    // json::parse throws on malformed text, so each row must be well-formed JSON; a wrong shape
    // such as [1,2] still reaches dalla_pagina and is refused there.
    const Expected<Evento> e = dalla_pagina(json::parse(c.evento), kOra, kUltimo);
    if (c.errore == nullptr) {
      EXPECT_TRUE(e) << c.evento << ": " << (e ? "" : e.error());
    } else {
      // Stops the test here if the event was accepted, since the next line reads an error that
      // would not exist.
      ASSERT_FALSE(e) << c.evento;
      EXPECT_EQ(e.error(), c.errore) << c.evento;
    }
  }
  // Without a kept file, no "ricevuto" is believed.
  EXPECT_FALSE(dalla_pagina(json::parse(R"({"k":"ricevuto","percorso":""})"), kOra, std::nullopt));
}

// The page sends a size of 1 and a digest of "x", and both are passed over: the event carries
// 1363149 bytes and the kept file's digest. Only the path is compared with the kept file, and the
// name is its last component.
TEST(EventoDallaPagina, AReceivedFileTakesTheStoresSizeAndDigest) {
  const Expected<Evento> e = dalla_pagina(
      json{{"k", "ricevuto"}, {"percorso", kUltimo.percorso}, {"byte", 1}, {"sha256", "x"}}, kOra,
      kUltimo);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->nome, "relazione (2).pdf");
  EXPECT_EQ(e->numero, kUltimo.byte);
  EXPECT_EQ(e->sha256, kUltimo.sha256);
  EXPECT_EQ(e->quando.ms, kOra.ms);
}

// Control characters and line separators are dropped, not turned into spaces, so "riga" and
// "falsa" join up. A name with a line break could otherwise pass for a second line of the receipt.
TEST(EventoDallaPagina, NamesAndReasonsAreCleanedAndBounded) {
  const Expected<Evento> e = dalla_pagina(json{{"k", "invio_no"},
                                               {"nome", "riga\nfalsa\r\t\x7f\u0085\u2028.txt"},
                                               {"motivo", std::string(400, 'm')}},
                                          kOra, std::nullopt);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->nome, "rigafalsa.txt");
  // The limit counts the text that is kept; the ellipsis comes on top of it, so a cut reason is
  // one character longer than kMaxMotivo.
  EXPECT_EQ(e->motivo, std::string(kMaxMotivo, 'm') + "\u2026");
  // The limit is in characters, not bytes: "città" is 5 characters but 6 bytes in UTF-8, and a cut
  // by bytes would split the "à".
  EXPECT_EQ(testo_pulito("città ✓", 5), "città\u2026");
  // A byte that is not valid UTF-8 becomes one U+FFFD. The literal is split because a hexadecimal
  // escape runs on as long as digits follow, and would take the "a" with it.
  EXPECT_EQ(testo_pulito("\xff"
                         "a",
                         10),
            "\uFFFD"
            "a");
}

TEST(EventoDallaPagina, TheOperatorsNameIsCleanedOfWhatCouldDisguiseIt) {
  struct Case {
    std::string dato;
    std::string atteso;
  };
  // The order of the steps shows in the rows: "\x01 Mario Rossi \x02" loses its spaces only if the
  // control characters go first, and three spaces before a name of exactly kMaxOperatore letters
  // must not cost it an ellipsis, so the ends are trimmed before the length is checked.
  const Case cases[] = {
      {"Mario Rossi (Assistenza Rossi Srl)", "Mario Rossi (Assistenza Rossi Srl)"},
      // Direction marks and overrides, control characters and line breaks go; then the ends.
      {"  \u202EMario\u202C \u2066Rossi\u2069\u200E\u200F\u061C\u202A\u202B\u202D\u2067\u2068 ",
       "Mario Rossi"},
      {"\tMario\nRossi\r\x7f\u0085\u2028", "MarioRossi"},
      {"\x01 Mario Rossi \x02", "Mario Rossi"},
      {std::string(500, 'm'), std::string(kMaxOperatore, 'm') + "\u2026"},
      {"   " + std::string(kMaxOperatore, 'm'), std::string(kMaxOperatore, 'm')},
      {"Anna \U0001F600 (Città)", "Anna \U0001F600 (Città)"},
      {"\u202E \u2066\n ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    const Expected<Evento> e = dalla_pagina(
        json{{"k", "inizio"}, {"codice", "123456"}, {"operatore", c.dato}}, kOra, std::nullopt);
    ASSERT_TRUE(e) << c.dato;
    EXPECT_EQ(e->operatore, c.atteso) << c.dato;
    // Cleaning twice must change nothing, because the journal's reader cleans the name again. A
    // cut name is one character over the limit, yet a second cut takes off the ellipsis and puts
    // it back.
    EXPECT_EQ(nome_operatore(e->operatore), e->operatore) << c.dato;
  }
}

TEST(Giornale, TheStartKeepsItsEarlierFormAndAddsTheOperatorOnlyWhenKnown) {
  Evento e = *dalla_pagina(json{{"k", "inizio"}, {"codice", "123456"}}, kOra, std::nullopt);
  // As a journal of an earlier version holds it: it reads, with no operator.
  const std::string prima = R"({"codice":"123456","k":"inizio","t":1797325331000,"z":60})";
  // The keys stand in alphabetical order, as nlohmann::json keeps them, so the whole line can be
  // compared as text.
  EXPECT_EQ(riga_giornale(e), prima);
  ASSERT_TRUE(dal_giornale(prima));
  EXPECT_EQ(dal_giornale(prima)->operatore, "");
  // An earlier version started the journal only once connected: without the field, connected.
  EXPECT_TRUE(dal_giornale(prima)->connessa);
  // `connessa` is written only when it is false; true is left out, and a line without the field
  // reads as true.
  e.connessa = false;
  EXPECT_EQ(riga_giornale(e),
            R"({"codice":"123456","connessa":false,"k":"inizio","t":1797325331000,"z":60})");
  EXPECT_FALSE(dal_giornale(riga_giornale(e))->connessa);
  e.connessa = true;
  // The name is one more field beside the earlier ones, which a reader that does not
  // know it passes over.
  e.operatore = "Mario Rossi (Assistenza \"Rossi\" Srl)";
  // The raw strings need the delimiter j because the text itself holds a bracket followed by a
  // quote, which would end a plain one.
  const std::string con_nome =
      R"j({"codice":"123456","k":"inizio","operatore":"Mario Rossi (Assistenza \"Rossi\" Srl)",)j"
      R"j("t":1797325331000,"z":60})j";
  EXPECT_EQ(riga_giornale(e), con_nome);
  ASSERT_TRUE(dal_giornale(con_nome));
  EXPECT_EQ(dal_giornale(con_nome)->operatore, e.operatore);
  // A name the host did not clean is cleaned as it is read; one it could not have written
  // leaves the line out; an empty one is no name.
  const std::optional<Evento> sporco =
      dal_giornale(R"({"t":1,"z":60,"k":"inizio","codice":"123456","operatore":" \u202eAnna\n"})");
  ASSERT_TRUE(sporco);
  EXPECT_EQ(sporco->operatore, "Anna");
  EXPECT_FALSE(dal_giornale(R"({"t":1,"z":60,"k":"inizio","codice":"123456","operatore":1})"));
  const std::optional<Evento> vuoto =
      dal_giornale(R"({"t":1,"z":60,"k":"inizio","codice":"123456","operatore":""})");
  ASSERT_TRUE(vuoto);
  EXPECT_EQ(vuoto->operatore, "");
}

// The comparison is between the first line and the line written again from what was read, so a
// field lost in reading shows up as a difference in the text.
TEST(Giornale, LinesGoBackToTheSameEvents) {
  const std::string sha = std::string(64, 'd');
  for (const char* pagina :
       {R"({"k":"inizio","codice":"123456"})",
        R"j({"k":"inizio","codice":"123456","operatore":"Anna Bianchi (Helpdesk \"Nord\")"})j",
        R"({"k":"inizio","codice":"123456","connessa":false})", R"({"k":"connessa"})",
        R"({"k":"controllo","concesso":true})",
        R"({"k":"controllo","concesso":false,"motivo":"connessione"})", R"({"k":"pausa","ms":7})",
        R"({"k":"appunti","verso":"dall_operatore","caratteri":3})",
        R"({"k":"ricevuto","percorso":"/home/anna/Downloads/Veltra/relazione (2).pdf"})",
        R"({"k":"ricevuto_no","nome":"é\"x","esito":"interrotto","motivo":"canale chiuso"})",
        R"({"k":"invio_no","nome":"b","motivo":"c"})"}) {
    const Expected<Evento> e = dalla_pagina(json::parse(pagina), kOra, kUltimo);
    ASSERT_TRUE(e) << pagina;
    const std::string riga = riga_giornale(*e);
    // The journal holds one event per line, so a line break inside an event would cut it in two
    // for the reader.
    EXPECT_EQ(riga.find('\n'), std::string::npos);
    const std::optional<Evento> letto = dal_giornale(riga);
    ASSERT_TRUE(letto) << riga;
    EXPECT_EQ(riga_giornale(*letto), riga);
  }
  // dalla_pagina refuses this kind, so the event is filled in by hand. The reason must be a known
  // one: the next test has "altro" left out.
  Evento fine;
  fine.quando = kOra;
  fine.tipo = Tipo::fine;
  fine.motivo = "finestra";
  ASSERT_TRUE(dal_giornale(riga_giornale(fine)));
}

TEST(Giornale, LinesTheHostCouldNotHaveWrittenAreLeftOut) {
  // The last millisecond of the year 9999 is still read; one more, in the table below, is not.
  EXPECT_TRUE(dal_giornale(R"({"t":253402300799999,"z":60,"k":"pausa","ms":1})"));
  // Broken JSON, an empty line and a stray byte must give an empty result and not an exception.
  // 18446744073709551615 is the largest unsigned 64-bit number and does not fit a signed time, so
  // it must be refused and not wrap round.
  for (const char* riga :
       {R"({"t":1,"z":60,"k":"inizio","codice":"123456")",     // cut short by a kill
        R"({"t":1,"z":60,"k":"inizio","codice":"1234567"})",   // an altered code
        R"({"t":1,"z":6000,"k":"pausa","ms":1})",              // no such offset
        R"({"t":-1,"z":60,"k":"pausa","ms":1})",               // before 1970
        R"({"t":253402300800000,"z":60,"k":"pausa","ms":1})",  // after the year 9999
        R"({"t":18446744073709551615,"z":60,"k":"pausa","ms":1})",
        R"({"t":"1","z":60,"k":"pausa","ms":1})", R"({"z":60,"k":"pausa","ms":1})",
        R"({"t":1,"z":60,"k":"fine","motivo":"altro"})",
        R"({"t":1,"z":60,"k":"ricevuto","nome":"a","percorso":"b","byte":1,"sha256":"x"})", "",
        "[]", "\xff"}) {
    EXPECT_FALSE(dal_giornale(riga)) << riga;
  }
}

}  // namespace
}  // namespace veltra::riepilogo
