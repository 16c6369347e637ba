// The command that shows the received files' folder, with the desktop's opener faked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "host/dispatcher.h"
#include "support/captured_output.h"
#include "support/scoped_env.h"

namespace veltra {
namespace {

using nlohmann::json;

// Records the folders it is asked to open and gives the same prepared answer each time. The list
// is held by reference and belongs to the fixture, so its entries survive when the opener is
// replaced.
class FakeOpener final : public platform::FolderOpener {
 public:
  explicit FakeOpener(std::vector<std::filesystem::path>& opened, Status answer)
      : opened_(opened), answer_(std::move(answer)) {}
  Status open(const std::filesystem::path& folder) override {
    opened_.push_back(folder);
    return answer_;
  }

 private:
  std::vector<std::filesystem::path>& opened_;
  Status answer_;
};

// Points HOME at a fresh temporary directory, so that the download folder is found below it, and
// puts a fake opener in the services. Tests then change the opener's answer or the directory
// before they call the command.
class OpenDownloadFolderTest : public ::testing::Test {
 protected:
  OpenDownloadFolderTest()
      : home_(std::filesystem::temp_directory_path() /
              ("veltra-cartella-" + std::to_string(std::random_device()()))) {
    std::filesystem::create_directories(home_);
    services_.injection_sender = std::make_shared<InjectionQueue>(256);
    // Success is the default answer. The constructor body runs once the members exist, so opened_
    // can be bound here although it is declared last.
    answer_with(Status());
  }
  // The directory is removed while HOME still points at it; the environment guards are members and
  // are destroyed after this body.
  ~OpenDownloadFolderTest() override { std::filesystem::remove_all(home_); }

  void answer_with(Status answer) {
    // The dispatcher already exists when the opener is replaced, so it has to look the opener up
    // in services_ when a command runs.
    services_.folders = std::make_unique<FakeOpener>(opened_, std::move(answer));
  }
  CommandResult call(const char* args) {
    auto r = dispatcher_.dispatch("open_download_folder", json::parse(args));
    EXPECT_TRUE(r.has_value());
    return r.value_or(CommandResult::failure("non gestito"));
  }
  std::filesystem::path folder() const { return home_ / "Downloads" / "Veltra"; }

  // Has to stay above user_home_, whose initializer reads it.
  std::filesystem::path home_;
  testing::ScopedEnv user_home_{"HOME", home_.string().c_str()};
  testing::ScopedEnv profile_{"USERPROFILE", nullptr};
  HostState state_;
  Services services_{platform::MonitorSource::Create(), platform::Clipboard::Create(), {}};
  Dispatcher dispatcher_{state_, services_};
  std::vector<std::filesystem::path> opened_;
};

TEST_F(OpenDownloadFolderTest, OpensOnlyTheHostsOwnFolderWhateverTheArguments) {
  // Not behind the control switch: the user asks for it, on the user's own screen.
  ASSERT_FALSE(state_.control_enabled.load());
  // A path in the arguments is neither an error nor followed: the call succeeds and the folder
  // stays the same.
  for (const char* args : {"{}", "null", R"({"path":"/etc"})", R"({"cartella":"C:\\Windows"})"}) {
    testing::CapturedOutput out(1);
    const auto r = call(args);
    EXPECT_TRUE(r.ok) << args << " " << r.value;
    EXPECT_EQ(r.value, json(nullptr)) << args;
    EXPECT_EQ(out.text(), "[file] cartella dei file ricevuti aperta: " + folder().string() + "\n");
  }
  ASSERT_EQ(opened_.size(), 4u);
  for (const auto& p : opened_) EXPECT_EQ(p, folder());
  // Made on the way, before any file has arrived.
  EXPECT_TRUE(std::filesystem::is_directory(folder()));
}

TEST_F(OpenDownloadFolderTest, AFailingOpenerIsReportedAndWritesNoLine) {
  answer_with(Status::failure("xdg-open non trovato nel PATH"));
  // The two streams are captured apart, because a failure must leave standard output empty and put
  // its cause on standard error.
  testing::CapturedOutput out(1);
  testing::CapturedOutput err(2);
  const auto r = call("{}");
  EXPECT_FALSE(r.ok);
  // The user is told where the files are; the cause goes to the host's log.
  EXPECT_EQ(r.value,
            json("Impossibile aprire la cartella. I file ricevuti sono in: " + folder().string()));
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(err.text(), "[file] apertura della cartella fallita: xdg-open non trovato nel PATH: " +
                            folder().string() + "\n");
  // The opener was reached once and not tried again.
  EXPECT_EQ(opened_.size(), 1u);
}

#ifndef _WIN32
TEST_F(OpenDownloadFolderTest, AnOpenerThatExitsWithAnErrorIsAFailureOfTheCommand) {
  // The real opener, with a stand-in xdg-open that finds no file manager
  // (exit status 3, as on a desktop without one).
  const std::filesystem::path bin = home_ / "bin";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nexit 3\n";
  // A file made by ofstream is not executable, and the opener has to run it as a program. The
  // stream above is a temporary, closed at the end of its statement, so the script is complete by
  // now.
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  // bin comes first, so this xdg-open is found before an installed one.
  testing::ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
  // Replaces the fake from the constructor, so opened_ plays no part in this test.
  services_.folders = platform::FolderOpener::Create();
  testing::CapturedOutput out(1);
  testing::CapturedOutput err(2);
  const auto r = call("{}");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value,
            json("Impossibile aprire la cartella. I file ricevuti sono in: " + folder().string()));
  EXPECT_EQ(out.text(), "") << "the host logged an opening that did not happen";
  EXPECT_EQ(err.text(),
            "[file] apertura della cartella fallita: xdg-open non ha aperto la cartella (codice "
            "di uscita 3): " +
                folder().string() + "\n");
}
#endif

TEST_F(OpenDownloadFolderTest, AFolderThatCannotBeMadeIsNotOpened) {
  // "Downloads" is a file: the folder cannot exist below it.
  std::ofstream(home_ / "Downloads") << "x";
  testing::CapturedOutput out(1);
  const auto r = call("{}");
  EXPECT_FALSE(r.ok);
  ASSERT_TRUE(r.value.is_string());
  // rfind with position 0 tests how the text begins. The cause that follows can differ between
  // systems and is not compared.
  EXPECT_EQ(r.value.get<std::string>().rfind("cartella non creata: ", 0), 0u) << r.value;
  // When the folder cannot be made the command stops before it reaches the opener.
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(out.text(), "");
}

}  // namespace
}  // namespace veltra
