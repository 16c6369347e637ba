// The X11 clipboard against other X clients (xclip) on the display in DISPLAY.
#include "platform/x11/clipboard_x11.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawnp so that the child gets this process's environment, DISPLAY included.
extern char** environ;

namespace veltra::platform {
namespace {

using namespace std::chrono_literals;

std::string repeat(std::string_view piece, size_t times) {
  std::string s;
  for (size_t i = 0; i < times; ++i) s += piece;
  return s;
}

/// A child process started with a pipe on its standard input; stopped (by
/// its PID) and reaped when the object goes.
class Child {
 public:
  // Spawns the program, feeds it all of `input` and closes the pipe, so the child sees the end of
  // its input. If the pipe or the spawn fails, pid_ stays or becomes -1 and started() answers
  // false.
  Child(std::vector<std::string> argv, std::string_view input) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    // Without this the child would hold a write end of its own standard input and would never see
    // it end.
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The pointers lead into the strings of `argv`, which must stay unchanged until the spawn; the
    // null ends the list.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // posix_spawnp returns an error number and may leave pid_ unspecified on failure, hence the
    // reset.
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    // A write may take only part of the input, so the loop goes on from `done`.
    for (size_t done = 0; pid_ > 0 && done < input.size();) {
      const ssize_t n = ::write(fds[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fds[1]);
  }
  ~Child() {
    if (pid_ <= 0) return;
    int status = 0;
    // 0 means still running: the child is then told to stop and waited for. One that has already
    // ended is reaped by this call itself.
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, &status, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return pid_ > 0; }
  /// True once the child has ended (it is reaped then).
  bool exited() {
    int status = 0;
    // Forgetting the PID once it is reaped keeps the destructor from signalling another process
    // that may have got the same number. A child that never started counts as ended too.
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
    return pid_ <= 0;
  }

 private:
  pid_t pid_ = -1;
};

// The X server of a loaded test machine now and then refuses a connection
// for a moment, so the helpers below try again a few times.
constexpr int kAttempts = 5;

/// What another program gets when it pastes: xclip's output for a target.
std::string paste(const char* target = "UTF8_STRING") {
  const std::string command =
      std::string("xclip -o -selection clipboard -t ") + target + " 2>/dev/null";
  std::string out;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return "<popen fallita>";
    // Drops what a failed attempt may have printed, so attempts never add up.
    out.clear();
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    // Zero means that xclip succeeded. After the last failed attempt its output is returned as it
    // is.
    if (::pclose(p) == 0) break;
    std::this_thread::sleep_for(50ms);
  }
  return out;
}

// The result may still be in error after the last attempt, so the caller has to check it.
// Connections in error need xcb_disconnect as well, which the loop does before each new try.
xcb_connection_t* connect_retrying() {
  xcb_connection_t* c = nullptr;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (c != nullptr) xcb_disconnect(c);
    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) == 0) break;
    std::this_thread::sleep_for(50ms);
  }
  return c;
}

/// Starts xclip serving `text` and waits until `reader` sees it.
std::unique_ptr<Child> offer_with_xclip(Clipboard& reader, const std::string& text,
                                        const std::string& expected_utf8,
                                        const char* target = "UTF8_STRING") {
  // With -quiet xclip stays in the foreground, so the Child's PID is the process that serves the
  // text. The offer lasts as long as the returned Child, which callers must therefore keep.
  const auto start = [&] {
    return std::make_unique<Child>(
        std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i"},
        text);
  };
  auto child = start();
  EXPECT_TRUE(child->started());
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (int restarts = 0; std::chrono::steady_clock::now() < deadline;) {
    // The count goes up only when xclip has ended. After kAttempts restarts the loop just keeps
    // reading until the deadline.
    if (child->exited() && restarts++ < kAttempts) child = start();
    Expected<std::string> got = reader.read_text();
    if (got && *got == expected_utf8) return child;
    std::this_thread::sleep_for(20ms);
  }
  Expected<std::string> last = reader.read_text();
  // Marks the test as failed without stopping it, and shows at most the first 40 bytes read.
  ADD_FAILURE() << "xclip did not take the clipboard: "
                << (last ? "read " + std::to_string(last->size()) + " bytes: " + last->substr(0, 40)
                         : last.error());
  return child;
}

class X11ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    // A skip in SetUp keeps the test body from running; an empty DISPLAY counts as none.
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs an X server in DISPLAY";
  }
};

TEST_F(X11ClipboardTest, WrittenTextStaysPasteableAfterTheCallReturns) {
  for (size_t chunk : {size_t{0}, size_t{4096}}) {  // 4096: large texts go out piece by piece
    auto clipboard = x11::create_clipboard({.incr_chunk = chunk});
    // The long texts are 65536, 65535 and 65536 bytes. 4096 is not a multiple of 3, so cuts every
    // 4096 bytes fall inside some of the € characters.
    for (const std::string& text :
         {std::string("ciao"), std::string("caff\xC3\xA8 \xE2\x82\xAC \xF0\x9F\x98\x80"),
          std::string(65536, 'a'), repeat("\xE2\x82\xAC", 21845),
          repeat("\xF0\x9F\x98\x80", 16384)}) {
      const Status written = clipboard->write_text(text);
      ASSERT_TRUE(written.ok()) << written.error();
      // The test's thread waits for xclip here, so the clipboard has to answer it without any
      // further call from the test.
      const std::string pasted = paste();
      EXPECT_EQ(pasted.size(), text.size()) << "chunk " << chunk;
      EXPECT_TRUE(pasted == text) << "chunk " << chunk;
    }
    // An empty text is a text too.
    ASSERT_TRUE(clipboard->write_text("").ok());
    EXPECT_EQ(paste(), "");
  }
}

