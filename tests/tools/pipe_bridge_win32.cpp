// Stands in for the browser on Windows so that the host under Wine can drive a
// real Chromium running on Linux (e2e/windows/). The host starts it as it
// starts Edge or Chrome, with the DevTools pipe as two inherited handles
// (--remote-debugging-io-pipes=<read>,<write>). It connects to
// 127.0.0.1:<VELTRA_PIPE_BRIDGE_PORT>, sends its arguments (each as UTF-8
// followed by a line end, then an empty line), then copies bytes
// read handle -> socket and socket -> write handle until either side ends.
//
// Exit status: 0 when the other side closed the connection in order (the
// browser ended by itself), 1 when it reset it (the browser was killed) or
// when anything here failed; 2 for a bad command line or environment.
#include <winsock2.h>
// After winsock2.h, which must come first.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

SOCKET g_socket = INVALID_SOCKET;
HANDLE g_to_host = nullptr;  // the handle the browser writes to

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

bool send_all(const char* p, size_t n) {
  while (n > 0) {
    const int sent = send(g_socket, p, static_cast<int>(n < (1u << 20) ? n : (1u << 20)), 0);
    if (sent <= 0) return false;
    p += sent;
    n -= static_cast<size_t>(sent);
  }
  return true;
}

// Host -> browser: the read handle into the socket. When the host closes its
// end, the socket's sending half closes too, and the Linux side ends Chromium.
DWORD WINAPI host_to_socket(void* read_handle) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(read_handle, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) ||
        got == 0)
      break;
    if (!send_all(buffer.data(), got)) break;
  }
  shutdown(g_socket, SD_SEND);
  return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return 2;
  HANDLE from_host = nullptr;
  std::string header;
  const std::wstring pipes_flag = L"--remote-debugging-io-pipes=";
  for (int i = 1; i < argc; ++i) {
    const std::wstring a = argv[i];
    if (a.rfind(pipes_flag, 0) == 0) {
      const std::wstring values = a.substr(pipes_flag.size());
      const size_t comma = values.find(L',');
      if (comma == std::wstring::npos) return 2;
      from_host = reinterpret_cast<HANDLE>(std::wcstoull(values.c_str(), nullptr, 10));
      g_to_host = reinterpret_cast<HANDLE>(std::wcstoull(values.c_str() + comma + 1, nullptr, 10));
      continue;  // the Linux side speaks over its own descriptors
    }
    const std::string arg = narrow(a);
    if (arg.empty() || arg.find('\n') != std::string::npos) return 2;
    header += arg + "\n";
  }
  header += "\n";
  wchar_t port_text[16] = {};
  const DWORD n = GetEnvironmentVariableW(L"VELTRA_PIPE_BRIDGE_PORT", port_text, 16);
  const unsigned long port = n > 0 && n < 16 ? std::wcstoul(port_text, nullptr, 10) : 0;
  if (from_host == nullptr || g_to_host == nullptr || port == 0 || port > 65535) return 2;

  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
  g_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (g_socket == INVALID_SOCKET) return 1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(g_socket, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return 1;
  if (!send_all(header.data(), header.size())) return 1;

  HANDLE reader = CreateThread(nullptr, 0, host_to_socket, from_host, 0, nullptr);
  if (reader == nullptr) return 1;
  // Browser -> host: the socket into the write handle, until the socket ends.
  std::vector<char> buffer(1 << 16);
  int status = 0;
  bool host_open = true;
  while (host_open) {
    const int got = recv(g_socket, buffer.data(), static_cast<int>(buffer.size()), 0);
    if (got == 0) break;
    if (got < 0) {
      status = 1;
      break;
    }
    const char* p = buffer.data();
    DWORD left = static_cast<DWORD>(got);
    while (left > 0) {
      DWORD written = 0;
      if (!WriteFile(g_to_host, p, left, &written, nullptr)) {
        host_open = false;  // the host is gone: nobody to tell
        break;
      }
      p += written;
      left -= written;
    }
  }
  // The host sees the end of its pipe, then this process ending.
  CloseHandle(g_to_host);
  closesocket(g_socket);
  return status;
}
