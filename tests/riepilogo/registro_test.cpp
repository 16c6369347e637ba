/*
 * Runs Registro on a real temporary folder through the life of a session. Accepted events are
 * added to a hidden journal named after the receipt to come; closing the session writes the
 * receipt and removes the journal. finish_leftovers does the same for journals that a killed
 * process left. The fixture supplies the folder and a clock that moves on by one second per
 * reading, so the order and number of calls decide the times and file names the tests expect.
 */
#include "riepilogo/registro.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "riepilogo/testo.h"
#include "support/captured_output.h"
#include "trasferimento/file_name.h"

namespace veltra::riepilogo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Copies the bytes as they are, white space included. A file that cannot be opened gives an empty
// string, so a missing receipt shows up as a failed search for its text.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test a folder of its own under a random name. Only the path is made here: tests that
// put files in first must create the folder, the others leave that to Registro.
class RegistroTest : public ::testing::Test {
 protected:
  RegistroTest()
      : folder_(fs::temp_directory_path() /
                ("veltra-riepilogo-" + std::to_string(std::random_device()())) / "Veltra") {}
  // Removes the random-named parent as well, not just the "Veltra" folder inside it.
  ~RegistroTest() override { fs::remove_all(folder_.parent_path()); }

  // Both callbacks use this fixture, so two registers made in one test share the folder and the
  // clock, and neither may outlive the fixture.
  Registro registro() {
    return Registro([this] { return folder_; },
                    [this] {
                      // The clock moves before it answers, which is why now_ starts one second
                      // before the first time expected.
                      now_.ms += 1000;
                      return now_;
                    });
  }
  // Sorted because the order of a directory listing is not specified. With the error code, a
  // folder that does not exist gives an empty list and not an exception.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder_, ec))
      out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path folder_;
  Istante now_{1797325331000 - 1000, 60};  // the first event at 15/12/2026 10:02:11
};

// A dot, the receipt's name, then the ending. The \x7F character is what sets a journal apart from
// a user's file that is otherwise named alike, as the last test shows.
const std::string kGiornale =
    "."
    "riepilogo-2026-12-15-100211-123456.txt"
    "\x7F.veltra-giornale";

TEST_F(RegistroTest, ASessionIsJournaledAsItGoesThenBecomesOneReceipt) {
  Registro r = registro();
  // Only an `inizio` opens a session: any other event before it is refused, and closing with
  // nothing open answers null.
  EXPECT_EQ(r.evento(json{{"k", "pausa"}, {"ms", 5}}, std::nullopt).value,
            json("nessun riepilogo aperto"));
  EXPECT_EQ(r.chiudi("uscito").value, json(nullptr));

  // The calls above may have read the clock. It is put back because the time of `inizio` goes into
  // the file names.
  now_.ms = 1797325331000 - 1000;
  ASSERT_TRUE(r.evento(json{{"k", "inizio"}, {"codice", "123456"}}, std::nullopt).ok);
  ASSERT_TRUE(r.evento(json{{"k", "controllo"}, {"concesso", true}}, std::nullopt).ok);
  // Refused events leave the journal as it was.
  EXPECT_FALSE(r.evento(json{{"k", "appunti"}, {"verso", "x"}, {"caratteri", 1}}, std::nullopt).ok);
  // Each accepted event is on disk at once, in the hidden journal.
  EXPECT_EQ(names(), std::vector<std::string>{kGiornale});
  const std::string giornale = read_file(folder_ / kGiornale);
  EXPECT_EQ(std::count(giornale.begin(), giornale.end(), '\n'), 2);
  EXPECT_NE(giornale.find(R"("k":"controllo")"), std::string::npos);

  std::string lines;
  CommandResult fine;
  {
    // The text is read inside the block, while the capture still exists.
    testing::CapturedOutput out(1);
    fine = r.chiudi("stop");
    lines = out.text();
  }
  ASSERT_TRUE(fine.ok) << fine.value;
  const fs::path receipt = folder_ / "riepilogo-2026-12-15-100211-123456.txt";
  EXPECT_EQ(fine.value["percorso"], receipt.string());
  EXPECT_EQ(lines, "[riepilogo] scritto: " + receipt.string() + "\n");
  // The journal is gone; the receipt is the text answered.
  EXPECT_EQ(names(), std::vector<std::string>{receipt.filename().string()});
  EXPECT_EQ(read_file(receipt), fine.value["testo"].get<std::string>());
  // The four calls since the clock was put back read it once each: `inizio` at 10:02:11,
  // `controllo` at 10:02:12, the refused event at 10:02:13 and the end at 10:02:14.
  EXPECT_NE(read_file(receipt).find("10:02:14  Hai terminato la sessione."), std::string::npos);
  // Nothing is open any more.
  EXPECT_EQ(r.chiudi("stop").value, json(nullptr));
  // The reason is checked even with no session open: "stop" answered null just above, while an
  // unknown reason fails. So does "interruzione", which is not one the caller may give.
  EXPECT_FALSE(r.chiudi("boh").ok);
  EXPECT_FALSE(r.chiudi("interruzione").ok);
}

