// The Windows launcher end to end: the host's shell starts a fake browser
// (tests/tools/fake_browser_win32.cpp) found through VELTRA_CHROMIUM, serves it
// the page and answers the page's command calls through it; only the two pipe
// handles reach it; and it never outlives the host.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

fs::path own_dir() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path();
}

fs::path tool(const wchar_t* name) {
  for (const fs::path& dir : {own_dir(), own_dir().parent_path() / L"tools"})
    if (fs::exists(dir / name)) return dir / name;
  return own_dir() / name;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/// The file's lines, whichever line ends it uses.
std::vector<std::string> read_lines(const fs::path& p) {
  std::vector<std::string> lines;
  std::stringstream s(read_file(p));
  for (std::string line; std::getline(s, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

json read_report(const fs::path& p) {
  return json::parse(read_file(p), nullptr, false);
}

/// An environment variable of this process (and so of the processes it
/// starts) for the length of a test.
class ScopedEnv {
 public:
  ScopedEnv(const wchar_t* name, const std::wstring& value) : name_(name) {
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedEnv() { SetEnvironmentVariableW(name_, nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const wchar_t* name_;
};

/// A started program with its standard output and error in files.
struct Started {
  PROCESS_INFORMATION pi{};
  fs::path out, err;
  ~Started() {
    if (pi.hProcess) {
      TerminateProcess(pi.hProcess, 99);
      CloseHandle(pi.hProcess);
    }
  }
  /// Exit code, or nothing when it did not end within the time.
  std::optional<DWORD> wait(DWORD ms) {
    if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    return code;
  }
};

class WindowsLauncher : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    dir_ = fs::path(tmp) / (L"launcher_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                            std::to_wstring(GetTickCount64()));
    fs::create_directories(dir_ / L"dati locali è");
    report_ = dir_ / L"report.json";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  /// Starts `exe` with inheritable output files, every handle inheritable
  /// passed on (a plain CreateProcess, as a shell would start the host).
  std::unique_ptr<Started> start(const fs::path& exe, const std::wstring& args = L"") {
    auto s = std::make_unique<Started>();
    s->out = dir_ / L"stdout.txt";
    s->err = dir_ / L"stderr.txt";
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out = CreateFileW(s->out.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE err = CreateFileW(s->err.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = err;
    std::wstring line = L"\"" + exe.wstring() + L"\"" + args;
    const BOOL ok = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW, nullptr, nullptr, &si, &s->pi);
    CloseHandle(out);
    CloseHandle(err);
    EXPECT_TRUE(ok) << "cannot start " << exe.string() << ": " << GetLastError();
    if (ok) CloseHandle(s->pi.hThread);
    return s;
  }

  /// The host with the fake browser, in the given fake-browser mode.
  std::unique_ptr<Started> start_host(const std::wstring& mode) {
    SetEnvironmentVariableW(L"VELTRA_FAKE_BROWSER_MODE", mode.c_str());
    auto host = start(tool(L"shell_host_win32.exe"));
    SetEnvironmentVariableW(L"VELTRA_FAKE_BROWSER_MODE", nullptr);
    return host;
  }

  std::wstring local_app_data() const { return (dir_ / L"dati locali è").wstring(); }

  fs::path dir_;
  fs::path report_;
  ScopedEnv browser_{L"VELTRA_CHROMIUM", tool(L"fake_browser_win32.exe").wstring()};
};

TEST_F(WindowsLauncher, HostServesThePageAndAnswersCommandsWithOnlyThePipeHandlesInherited) {
  ScopedEnv report(L"VELTRA_FAKE_BROWSER_REPORT", report_.wstring());
  ScopedEnv local(L"LOCALAPPDATA", local_app_data());
  ScopedEnv decoy(L"VELTRA_TEST_DECOY_FILE", (dir_ / L"decoy.txt").wstring());
  // An argument that only survives correct quoting.
  const std::string tricky = "--tricky=a b \"c\" d\\ e\\\\\"f\\ àè€ \\";
  ScopedEnv extra(L"VELTRA_TEST_BROWSER_ARGS", [&] {
    const std::string j = json::array({tricky, ""}).dump();
    std::wstring w(j.size() * 2, L'\0');
    w.resize(MultiByteToWideChar(CP_UTF8, 0, j.data(), int(j.size()), w.data(), int(w.size())));
    return w;
  }());
  auto host = start_host(L"session");
  const auto code = host->wait(60000);
  ASSERT_TRUE(code.has_value()) << "the host did not end";
  EXPECT_EQ(*code, 0u) << read_file(host->err);

  const std::string out = read_file(host->out);
  const size_t at = out.find("token ");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string token = out.substr(at + 6, 64);

  const json r = read_report(report_);
  ASSERT_TRUE(r.is_object()) << read_file(report_);
  EXPECT_EQ(r["problems"], json::array());
  EXPECT_EQ(r["navigated_to"], "http://veltra.localhost/index.html");
  EXPECT_EQ(r["served"]["request_id"], "R1");
  EXPECT_EQ(r["served"]["status"], 200);
  EXPECT_NE(r["served"]["headers"].value("Content-Security-Policy", "").find("connect-src 'self'"),
            std::string::npos);
  EXPECT_NE(r["served"].value("body", "").find("Assistenza remota"), std::string::npos);
  // The call from the other world got no answer; the page's two did, in order.
  const json expected_answers = json::array(
      {{{"context", 7}, {"expression", "window.__veltraRisposta(1,true,9911)"}},
       {{"context", 7}, {"expression", "window.__veltraRisposta(2,true,\"" + token + "\")"}}});
  EXPECT_EQ(r["answers"], expected_answers);

  const std::vector<std::string> argv = r["argv"];
  auto has = [&](const std::string& a) { return std::count(argv.begin(), argv.end(), a); };
  EXPECT_EQ(has("--remote-debugging-pipe"), 1);
  EXPECT_EQ(has("--no-sandbox"), 0);
  EXPECT_EQ(has(tricky), 1);
  EXPECT_EQ(has(""), 1);
  std::string local_utf8(local_app_data().size() * 3, '\0');
  local_utf8.resize(WideCharToMultiByte(CP_UTF8, 0, local_app_data().c_str(),
                                        int(local_app_data().size()), local_utf8.data(),
                                        int(local_utf8.size()), nullptr, nullptr));
  EXPECT_EQ(has("--user-data-dir=" + local_utf8 + "\\BrelvaneHelpdesk\\profilo"), 1)
      << r["argv"].dump();

  // Exactly the two pipe ends reached the browser: not the host's own
  // inheritable handles (a file, an event, a pipe) nor the output files it
  // inherited from this test.
  ASSERT_TRUE(r["io_pipes"].is_array());
  json pipe_ends = json::array();
  for (const json& h : r["inherited"]) pipe_ends.push_back(h["value"]);
  EXPECT_EQ(pipe_ends, r["io_pipes"]) << r["inherited"].dump();
  for (const json& h : r["inherited"]) EXPECT_EQ(h["type"], "pipe");
}

TEST_F(WindowsLauncher, TheHandleScanSeesWhatAPlainLaunchLeaks) {
  // Control for the test above: started without a handle list, the fake
  // browser does see an inheritable file of its parent.
  ScopedEnv report(L"VELTRA_FAKE_BROWSER_REPORT", report_.wstring());
  ScopedEnv mode(L"VELTRA_FAKE_BROWSER_MODE", L"scan");
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  const fs::path leaked = dir_ / L"leaked.txt";
  HANDLE h = CreateFileW(leaked.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  auto scan = start(tool(L"fake_browser_win32.exe"));
  EXPECT_EQ(scan->wait(30000), std::optional<DWORD>(0));
  CloseHandle(h);
  const json r = read_report(report_);
  ASSERT_TRUE(r.is_object());
  bool seen = false;
  for (const json& e : r["inherited"])
    seen = seen || (e["value"] == reinterpret_cast<uintptr_t>(h) && e["type"] == "disk" &&
                    e.value("path", "").ends_with("leaked.txt"));
  EXPECT_TRUE(seen) << r["inherited"].dump();
}

TEST_F(WindowsLauncher, KillingTheHostEndsTheBrowserAndWhatItStarted) {
  ScopedEnv report(L"VELTRA_FAKE_BROWSER_REPORT", report_.wstring());
  ScopedEnv local(L"LOCALAPPDATA", local_app_data());
  auto host = start_host(L"linger");
  json r;
  for (int i = 0; i < 600 && !r.is_object(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (fs::exists(report_)) r = read_report(report_);
  }
  ASSERT_TRUE(r.is_object()) << "the fake browser never reported";
  ASSERT_TRUE(r.contains("child_pid"));
  HANDLE browser = OpenProcess(SYNCHRONIZE, FALSE, r["pid"].get<DWORD>());
  HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, r["child_pid"].get<DWORD>());
  ASSERT_NE(browser, nullptr);
  ASSERT_NE(child, nullptr);
  // Both stay up while the host runs.
  EXPECT_EQ(WaitForSingleObject(browser, 500), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(child, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  ASSERT_TRUE(TerminateProcess(host->pi.hProcess, 1));
  EXPECT_EQ(WaitForSingleObject(browser, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(child, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(browser);
  CloseHandle(child);
}

TEST_F(WindowsLauncher, StartFailuresAndBrowserFailuresEndTheHostWithAnErrorLine) {
  ScopedEnv local(L"LOCALAPPDATA", local_app_data());
  struct Case {
    std::wstring browser;
    std::wstring exit_code;
    std::string error;
  } cases[] = {
      {(dir_ / L"missing\\msedge.exe").wstring(), L"",
       "avvio della shell applicativa fallito: browser Chromium non trovato (installa chromium o "
       "indica il programma in VELTRA_CHROMIUM)"},
      {tool(L"fake_browser_win32.exe").wstring(), L"7",
       "[shell] il browser e' terminato inaspettatamente: codice 7"},
  };
  for (const Case& c : cases) {
    ScopedEnv browser(L"VELTRA_CHROMIUM", c.browser);
    ScopedEnv exit_code(L"VELTRA_FAKE_BROWSER_EXIT", c.exit_code);
    auto host = start_host(L"session");
    EXPECT_EQ(host->wait(60000), std::optional<DWORD>(1));
    EXPECT_EQ(read_lines(host->err), std::vector<std::string>{c.error});
  }
}

}  // namespace
