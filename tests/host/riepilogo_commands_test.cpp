/*
 * Tests the commands that record a session's events and turn them into a receipt, called through
 * the dispatcher like the others. An inizio event opens the record, further riepilogo_evento calls
 * add to it, and riepilogo_chiudi closes it and answers the text; a lost page closes it too. A
 * received file has to be completed through the file commands first, because its event is compared
 * with what the store kept.
 */
#include "host/riepilogo_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "common/base64.h"
#include "common/sha256.h"
#include "host/dispatcher.h"
#include "support/captured_output.h"
#include "support/scoped_env.h"

namespace veltra {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class RiepilogoCommandsTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order: home_, then the guards that read it, then the
  // services and the dispatcher, which are thus built with HOME already redirected.
  RiepilogoCommandsTest()
      : home_(fs::temp_directory_path() /
              ("veltra-riepilogo-cmd-" + std::to_string(std::random_device()()))),
        user_home_("HOME", home_.string().c_str()),
        profile_("USERPROFILE", nullptr) {
    fs::create_directories(home_);
    services.injection_sender = std::make_shared<InjectionQueue>(256);
  }
  ~RiepilogoCommandsTest() override { fs::remove_all(home_); }

  CommandResult call(std::string_view name, const json& args) {
    auto r = dispatcher.dispatch(name, args);
    EXPECT_TRUE(r.has_value()) << name;
    return r.value_or(CommandResult::failure("non gestito"));
  }
  fs::path folder() const { return home_ / "Downloads" / "Veltra"; }
  // Picks the receipts out by their name prefix, since received files share the folder.
  std::vector<fs::path> receipts() const {
    std::vector<fs::path> out;
    std::error_code ec;
    // With an error code the iterator does not throw: if the folder was never made, the loop has
    // no rounds and the list is empty.
    for (const auto& e : fs::directory_iterator(folder(), ec))
      if (e.path().filename().string().starts_with("riepilogo-")) out.push_back(e.path());
    return out;
  }

  fs::path home_;
  testing::ScopedEnv user_home_;
  testing::ScopedEnv profile_;
  HostState state;
  Services services{platform::MonitorSource::Create(), platform::Clipboard::Create(), {}};
  Dispatcher dispatcher{state, services};
};

TEST_F(RiepilogoCommandsTest, ArgumentsAreCheckedLikeEveryCommands) {
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  };
  // The argument is checked for presence and JSON type before its content. A pausa event is
  // refused because no record is open. An inizio with the five digits 12345 is refused and must
  // not open one, or the closing call after the loop would not answer null.
  const Case cases[] = {
      {"riepilogo_evento", "{}",
       "argomento `evento` del comando `riepilogo_evento` non valido: argomento mancante"},
      {"riepilogo_evento", R"({"evento":"inizio"})",
       "argomento `evento` del comando `riepilogo_evento` non valido: tipo non valido: atteso un "
       "oggetto"},
      {"riepilogo_evento", R"({"evento":{"k":"pausa","ms":1}})", "nessun riepilogo aperto"},
      {"riepilogo_evento", R"({"evento":{"k":"inizio","codice":"12345"}})",
       "evento non valido: `codice` deve avere 6 cifre"},
      {"riepilogo_chiudi", "{}",
       "argomento `motivo` del comando `riepilogo_chiudi` non valido: argomento mancante"},
      {"riepilogo_chiudi", R"({"motivo":1})",
       "argomento `motivo` del comando `riepilogo_chiudi` non valido: tipo non valido: trovato un "
       "intero, atteso un testo"},
      {"riepilogo_chiudi", R"({"motivo":"perche"})", "motivo non valido"},
  };
  for (const auto& c : cases) {
    const CommandResult r = call(c.name, json::parse(c.args));
    EXPECT_FALSE(r.ok) << c.name << " " << c.args;
    EXPECT_EQ(r.value, json(c.error)) << c.name << " " << c.args;
  }
  // Nothing recorded: closing answers null, whatever the control switch says.
  EXPECT_EQ(call("riepilogo_chiudi", {{"motivo", "stop"}}).value, json(nullptr));
  EXPECT_TRUE(receipts().empty());
}

TEST_F(RiepilogoCommandsTest, AReceivedFileIsRecordedWithTheDigestOfTheBytesWritten) {
  ASSERT_TRUE(call("riepilogo_evento", {{"evento", {{"k", "inizio"}, {"codice", "123456"}}}}).ok);
  // The file is sent as 300000 and 13 bytes, so the digest has to run across two pieces.
  const std::string one(300000, 'x');
  const std::string two = "fine del file";
  // Without control file_apri would be refused.
  call("set_control_enabled", {{"enabled", true}});
  ASSERT_TRUE(call("file_apri", {{"nome", "dati.bin"}, {"byte", one.size() + two.size()}}).ok);
  ASSERT_TRUE(call("file_pezzo", {{"b64", base64::encode(one)}}).ok);
  ASSERT_TRUE(call("file_pezzo", {{"b64", base64::encode(two)}}).ok);
  const CommandResult kept = call("file_chiudi", json::object());
  ASSERT_TRUE(kept.ok);
  // The event has to repeat this path exactly. With one x more it is refused, and the record stays
  // open for the correct event that follows.
  const std::string path = kept.value.get<std::string>();
  // Only the file the store kept last is believed.
  EXPECT_FALSE(
      call("riepilogo_evento", {{"evento", {{"k", "ricevuto"}, {"percorso", path + "x"}}}}).ok);
  ASSERT_TRUE(call("riepilogo_evento", {{"evento", {{"k", "ricevuto"}, {"percorso", path}}}}).ok);

  testing::CapturedOutput out(1);
  const CommandResult fine = call("riepilogo_chiudi", {{"motivo", "uscito"}});
  ASSERT_TRUE(fine.ok) << fine.value;
  Sha256 expected;
  // Computed from the bytes sent, not taken from the host's answer.
  expected.update(one + two);
  const std::string testo = fine.value["testo"].get<std::string>();
  // 300013 bytes divided by 1024 give 292.98, which is shown as 293,0 KB with a decimal comma.
  EXPECT_NE(testo.find("il file “dati.bin” (293,0 KB), salvato in " + path +
                       ". Impronta SHA-256: " + expected.hex() + "\n"),
            std::string::npos)
      << testo;
}

TEST_F(RiepilogoCommandsTest, ALostPageStillWritesTheReceipt) {
  ASSERT_TRUE(call("riepilogo_evento", {{"evento", {{"k", "inizio"}, {"codice", "123456"}}}}).ok);
  ASSERT_TRUE(call("riepilogo_evento", {{"evento", {{"k", "controllo"}, {"concesso", true}}}}).ok);
  {
    testing::CapturedOutput out(1);
    // riepilogo_chiudi is not sent in this test, so page_lost itself has to close the record and
    // write the file.
    dispatcher.page_lost();
  }
  const auto written = receipts();
  // Asserted before written[0] is read, and it also rules out a second receipt.
  ASSERT_EQ(written.size(), 1u);
  std::ifstream in(written[0]);
  const std::string testo(std::istreambuf_iterator<char>(in), {});
  // The receipt gives the lost page as the reason for the end, although no motivo was passed.
  EXPECT_NE(testo.find("perché la pagina del programma si è bloccata."), std::string::npos);
}

}  // namespace
}  // namespace veltra