// When the receipt's name is taken, the new one gets " (2)" before the extension and the older
// text stays untouched.
TEST_F(RegistroTest, AnExistingReceiptIsNeverReplaced) {
  fs::create_directories(folder_);
  std::ofstream(folder_ / "riepilogo-2026-12-15-100211-123456.txt") << "di prima";
  Registro r = registro();
  ASSERT_TRUE(r.evento(json{{"k", "inizio"}, {"codice", "123456"}}, std::nullopt).ok);
  CommandResult fine;
  {
    testing::CapturedOutput out(1);
    fine = r.chiudi("uscito");
  }
  ASSERT_TRUE(fine.ok);
  EXPECT_EQ(fs::path(fine.value["percorso"].get<std::string>()).filename(),
            "riepilogo-2026-12-15-100211-123456 (2).txt");
  EXPECT_EQ(read_file(folder_ / "riepilogo-2026-12-15-100211-123456.txt"), "di prima");
}

// A second `inizio` closes the open session as if its operator had left, then opens its own. The
// first session has the earlier time in its name, so it comes first in the sorted list.
TEST_F(RegistroTest, ANewOperatorOrALostPageFinishesTheOpenSession) {
  Registro r = registro();
  {
    testing::CapturedOutput out(1);
    r.evento(json{{"k", "inizio"}, {"codice", "111111"}}, std::nullopt);
    r.evento(json{{"k", "inizio"}, {"codice", "222222"}}, std::nullopt);
    r.chiudi_senza_pagina("pagina");
    r.chiudi_senza_pagina("pagina");  // nothing open: nothing more
  }
  const auto n = names();
  // Stops here on any other count, as the lines below index both entries.
  ASSERT_EQ(n.size(), 2u);
  EXPECT_NE(read_file(folder_ / n[0]).find("L'operatore si è scollegato."), std::string::npos);
  EXPECT_NE(read_file(folder_ / n[1]).find("La pagina del programma si è bloccata"),
            std::string::npos);
}

TEST_F(RegistroTest, AJournalAKillLeftBehindIsFinishedAtTheNextStart) {
  // The child works on a copy of the fixture: its readings do not move the parent's clock, so the
  // live session further down starts at 10:02:11 again and differs only by its code. SIGKILL lets
  // no destructor run, so the journal stays unfinished and the folder is not removed under the
  // parent.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Registro r = registro();
    r.evento(json{{"k", "inizio"}, {"codice", "654321"}}, std::nullopt);
    r.evento(json{{"k", "controllo"}, {"concesso", true}}, std::nullopt);
    r.evento(json{{"k", "appunti"}, {"verso", "all_operatore"}, {"caratteri", 9}}, std::nullopt);
    ::raise(SIGKILL);
  }
  int status = 0;
  // The folder may be looked at only once the child is dead, and the status must show that a
  // signal ended it, not a normal exit.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::string giornale =
      "."
      "riepilogo-2026-12-15-100211-654321.txt"
      "\x7F.veltra-giornale";
  ASSERT_EQ(names(), std::vector<std::string>{giornale});
  // A line the kill cut short is left out.
  std::ofstream(folder_ / giornale, std::ios::app) << R"({"t":1797325400000,"z":60,"k":"pa)";

  // A session of this run, still open, is not taken for an abandoned one.
  Registro live = registro();
  ASSERT_TRUE(live.evento(json{{"k", "inizio"}, {"codice", "999999"}}, std::nullopt).ok);

  std::string lines;
  {
    testing::CapturedOutput out(1);
    Registro::finish_leftovers(folder_);
    lines = out.text();
  }
  const fs::path receipt = folder_ / "riepilogo-2026-12-15-100211-654321.txt";
  EXPECT_EQ(lines, "[riepilogo] scritto dal giornale lasciato da un'esecuzione interrotta: " +
                       receipt.string() + "\n");
  // The half-written line is dated 10:03:20, so if it were counted the session would not end at
  // 10:02:13, the time of the last whole event. That moment closes the period of control too.
  const std::string testo = read_file(receipt);
  EXPECT_NE(testo.find("15/12/2026 10:02:13  L'operatore ha copiato il testo dei tuoi appunti "
                       "(9 caratteri).\n"
                       "15/12/2026 10:02:13  L'operatore ha avuto il controllo del mouse e della "
                       "tastiera dalle 10:02:12 alle 10:02:13 (1 secondo). Il controllo è finito "
                       "con la chiusura improvvisa del programma, dopo le 10:02:13.\n"
                       "15/12/2026 10:02:13  Il programma si è chiuso all'improvviso"),
            std::string::npos)
      << testo;
  const auto n = names();
  EXPECT_EQ(std::count(n.begin(), n.end(), giornale), 0);
  EXPECT_EQ(n.size(), 2u);  // the receipt and the live journal
  // Run again, nothing more happens.
  Registro::finish_leftovers(folder_);
  // A second pass must not write the receipt again, which would show as a further file with " (2)"
  // in its name.
  EXPECT_EQ(names(), n);
}

