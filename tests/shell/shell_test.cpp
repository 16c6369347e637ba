/*
 * Checks the parts a shell needs to show its page in a Chromium browser driven over a pipe:
 * message splitting, the page's security policy and responses, the browser's command line and
 * profile, and the first window's place. The tests share no state and can run in any order.
 * Expected values are mostly spelled out in full, so a change of policy text, switches or rounding
 * shows up here. Only the profile test writes to disk, and its steps build on each other.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "shell/browser.h"
#include "shell/csp.h"
#include "shell/devtools_pipe.h"
#include "shell/page_server.h"
#include "shell/window_bounds.h"

namespace veltra::shell {
namespace {

TEST(MessageFramer, SplitsAtNulAcrossReads) {
  MessageFramer f;
  std::vector<std::string> out;
  // The lengths are given by hand because a view built from the bare literal would stop at the
  // first NUL: 7 bytes of message, the NUL, and 4 bytes of the next message make 12.
  f.feed(std::string_view("{\"a\":1}\0{\"b\"", 12), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "{\"a\":1}");
  // The framer must have kept the 4 bytes from the first read. The second NUL closes an empty
  // message, which is delivered too, and new messages are appended to those already in the vector.
  f.feed(std::string_view(":2}\0\0", 5), out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1], "{\"b\":2}");
  EXPECT_EQ(out[2], "");
  EXPECT_EQ(f.pending(), 0u);
}

TEST(ContentSecurityPolicy, NamesTheSignalingHostForSocketAndBranding) {
  EXPECT_EQ(content_security_policy("wss://segnalazione.example.com/ws"),
            "connect-src 'self' ipc: http://ipc.localhost ws://127.0.0.1:9911 "
            "wss://segnalazione.example.com "
            "https://segnalazione.example.com; default-src 'self'; img-src 'self' data: blob:; "
            "style-src 'self' 'unsafe-inline'");
  // The port is kept, the path dropped, and ws pairs with http as wss does with https. The closing
  // semicolon in the search shows that the two sources end their directive.
  const std::string local = content_security_policy("ws://127.0.0.1:8787/ws");
  EXPECT_NE(local.find(" ws://127.0.0.1:8787 http://127.0.0.1:8787;"), std::string::npos);
  // Anything that could add a source or a directive is left out.
  EXPECT_EQ(signaling_authority("wss://a.example; script-src *"), "");
  // User info makes the whole address unusable; it is not stripped to leave a.example.
  EXPECT_EQ(signaling_authority("wss://user:pw@a.example/"), "");
  EXPECT_EQ(signaling_authority("https://a.example/"), "");
}

TEST(PageServer, ServesTheDocumentWithPolicyAndFreshNonce) {
  const HttpResponse r = serve_page_request("/index.html", "default-src 'self'", "NONCE123");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("nonce=\"NONCE123\""), std::string::npos);
  EXPECT_EQ(r.body.find(kNoncePlaceholder), std::string::npos);
  auto header = [&](const char* n) {
    // An absent header reads as an empty string, so the comparison fails with a message and the
    // end iterator is not dereferenced.
    auto it =
        std::find_if(r.headers.begin(), r.headers.end(), [&](auto& h) { return h.first == n; });
    return it == r.headers.end() ? std::string() : it->second;
  };
  EXPECT_EQ(header("Content-Security-Policy"), "default-src 'self'");
  EXPECT_EQ(header("Content-Type"), "text/html; charset=utf-8");
  const HttpResponse missing = serve_page_request("/../etc/passwd", "x", "n");
  EXPECT_EQ(missing.status, 404);
}

TEST(PageServer, OnlyTheAppOriginHasPaths) {
  EXPECT_EQ(app_path_of("http://veltra.localhost/index.html?x=1#y"), "/index.html");
  EXPECT_EQ(app_path_of("http://veltra.localhost/"), "/");
  // Comparing only the start of the URL would accept this one: the host has to end where the app's
  // host ends.
  EXPECT_EQ(app_path_of("http://veltra.localhost.evil/index.html"), "");
  EXPECT_EQ(app_path_of("https://veltra.localhost/index.html"), "");
}

TEST(BrowserArguments, CarryTheWindowArgumentsVerbatimOnce) {
  LaunchOptions o;
  o.profile_dir = "/tmp/p";
  o.app_url = "http://veltra.localhost/index.html";
  const auto a = browser_arguments(o);
  std::string joined;
  for (const auto& s : a) joined += s + " ";
  EXPECT_NE(joined.find(std::string(kWindowBrowserArguments)), std::string::npos);
  EXPECT_EQ(kWindowBrowserArguments.size(), 202u);
  // Chromium uses the last value of a repeated switch, so a second --disable-features would
  // silently cancel the list in the first.
  EXPECT_EQ(std::count_if(a.begin(), a.end(),
                          [](auto& s) { return s.rfind("--disable-features", 0) == 0; }),
            1);
  EXPECT_EQ(std::count(a.begin(), a.end(), "--no-sandbox"), 0);
  EXPECT_EQ(std::count(a.begin(), a.end(), "--remote-debugging-pipe"), 1);
  // The screen picker and the browser's other dialogs in Italian.
  EXPECT_EQ(std::count(a.begin(), a.end(), "--lang=it"), 1);
  EXPECT_TRUE(std::none_of(a.begin(), a.end(),
                           [](auto& s) { return s.rfind("--remote-debugging-port", 0) == 0; }));
  o.no_sandbox = true;
  const auto root = browser_arguments(o);
  EXPECT_EQ(std::count(root.begin(), root.end(), "--no-sandbox"), 1);
}

TEST(BrowserProfile, TranslationOffersAreOffAndOtherPreferencesKept) {
  const std::filesystem::path profile =
      std::filesystem::temp_directory_path() /
      ("veltra-profile-" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(profile);
  // Reads the file anew at each call, so every check sees what is on disk. The writes below use
  // temporary streams, which close at the end of their statement, before the profile is prepared
  // again.
  const auto prefs = [&] {
    std::ifstream in(profile / "Default" / "Preferences");
    return nlohmann::json::parse(in, nullptr, false);
  };
  // A fresh profile.
  ASSERT_TRUE(prepare_profile(profile));
  EXPECT_EQ(prefs()["translate"]["enabled"], false);
  EXPECT_EQ(prefs()["intl"]["accept_languages"], "it-IT,it");
  // One the browser has used: its settings stay, the offer is switched off
  // again and the languages are Italian again.
  std::ofstream(profile / "Default" / "Preferences")
      << R"({"translate":{"enabled":true,"x":1},"intl":{"accept_languages":"en-US","y":2}})";
  ASSERT_TRUE(prepare_profile(profile));
  EXPECT_EQ(prefs()["translate"]["enabled"], false);
  EXPECT_EQ(prefs()["translate"]["x"], 1);
  EXPECT_EQ(prefs()["intl"]["accept_languages"], "it-IT,it");
  EXPECT_EQ(prefs()["intl"]["y"], 2);
  // An unreadable file is replaced.
  std::ofstream(profile / "Default" / "Preferences") << "{non json";
  ASSERT_TRUE(prepare_profile(profile));
  EXPECT_EQ(prefs()["translate"]["enabled"], false);
  std::filesystem::remove_all(profile);
}

TEST(WindowBounds, TheFirstWindowFitsTheWorkArea) {
  struct Case {
    const char* what;
    WindowBounds work;
    int frame_w, frame_h;
    WindowBounds expected;
  };
  // Bounds are left, top, width, height. In the first case 520 + 16 = 536 and 690 + 39 = 729; left
  // is (1920 - 536) / 2 = 692, and top is (1040 - 729) / 2 = 155.5, cut to 155. The work area's
  // own origin is added: on the second screen -1280 + (1280 - 520) / 2 = -900. A negative frame
  // counts as zero.
  const Case cases[] = {
      // Room enough: the inner size plus the frame, centred on the work area.
      {"1920x1080 at 100 %", {0, 0, 1920, 1040}, 16, 39, {692, 155, 536, 729}},
      // 1366x768 at 125 %: 1093x614 logical pixels less a 40 px task bar.
      {"1366x768 at 125 %", {0, 0, 1093, 582}, 16, 39, {278, 0, 536, 582}},
      // 1366x768 at 150 %, task bar on the left: width and height both cut.
      {"1366x768 at 150 %", {48, 0, 862, 512}, 0, 0, {219, 0, 520, 512}},
      {"narrower than the window", {0, 0, 400, 300}, 0, 0, {0, 0, 400, 300}},
      // A second screen left of the primary: the window stays on its own screen.
      {"secondary screen", {-1280, 0, 1280, 1024}, 0, 0, {-900, 167, 520, 690}},
      // A work area the browser could not tell limits nothing.
      {"unknown work area", {0, 0, 0, 0}, 0, 0, {0, 0, 520, 690}},
      {"negative frame", {0, 0, 1920, 1080}, -5, -5, {700, 195, 520, 690}},
  };
  for (const auto& c : cases) {
    const WindowBounds b = initial_window_bounds(520, 690, c.frame_w, c.frame_h, c.work);
    EXPECT_EQ(b.left, c.expected.left) << c.what;
    EXPECT_EQ(b.top, c.expected.top) << c.what;
    EXPECT_EQ(b.width, c.expected.width) << c.what;
    EXPECT_EQ(b.height, c.expected.height) << c.what;
    // An unknown work area has zero width, and the full 520 by 690 window could not lie inside it.
    if (c.work.width > 0) {
      EXPECT_GE(b.left, c.work.left) << c.what;
      EXPECT_LE(b.left + b.width, c.work.left + c.work.width) << c.what;
      EXPECT_LE(b.top + b.height, c.work.top + c.work.height) << c.what;
    }
  }
}

}  // namespace
}  // namespace veltra::shell
