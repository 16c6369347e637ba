/*
 * Checks the quoting of command lines against the system's own parser, the order in which
 * find_browser chooses, the profile claims and the error of a failed launch. The fixture saves the
 * environment variables that steer the lookup, and the tests then point them at a temporary tree
 * and write App Paths entries under HKEY_CURRENT_USER. Tear-down restores the variables and
 * deletes those registry keys, so each test has to set up what it needs itself.
 */
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/windows_command_line.h"
#include "platform/browser_process.h"

namespace veltra::platform {
namespace {
namespace fs = std::filesystem;

TEST(CommandLineWin32, EveryArgumentComesBackUnchangedFromTheSystemParser) {
  const std::vector<std::wstring> args = {
      L"plain",
      L"",
      L"two words",
      L"tab\there",
      L"say \"hi\"",
      L"\"",
      L"ends in backslash\\",
      L"ends\\in\\\\backslashes\\\\",
      L"C:\\Program Files\\x\\",
      L"back\\\\\"quote",
      L"\\\\server\\share",
      L"--host-resolver-rules=MAP veltra.localhost ~NOTFOUND, MAP ipc.localhost ~NOTFOUND",
      L"àè€ 𝄞",
  };
  // The program path has spaces too, so argv[0] tests the quoting of the executable itself.
  const std::wstring line =
      windows_command_line::command_line(L"C:\\Program Files\\B r\\browser.exe", args);
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
  ASSERT_NE(argv, nullptr);
  // One more than args, because argv[0] is the program. The check must stop the test here, since
  // the loop below indexes argv by the size of args.
  ASSERT_EQ(argc, static_cast<int>(args.size()) + 1) << fs::path(line).string();
  EXPECT_EQ(std::wstring(argv[0]), L"C:\\Program Files\\B r\\browser.exe");
  for (size_t i = 0; i < args.size(); ++i)
    EXPECT_EQ(std::wstring(argv[i + 1]), args[i]) << "argument " << i;
  // The parser returns the whole array as one block, which the caller frees with LocalFree.
  LocalFree(argv);
  // An argument without spaces or quotes stays bare.
  EXPECT_EQ(windows_command_line::quote_argument(L"--no-first-run"), L"--no-first-run");
}

class BrowserWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    // The process id and the tick count keep the folders of separate runs apart.
    dir_ = fs::path(tmp) / (L"browser_win32_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                            std::to_wstring(GetTickCount64()));
    fs::create_directories(dir_);
    for (const wchar_t* name : kVariables) {
      wchar_t value[4096];
      const DWORD n = GetEnvironmentVariableW(name, value, 4096);
      // A length of 0 means there is no value to keep. It is stored as nullopt, which makes
      // tear-down delete the variable.
      saved_.emplace_back(name, n > 0 ? std::optional<std::wstring>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    for (auto& [name, value] : saved_)
      SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
    for (const wchar_t* exe : {L"msedge.exe", L"chrome.exe"})
      RegDeleteKeyW(HKEY_CURRENT_USER, app_paths(exe).c_str());
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static std::wstring app_paths(const wchar_t* exe) {
    return std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + exe;
  }
  // The content is not a runnable program; the lookup tests need only a file at the right path.
  fs::path make_file(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p;
  }
  // Writes the key's default value, creating the key if needed. The size is in bytes and includes
  // the terminating zero: a value of 3 characters takes (3 + 1) * 2 = 8.
  void register_app_path(const wchar_t* exe, const std::wstring& value, DWORD type = REG_SZ) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, app_paths(exe).c_str(), nullptr, type,
                              value.c_str(), DWORD((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }

  static constexpr const wchar_t* kVariables[] = {L"VELTRA_CHROMIUM", L"LOCALAPPDATA",
                                                  L"ProgramFiles", L"ProgramFiles(x86)"};
  fs::path dir_;
  std::vector<std::pair<const wchar_t*, std::optional<std::wstring>>> saved_;
};

TEST_F(BrowserWin32, TheBrowserIsTheNamedOneElseEdgeElseChromeRegistryFirst) {
  const fs::path named = make_file(dir_ / L"scelto è" / L"browser.exe");
  const fs::path local = dir_ / L"local";
  const fs::path edge_registered = make_file(dir_ / L"local" / L"reg" / L"msedge.exe");
  const fs::path chrome_registered = make_file(dir_ / L"reg" / L"chrome.exe");
  const fs::path chrome_local = make_file(local / L"Google\\Chrome\\Application\\chrome.exe");
  const fs::path edge_x86 = make_file(dir_ / L"pf86" / L"Microsoft\\Edge\\Application\\msedge.exe");
  // Neither pf nor pf-none is ever created, so at first only LOCALAPPDATA leads to a browser. The
  // Edge under pf86 already exists but stays out of reach until ProgramFiles(x86) points there.
  SetEnvironmentVariableW(L"LOCALAPPDATA", local.c_str());
  SetEnvironmentVariableW(L"ProgramFiles", (dir_ / L"pf").c_str());
  SetEnvironmentVariableW(L"ProgramFiles(x86)", (dir_ / L"pf-none").c_str());

  SetEnvironmentVariableW(L"VELTRA_CHROMIUM", named.c_str());
  EXPECT_EQ(find_browser(), named);
  SetEnvironmentVariableW(L"VELTRA_CHROMIUM", (dir_ / L"missing.exe").c_str());
  EXPECT_EQ(find_browser(), std::nullopt) << "a named browser that is missing is not replaced";
  SetEnvironmentVariableW(L"VELTRA_CHROMIUM", nullptr);

  EXPECT_EQ(find_browser(), chrome_local);  // only the folder
  // Quoted, as some installers write it.
  register_app_path(L"chrome.exe", L"\"" + chrome_registered.wstring() + L"\"");
  EXPECT_EQ(find_browser(), chrome_registered);  // the registry before the folders
  // Chrome is registered by now and Edge is only in a folder, yet Edge wins: the choice of browser
  // comes before the kind of place it was found in.
  SetEnvironmentVariableW(L"ProgramFiles(x86)", (dir_ / L"pf86").c_str());
  EXPECT_EQ(find_browser(), edge_x86);  // Edge before Chrome
  // REG_EXPAND_SZ keeps the variable reference unexpanded, so the lookup must expand it. With
  // LOCALAPPDATA as set above it becomes the path of edge_registered.
  register_app_path(L"msedge.exe", L"%LOCALAPPDATA%\\reg\\msedge.exe", REG_EXPAND_SZ);
  EXPECT_EQ(find_browser(), edge_registered);
  register_app_path(L"msedge.exe", (dir_ / L"gone\\msedge.exe").wstring());
  EXPECT_EQ(find_browser(), edge_x86);  // a stale registry entry is passed over
}

TEST_F(BrowserWin32, EachClaimGetsAProfileNoOtherClaimHolds) {
  // The accented folder name shows that the path comes through without loss.
  const fs::path local = dir_ / L"dati è";
  SetEnvironmentVariableW(L"LOCALAPPDATA", local.c_str());
  auto first = claim_profile_dir();
  auto second = claim_profile_dir();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*first, local / L"BrelvaneHelpdesk" / L"profilo");
  EXPECT_EQ(*second, local / L"BrelvaneHelpdesk" / L"profilo-2");
  EXPECT_FALSE(browser_needs_no_sandbox());
}

TEST_F(BrowserWin32, AMissingExecutableIsALaunchError) {
  // Only the presence of an error text is checked, not its wording.
  auto launched = launch_browser(dir_ / L"missing.exe", {}, std::nullopt);
  ASSERT_FALSE(launched);
  EXPECT_FALSE(launched.error().empty());
}

}  // namespace
}  // namespace veltra::platform