TEST_F(RegistroTest, TheOperatorsNameGoesThroughTheJournalIntoTheReceipt) {
  Registro r = registro();
  ASSERT_TRUE(r.evento(json{{"k", "inizio"},
                            {"codice", "123456"},
                            {"operatore", "Mario Rossi (Assistenza Rossi Srl)\u202E"}},
                       std::nullopt)
                  .ok);
  // The direction override at the end of the name is gone before the line reaches the disk: the
  // closing quote follows the bracket directly.
  EXPECT_NE(read_file(folder_ / kGiornale)
                .find(R"j("operatore":"Mario Rossi (Assistenza Rossi Srl)","t":)j"),
            std::string::npos);
  CommandResult fine;
  {
    testing::CapturedOutput out(1);
    fine = r.chiudi("uscito");
  }
  ASSERT_TRUE(fine.ok);
  EXPECT_NE(fine.value["testo"].get<std::string>().find(
                "Codice sessione: 123456\nOperatore: Mario Rossi (Assistenza Rossi Srl)\nDal "),
            std::string::npos)
      << fine.value["testo"];

  // Journals a killed run left: one of an earlier version, without the field, and one with it.
  const std::string prima = nome_giornale("riepilogo-2026-12-15-090000-111111.txt");
  const std::string dopo = nome_giornale("riepilogo-2026-12-15-090000-222222.txt");
  std::ofstream(folder_ / prima) << R"({"t":1797321600000,"z":60,"k":"inizio","codice":"111111"})"
                                    "\n";
  std::ofstream(folder_ / dopo) << R"({"t":1797321600000,"z":60,"k":"inizio","codice":"222222",)"
                                   R"("operatore":"Anna Bianchi"})"
                                   "\n";
  {
    testing::CapturedOutput out(1);
    Registro::finish_leftovers(folder_);
  }
  const std::string senza = read_file(folder_ / "riepilogo-2026-12-15-090000-111111.txt");
  const std::string con = read_file(folder_ / "riepilogo-2026-12-15-090000-222222.txt");
  EXPECT_NE(senza.find("Codice sessione: 111111\nDal "), std::string::npos) << senza;
  EXPECT_NE(con.find("Codice sessione: 222222\nOperatore: Anna Bianchi\nDal "), std::string::npos)
      << con;
}

// Without an `inizio` there is no code or starting time to build a receipt from, so the journal is
// deleted and nothing is written.
TEST_F(RegistroTest, AJournalWithoutItsStartIsRemovedWithoutAReceipt) {
  fs::create_directories(folder_);
  const std::string giornale =
      "."
      "riepilogo-x"
      "\x7F.veltra-giornale";
  std::ofstream(folder_ / giornale) << R"({"t":1,"z":60,"k":"pausa","ms":1})"
                                       "\n";
  // A received file that only looks like a journal is a file of the user's.
  std::ofstream(folder_ / ".riepilogo-2026-12-15-100211-123456.txt.veltra-giornale") << "x";
  Registro::finish_leftovers(folder_);
  EXPECT_EQ(names(),
            std::vector<std::string>{".riepilogo-2026-12-15-100211-123456.txt.veltra-giornale"});
  // A journal's name must be known as such and must not also count as that of a partial transfer.
  EXPECT_TRUE(is_nome_giornale(nome_giornale("riepilogo-a.txt")));
  EXPECT_FALSE(trasferimento::is_partial_name(nome_giornale("riepilogo-a.txt")));
}

}  // namespace
}  // namespace veltra::riepilogo
