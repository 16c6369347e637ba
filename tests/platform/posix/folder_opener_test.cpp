// The Linux folder opener: the real seam, with a stand-in xdg-open on PATH
// that records the arguments it was started with.
#include "platform/folder_opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "support/scoped_env.h"

namespace veltra::platform {
namespace {

namespace fs = std::filesystem;

class FolderOpenerTest : public ::testing::Test {
 protected:
  FolderOpenerTest()
      : root_(fs::temp_directory_path() /
              ("veltra-opener-" + std::to_string(std::random_device()()))) {
    fs::create_directories(root_ / "bin");
  }
  ~FolderOpenerTest() override { fs::remove_all(root_); }

  void install(const std::string& body) {
    const fs::path program = root_ / "bin" / "xdg-open";
    std::ofstream(program) << body;
    ::chmod(program.c_str(), 0755);
  }
  // What the stand-in wrote, once it has finished writing (it runs detached).
  std::string recorded() const {
    const fs::path done = root_ / "fatto";
    for (int i = 0; i < 500 && !fs::exists(done); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(root_ / "argomenti");
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path root_;
};

TEST_F(FolderOpenerTest, StartsTheOpenerWithTheFolderAsItsOnlyArgument) {
  // Each argument on its own line, then a mark: a shell would have split the
  // name or run the part after the semicolon.
  install("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
          (root_ / "argomenti").string() + "\"\n: > \"" + (root_ / "fatto").string() + "\"\n");
  const fs::path folder = root_ / "Downloads" / "Veltra; touch rotto $(id)";
  fs::create_directories(folder);
  testing::ScopedEnv path("PATH", ((root_ / "bin").string() + ":/usr/bin:/bin").c_str());
  const Status s = FolderOpener::Create()->open(folder);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(recorded(), folder.string() + "\n");
  EXPECT_FALSE(fs::exists(root_ / "Downloads" / "rotto"));
}

TEST_F(FolderOpenerTest, AMissingOrBrokenOpenerIsAClearError) {
  const fs::path folder = root_ / "cartella";
  fs::create_directories(folder);
  {
    testing::ScopedEnv path("PATH", (root_ / "bin").string().c_str());
    const Status s = FolderOpener::Create()->open(folder);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "xdg-open non trovato nel PATH");
  }
  // Executable but not a program: the failed start is reported, not lost in a child.
  install(
      "\x7f"
      "ELF rotto");
  testing::ScopedEnv path("PATH", (root_ / "bin").string().c_str());
  const Status s = FolderOpener::Create()->open(folder);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("avvio di xdg-open non riuscito: ", 0), 0u) << s.error();
}

TEST_F(FolderOpenerTest, AnOpenerThatEndsInFailureIsReportedWithItsStatus) {
  const fs::path folder = root_ / "cartella";
  fs::create_directories(folder);
  testing::ScopedEnv path("PATH", ((root_ / "bin").string() + ":/usr/bin:/bin").c_str());
  // xdg-open's answer on a desktop without a file manager.
  install("#!/bin/sh\nexit 3\n");
  Status s = FolderOpener::Create()->open(folder);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "xdg-open non ha aperto la cartella (codice di uscita 3)");
  // Killed by a signal.
  install("#!/bin/sh\nkill -TERM $$\n");
  s = FolderOpener::Create()->open(folder);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "xdg-open terminato dal segnale 15");
  // Exit status 0 after a while: opened.
  install("#!/bin/sh\nsleep 0.3\nexit 0\n");
  s = FolderOpener::Create()->open(folder);
  EXPECT_TRUE(s.ok()) << s.error();
}

TEST_F(FolderOpenerTest, AnOpenerStillRunningAfterTheWaitCountsAsOpened) {
  const fs::path folder = root_ / "cartella";
  fs::create_directories(folder);
  testing::ScopedEnv path("PATH", ((root_ / "bin").string() + ":/usr/bin:/bin").c_str());
  // A file manager kept in the foreground, which would fail later: too late to matter.
  install("#!/bin/sh\nsleep 8\nexit 4\n");
  const auto start = std::chrono::steady_clock::now();
  const Status s = FolderOpener::Create()->open(folder);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(s.ok()) << s.error();
  EXPECT_GE(took, std::chrono::milliseconds(4500));
  EXPECT_LT(took, std::chrono::milliseconds(7000)) << "the UI thread waited past the bound";
}

}  // namespace
}  // namespace veltra::platform
