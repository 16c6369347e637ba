/*
 * Runs launch_browser, claim_profile_dir and find_browser against real processes and files in a
 * fresh temporary directory. The launch tests start /bin/sh in the browser's place, so its
 * descriptors, environment and exit status can be checked exactly. Several tests change
 * process-wide environment variables before the call and unset or restore them after it, so they
 * must not share a process with tests running at the same time.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/browser_process.h"

namespace veltra::platform {
namespace {
namespace fs = std::filesystem;

class BrowserProcessPosix : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/browser_process_test.XXXXXX";
    // mkdtemp replaces the X's in place, so the template must be a writable array, and dir_ takes
    // its value only after the call.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// Reads until read() returns 0, the end of the stream, so it comes back only once the child's
// writing end is closed.
std::string read_to_end(BrowserPipe& pipe) {
  std::string got;
  char buf[7];  // small on purpose: the answer arrives in pieces
  for (size_t n; (n = pipe.read(buf)) > 0;) got.append(buf, n);
  return got;
}

// A shell script stands in for the browser: it reads commands on descriptor 3
// and answers on descriptor 4.
TEST_F(BrowserProcessPosix, PipeUsesDescriptorsThreeAndFourAndTheExitCodeIsReported) {
  const fs::path log = dir_ / "log";
  // head stops after exactly 11 bytes, so the script ends although the test still holds its own
  // end of the pipe open.
  auto b = launch_browser("/bin/sh", {"-c", "echo to-log; head -c 11 <&3 | tr a-z A-Z >&4; exit 3"},
                          log);
  ASSERT_TRUE(b) << b.error();
  // The explicit length keeps the embedded zero byte: 5 + 1 + 5 = 11. Without it the string would
  // stop after "hello".
  ASSERT_TRUE(b->pipe->write(std::string("hello\0world", 11)));
  EXPECT_EQ(read_to_end(*b->pipe), std::string("HELLO\0WORLD", 11));
  const BrowserExit exit = b->process->wait();
  EXPECT_FALSE(exit.signaled);
  EXPECT_EQ(exit.code, 3);
  std::ifstream in(log);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "to-log");
}

// On Linux the browser reads its interface language from LANGUAGE, not from --lang.
TEST_F(BrowserProcessPosix, TheLanguageSwitchAlsoReachesTheEnvironment) {
  ::setenv("LANGUAGE", "de", 1);
  // Returns the first line the script wrote. The old log is removed first so that an earlier
  // answer cannot be read again, and wait() comes before the read so that the line is complete.
  const auto language_seen = [&](std::vector<std::string> args) {
    const fs::path log = dir_ / "lingua";
    fs::remove(log);
    auto b = launch_browser("/bin/sh", args, log);
    EXPECT_TRUE(b) << b.error();
    if (!b) return std::string();
    b->process->wait();
    std::ifstream in(log);
    std::string line;
    std::getline(in, line);
    return line;
  };
  // After the script, sh takes the other arguments as its own; they stay unread.
  EXPECT_EQ(language_seen({"-c", "echo \"$LANGUAGE\" $(env | grep -c ^LANGUAGE=)", "--lang=it"}),
            "it 1");
  // Without --lang the inherited "de" passes through. The count of 1 above shows that the switch
  // replaces the inherited entry instead of adding a second one.
  EXPECT_EQ(language_seen({"-c", "echo \"$LANGUAGE\""}), "de");
  ::unsetenv("LANGUAGE");
}

TEST_F(BrowserProcessPosix, ClosingThePipeEndsTheBrowsersInputAndKillEndsIt) {
  auto reader = launch_browser("/bin/sh", {"-c", "cat <&3 >/dev/null; exit 0"}, std::nullopt);
  ASSERT_TRUE(reader) << reader.error();
  // Dropping the pipe gives cat its end of input on descriptor 3. Without this the script would
  // not finish and wait() would block.
  reader->pipe.reset();
  const BrowserExit done = reader->process->wait();
  EXPECT_FALSE(done.signaled);
  EXPECT_EQ(done.code, 0);

  // exec turns the shell itself into sleep, so kill() hits the sleeper directly. A separate sleep
  // child could survive the shell and hold the pipe open, which would stall the read below.
  auto sleeper = launch_browser("/bin/sh", {"-c", "exec sleep 30"}, std::nullopt);
  ASSERT_TRUE(sleeper) << sleeper.error();
  sleeper->process->kill();
  const BrowserExit killed = sleeper->process->wait();
  EXPECT_TRUE(killed.signaled);
  // For a signaled exit, code carries the signal number, here SIGKILL.
  EXPECT_EQ(killed.code, 9);
  // Its end of the pipe closed with it.
  EXPECT_EQ(read_to_end(*sleeper->pipe), "");
  EXPECT_FALSE(launch_browser(dir_ / "missing", {}, std::nullopt));
}

TEST_F(BrowserProcessPosix, EachClaimGetsAProfileNoOtherClaimHolds) {
  ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  // Nothing is released between the two calls, so the second must move on to the next numbered
  // name.
  auto first = claim_profile_dir();
  auto second = claim_profile_dir();
  ::unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*first, dir_ / "brelvane_helpdesk" / "profilo");
  EXPECT_EQ(*second, dir_ / "brelvane_helpdesk" / "profilo-2");
}

TEST_F(BrowserProcessPosix, TheNamedBrowserMustBeAnExecutable) {
  const fs::path exe = dir_ / "browser";
  const fs::path plain = dir_ / "plain";
  std::ofstream(exe) << "#!/bin/sh\n";
  std::ofstream(plain) << "";
  // Only this file gets the execute bit; the plain one keeps its creation mode and must be
  // refused.
  fs::permissions(exe, fs::perms::owner_all);
  // Copied into a string because the pointer from getenv may not survive the setenv that follows.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", ("/nonexistent:" + dir_.string()).c_str(), 1);
  // A full path is checked as given, while a bare name is looked up on PATH, whose first folder
  // does not exist and must be passed over.
  struct Case {
    std::string named;
    std::optional<fs::path> found;
  } cases[] = {
      {exe.string(), exe},     {plain.string(), std::nullopt},           {"browser", exe},
      {"plain", std::nullopt}, {(dir_ / "none").string(), std::nullopt},
  };
  for (const Case& c : cases) {
    ::setenv(kBrowserEnv, c.named.c_str(), 1);
    EXPECT_EQ(find_browser(), c.found) << c.named;
  }
  ::unsetenv(kBrowserEnv);
  // Nothing named and nothing on PATH: Debian's chromium at its fixed place.
  ::setenv("PATH", "/nonexistent", 1);
  // The expected result depends on whether this machine has Chromium installed.
  const bool debian = ::access("/usr/bin/chromium", X_OK) == 0;
  EXPECT_EQ(find_browser(), debian ? std::optional<fs::path>("/usr/bin/chromium") : std::nullopt);
  ::setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
}  // namespace veltra::platform