TEST_F(X11ClipboardTest, OffersLatin1ToOldClients) {
  auto clipboard = x11::create_clipboard();
  ASSERT_TRUE(clipboard->write_text("caff\xC3\xA8 \xE2\x82\xAC").ok());
  // è is the single byte E8 in Latin-1; € has no place there and becomes "?".
  EXPECT_EQ(paste("STRING"), "caff\xE8 ?");
  paste("TIMESTAMP");  // answered, not left hanging
  EXPECT_NE(paste("TARGETS").find("UTF8_STRING"), std::string::npos);
}

TEST_F(X11ClipboardTest, ReadsWhatAnotherProgramOffers) {
  auto clipboard = x11::create_clipboard();
  // The last three are 70000, 90000 and 80000 bytes: the 65536-byte cap of the commands does not
  // apply at this level.
  for (const std::string& text :
       {std::string("riga 1\nriga 2"), std::string(70000, 'x'), repeat("\xE2\x82\xAC", 30000),
        repeat("\xF0\x9F\x98\x80", 20000)}) {
    auto xclip = offer_with_xclip(*clipboard, text, text);
    Expected<std::string> got = clipboard->read_text();
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->size(), text.size());
  }
}

TEST_F(X11ClipboardTest, ReadsLargeTextsFromAnotherProgram) {
  auto clipboard = x11::create_clipboard();
  std::string text;
  // Counting numbers rather than one repeated letter make a lost, doubled or swapped piece show up
  // in the comparison.
  for (int i = 0; text.size() < 6'000'000; ++i) text += std::to_string(i) + ' ';
  auto xclip = offer_with_xclip(*clipboard, text, text);
  Expected<std::string> got = clipboard->read_text();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(*got == text);
}

TEST_F(X11ClipboardTest, ReadsLatin1FromOldClients) {
  auto clipboard = x11::create_clipboard();
  // The check is inside the helper, which fails the test unless the byte E8 is read back as the
  // UTF-8 pair C3 A8.
  auto xclip = offer_with_xclip(*clipboard, "caff\xE8", "caff\xC3\xA8", "STRING");
}

TEST_F(X11ClipboardTest, ReadsItsOwnTextInPieces) {
  // The 80000 bytes below are many times this piece size.
  auto writer = x11::create_clipboard({.incr_chunk = 1000});
  auto reader = x11::create_clipboard();
  const std::string text = repeat("ab\xC3\xA8", 20000);
  const Status written = writer->write_text(text);
  ASSERT_TRUE(written.ok()) << written.error();
  Expected<std::string> got = reader->read_text();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(*got == text);
  // The writer reads its own text the same way.
  got = writer->read_text();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(*got == text);
}

TEST_F(X11ClipboardTest, AnotherOwnerTakesOverAndCanBeReplacedAgain) {
  auto clipboard = x11::create_clipboard();
  ASSERT_TRUE(clipboard->write_text("nostro").ok());
  {
    auto xclip = offer_with_xclip(*clipboard, "loro", "loro");
    EXPECT_EQ(paste(), "loro");
    ASSERT_TRUE(clipboard->write_text("di nuovo nostro").ok());
    EXPECT_EQ(paste(), "di nuovo nostro");
  }
  // xclip is gone by now, and its end must not disturb the text that replaced its own.
  EXPECT_EQ(paste(), "di nuovo nostro");
}

TEST_F(X11ClipboardTest, NoOwnerReadsAsEmpty) {
  auto clipboard = x11::create_clipboard();
  {
    auto owner = x11::create_clipboard();
    const Status written = owner->write_text("sparisce");
    ASSERT_TRUE(written.ok()) << written.error();
  }  // the owner's window goes, and the selection with it
  Expected<std::string> got = clipboard->read_text();
  ASSERT_TRUE(got.ok()) << got.error();
  // No owner is a successful read of an empty text, unlike the owner that stays silent in the next
  // test.
  EXPECT_EQ(*got, "");
}

TEST_F(X11ClipboardTest, SilentOwnerTimesOut) {
  // An owner that never answers: a bare connection that takes the selection.
  xcb_connection_t* c = connect_retrying();
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t w = xcb_generate_id(c);
  // Never mapped: the window exists only because a selection needs one as its owner.
  xcb_create_window(c, 0, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr);
  ASSERT_NE(atom, nullptr);
  xcb_set_selection_owner(c, w, atom->atom, XCB_CURRENT_TIME);
  std::free(atom);
  // Waiting for a reply makes sure the server has handled the ownership request before the read
  // below starts.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // round trip

  auto clipboard = x11::create_clipboard({.timeout = 200ms});
  const auto start = std::chrono::steady_clock::now();
  Expected<std::string> got = clipboard->read_text();
  EXPECT_FALSE(got.ok());
  // Ten times the timeout, to leave room for a slow machine while still catching a read that
  // hangs.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // Closing the connection destroys its window, which leaves the selection without an owner, so
  // the next read has nobody to wait for.
  xcb_disconnect(c);
  // The next read works again.
  got = clipboard->read_text();
  EXPECT_TRUE(got.ok());
}

}  // namespace
}  // namespace veltra::platform
