// The host's shell with the two frame-channel commands, for the Windows
// launcher's end-to-end test: the same shell entry, configuration hooks and
// token source as the host, without the platform backends the other commands
// need. Before starting the shell it opens inheritable handles that must not
// reach the browser (the handles it inherited itself, its standard output and
// error, are two more).
#include <windows.h>

#include <array>
#include <nlohmann/json.hpp>

#include "core/command_result.h"
#include "core/diag.h"
#include "core/host_state.h"
#include "platform/random.h"
#include "shell/app_shell.h"

namespace {

std::string hex_token() {
  std::array<uint8_t, 32> bytes{};
  if (!veltra::platform::secure_random(bytes)) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (uint8_t b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0xF]);
  }
  return token;
}

/// The variable's value in UTF-8 (getenv would give the ANSI code page's).
std::string utf8_environment(const wchar_t* name) {
  wchar_t value[8192];
  const DWORD n = GetEnvironmentVariableW(name, value, 8192);
  if (n == 0 || n >= 8192) return {};
  std::string out(n * 3, '\0');
  out.resize(WideCharToMultiByte(CP_UTF8, 0, value, int(n), out.data(), int(out.size()), nullptr,
                                 nullptr));
  return out;
}

void open_decoys() {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  wchar_t path[1024];
  if (GetEnvironmentVariableW(L"VELTRA_TEST_DECOY_FILE", path, 1024) > 0)
    CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                &inheritable, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  CreateEventW(&inheritable, TRUE, FALSE, nullptr);
  HANDLE r = nullptr, w = nullptr;
  CreatePipe(&r, &w, &inheritable, 0);
}

}  // namespace

int main() {
  open_decoys();
  veltra::shell::ShellConfig config;
  config.signaling_url = "ws://127.0.0.1:8787/ws";
  if (const std::string extra = utf8_environment(L"VELTRA_TEST_BROWSER_ARGS"); !extra.empty()) {
    auto list = nlohmann::json::parse(extra, nullptr, false);
    if (list.is_array())
      for (const auto& a : list)
        if (a.is_string()) config.extra_browser_args.push_back(a.get<std::string>());
  }
  std::string token;
  const auto result = veltra::shell::run_shell(
      config,
      [&token] {
        token = hex_token();
        veltra::diag::out("token {}", token);
      },
      [&token](std::string_view name,
               const nlohmann::json&) -> std::optional<veltra::CommandResult> {
        if (name == "frame_port") return veltra::CommandResult::success(veltra::kFramePort);
        if (name == "frame_token") return veltra::CommandResult::success(token);
        return std::nullopt;
      },
      [] {});
  if (!result) {
    veltra::diag::err("avvio della shell applicativa fallito: {}", result.error());
    return 1;
  }
  return *result;
}
