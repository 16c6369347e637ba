#pragma once

// For tests that run under Wine: runs a program of the Unix host beside Wine
// (xdotool, xclip) and reads what it printed. Wine starts a Unix program
// without a process handle to wait on, so the command's output goes to a file
// that is renamed into place once the command has ended, and the test waits
// for that name to appear.

#include <windows.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace veltra::testing {

/// A file name under /tmp of the Unix host, with its Windows (Z:) form.
struct UnixTempFile {
  std::string unix_path;
  std::string windows_path;

  explicit UnixTempFile(const std::string& what) {
    static int counter = 0;
    const std::string name = "veltra-wine-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(GetTickCount64()) + "-" + std::to_string(++counter) +
                             "-" + what;
    unix_path = "/tmp/" + name;
    windows_path = "Z:\\tmp\\" + name;
  }
  ~UnixTempFile() { DeleteFileA(windows_path.c_str()); }
  UnixTempFile(const UnixTempFile&) = delete;
  UnixTempFile& operator=(const UnixTempFile&) = delete;

  bool write(const std::string& bytes) const {
    std::ofstream out(windows_path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
  }
  std::optional<std::string> read() const {
    std::ifstream in(windows_path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }
};

/// Runs `command` with /bin/sh on the Unix host and answers its standard
/// output, or nothing when it did not end within `timeout`. The command must
/// not contain single quotes.
inline std::optional<std::string> run_unix(
    const std::string& command, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  UnixTempFile partial("partial"), done("out");
  const std::string script = "( " + command + " ) >" + partial.unix_path + " 2>/dev/null; mv " +
                             partial.unix_path + " " + done.unix_path;
  // One argument for sh, quoted as Windows command lines are.
  std::string quoted;
  for (char c : script) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  std::string line = "/bin/sh -c \"" + quoted + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return std::nullopt;
  if (pi.hProcess) CloseHandle(pi.hProcess);
  if (pi.hThread) CloseHandle(pi.hThread);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto out = done.read()) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

}  // namespace veltra::testing
