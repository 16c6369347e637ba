// A stand-in for a Chromium-based browser on Windows, for the launcher's tests
// (Wine cannot run the real one). It takes its DevTools pipe the way the real
// browser does (--remote-debugging-io-pipes=<read>,<write>), plays the app
// page's side of the conversation the host's shell has with it, and writes
// what it saw as one JSON object to the file named by VELTRA_FAKE_BROWSER_REPORT.
//
// VELTRA_FAKE_BROWSER_MODE:
//   "session" (default) the page conversation, then exit with the code in
//             VELTRA_FAKE_BROWSER_EXIT (default 0), closing the pipe;
//   "linger"  the page conversation, then start a copy of itself that sleeps,
//             and sleep too, ignoring the pipe: only the host's job ends them;
//   "scan"    only report the inherited handles, then exit.
// Every mode reports the handles it inherited: those with the inherit flag
// (an inherited handle keeps it), each with its type and, for files, path.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/base64.h"
#include "shell/bridge_script.h"

namespace {

using json = nlohmann::json;

std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::wstring env(const wchar_t* name) {
  wchar_t buf[4096];
  const DWORD n = GetEnvironmentVariableW(name, buf, 4096);
  return n > 0 && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

/// The handle values this process has, from the system's handle table (one
/// call); else every value up to 2^16 (slow under Wine: one server call each).
std::vector<uintptr_t> own_handle_values(json& report) {
  struct Entry {
    void* object;
    ULONG_PTR process_id;
    ULONG_PTR handle_value;
    ULONG granted_access;
    USHORT creator_back_trace_index;
    USHORT object_type_index;
    ULONG handle_attributes;
    ULONG reserved;
  };
  struct Table {
    ULONG_PTR count;
    ULONG_PTR reserved;
    Entry entries[1];
  };
  constexpr ULONG kSystemExtendedHandleInformation = 64;
  using Query = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
  auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  std::vector<uintptr_t> values;
  std::vector<unsigned char> buffer(1 << 20);
  for (int attempt = 0; query != nullptr && attempt < 8; ++attempt) {
    ULONG needed = 0;
    const LONG status = query(kSystemExtendedHandleInformation, buffer.data(),
                              static_cast<ULONG>(buffer.size()), &needed);
    if (status == 0) {
      const auto* table = reinterpret_cast<const Table*>(buffer.data());
      for (ULONG_PTR i = 0; i < table->count; ++i)
        if (table->entries[i].process_id == GetCurrentProcessId())
          values.push_back(table->entries[i].handle_value);
      report["handle_scan"] = "system handle table";
      return values;
    }
    buffer.resize(std::max<size_t>(buffer.size() * 2, needed + 4096));
  }
  for (uintptr_t v = 4; v < (1u << 16); v += 4) values.push_back(v);
  report["handle_scan"] = "every value";
  return values;
}

/// Every handle of this process that carries the inherit flag.
json inherited_handles(json& report) {
  json list = json::array();
  for (uintptr_t v : own_handle_values(report)) {
    HANDLE h = reinterpret_cast<HANDLE>(v);
    DWORD flags = 0;
    if (!GetHandleInformation(h, &flags) || (flags & HANDLE_FLAG_INHERIT) == 0) continue;
    json entry = {{"value", v}};
    const DWORD type = GetFileType(h);
    entry["type"] = type == FILE_TYPE_DISK   ? "disk"
                    : type == FILE_TYPE_PIPE ? "pipe"
                    : type == FILE_TYPE_CHAR ? "char"
                                             : "other";
    if (type == FILE_TYPE_DISK) {
      wchar_t path[1024];
      const DWORD n = GetFinalPathNameByHandleW(h, path, 1024, FILE_NAME_NORMALIZED);
      if (n > 0 && n < 1024) entry["path"] = narrow(std::wstring_view(path, n));
    }
    list.push_back(std::move(entry));
  }
  return list;
}

void write_report(const json& report) {
  const std::wstring path = env(L"VELTRA_FAKE_BROWSER_REPORT");
  if (path.empty()) return;
  const std::wstring partial = path + L".part";
  {
    std::ofstream out(partial.c_str(), std::ios::binary | std::ios::trunc);
    out << report.dump(2) << '\n';
  }
  MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

class Pipe {
 public:
  Pipe(HANDLE in, HANDLE out) : in_(in), out_(out) {}
  bool send(const json& msg) {
    std::string text = msg.dump();
    text.push_back('\0');
    DWORD written = 0;
    return WriteFile(out_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
  }
  /// The next message; nothing at end of stream.
  std::optional<json> receive() {
    for (;;) {
      if (const size_t nul = buffer_.find('\0'); nul != std::string::npos) {
        json msg = json::parse(buffer_.substr(0, nul), nullptr, false);
        buffer_.erase(0, nul + 1);
        return msg;
      }
      char chunk[4096];
      DWORD got = 0;
      if (!ReadFile(in_, chunk, sizeof chunk, &got, nullptr)) return std::nullopt;
      buffer_.append(chunk, got);
    }
  }
  void close() {
    CloseHandle(in_);
    CloseHandle(out_);
  }

 private:
  HANDLE in_;
  HANDLE out_;
  std::string buffer_;
};

constexpr int kMainContext = 7;
constexpr int kOtherContext = 8;

std::string binding_payload(int id, const char* command) {
  // As the page's bridge script sends a call: id, command name as JSON, arguments as JSON.
  return std::to_string(id) + "\n" + json(command).dump() + "\n{}";
}

/// The page's side of the conversation. Returns when both command calls have
/// been answered, or the host closed the pipe.
void converse(Pipe& pipe, json& report) {
  json& methods = report["methods"] = json::array();
  json& problems = report["problems"] = json::array();
  const std::string answer = "window." + std::string(veltra::shell::kAnswerFunction) + "(";
  auto event = [&](const char* method, json params, bool on_page = true) {
    json msg = {{"method", method}, {"params", std::move(params)}};
    if (on_page) msg["sessionId"] = "S1";
    pipe.send(msg);
  };
  auto call_host = [&](int context, int id, const char* command) {
    event("Runtime.bindingCalled", {{"name", veltra::shell::kBindingName},
                                    {"executionContextId", context},
                                    {"payload", binding_payload(id, command)}});
  };
  while (auto msg = pipe.receive()) {
    if (!msg->is_object() || !msg->contains("id")) {
      problems.push_back("not a command: " + msg->dump());
      continue;
    }
    const std::string method = msg->value("method", "");
    const std::string session = msg->value("sessionId", "");
    const json params = msg->value("params", json::object());
    methods.push_back(session.empty() ? method : session + ":" + method);
    json reply = {{"id", (*msg)["id"]}, {"result", json::object()}};
    if (!session.empty()) reply["sessionId"] = session;
    pipe.send(reply);

    if (method == "Target.setAutoAttach") {
      event("Target.attachedToTarget",
            {{"sessionId", "S1"},
             {"targetInfo", {{"targetId", "T1"}, {"type", "page"}, {"url", "about:blank"}}},
             {"waitingForDebugger", true}},
            false);
    } else if (method == "Page.navigate") {
      report["navigated_to"] = params.value("url", "");
      event("Fetch.requestPaused",
            {{"requestId", "R1"},
             {"request", {{"url", params.value("url", "")}, {"method", "GET"}}},
             {"frameId", "T1"},
             {"resourceType", "Document"}},
            false);
    } else if (method == "Fetch.fulfillRequest") {
      json& served = report["served"];
      served["request_id"] = params.value("requestId", "");
      served["status"] = params.value("responseCode", 0);
      for (const json& h : params.value("responseHeaders", json::array()))
        served["headers"][h.value("name", "")] = h.value("value", "");
      const auto body = veltra::base64::decode(params.value("body", ""));
      served["body"] = body ? std::string(body->begin(), body->end()) : std::string("<bad base64>");
      // The document is in: its main frame's context appears, then a context
      // of another world (not the page's own), which must not reach commands.
      event("Runtime.executionContextCreated",
            {{"context",
              {{"id", kMainContext},
               {"origin", "http://veltra.localhost"},
               {"name", ""},
               {"auxData", {{"isDefault", true}, {"type", "default"}, {"frameId", "T1"}}}}}});
      event("Runtime.executionContextCreated",
            {{"context",
              {{"id", kOtherContext},
               {"origin", "http://veltra.localhost"},
               {"name", "isolated"},
               {"auxData", {{"isDefault", false}, {"type", "isolated"}, {"frameId", "T1"}}}}}});
      call_host(kOtherContext, 99, "frame_token");
      call_host(kMainContext, 1, "frame_port");
    } else if (method == "Runtime.evaluate" &&
               params.value("expression", "").rfind(answer, 0) == 0) {
      const std::string expression = params.value("expression", "");
      report["answers"].push_back(
          {{"context", params.value("contextId", 0)}, {"expression", expression}});
      if (expression.rfind(answer + "1,", 0) == 0) call_host(kMainContext, 2, "frame_token");
      if (expression.rfind(answer + "2,", 0) == 0) {
        // The window closes, as when the user closes it.
        event("Target.targetDestroyed", {{"targetId", "T1"}}, false);
        return;
      }
    }
  }
  problems.push_back("the host closed the pipe before both answers");
}

int linger_forever() {
  for (;;) Sleep(INFINITE);
}

}  // namespace

int wmain() {
  json report;
  // First, before this program opens anything of its own.
  report["inherited"] = inherited_handles(report);
  report["pid"] = GetCurrentProcessId();

  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc > 1 && std::wstring_view(argv[1]) == L"--linger-child") return linger_forever();
  HANDLE in = nullptr, out = nullptr;
  report["argv"] = json::array();
  const std::wstring_view pipes_flag = L"--remote-debugging-io-pipes=";
  for (int i = 1; i < argc; ++i) {
    const std::wstring_view a(argv[i]);
    report["argv"].push_back(narrow(a));
    if (a.substr(0, pipes_flag.size()) != pipes_flag) continue;
    const std::wstring values(a.substr(pipes_flag.size()));
    wchar_t* end = nullptr;
    in = reinterpret_cast<HANDLE>(std::wcstoull(values.c_str(), &end, 10));
    if (end != nullptr && *end == L',')
      out = reinterpret_cast<HANDLE>(std::wcstoull(end + 1, nullptr, 10));
    report["io_pipes"] = {reinterpret_cast<uintptr_t>(in), reinterpret_cast<uintptr_t>(out)};
  }
  const std::wstring mode = env(L"VELTRA_FAKE_BROWSER_MODE");
  if (mode == L"scan") {
    write_report(report);
    return 0;
  }
  Pipe pipe(in, out);
  converse(pipe, report);

  if (mode == L"linger") {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" --linger-child";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                       nullptr, &si, &pi)) {
      report["child_pid"] = pi.dwProcessId;
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
    write_report(report);
    return linger_forever();
  }
  write_report(report);
  pipe.close();
  const std::wstring code = env(L"VELTRA_FAKE_BROWSER_EXIT");
  return code.empty() ? 0 : std::stoi(code);
}
