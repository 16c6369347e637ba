#include "host/setup.h"

#include <array>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "capture/frame_server.h"
#include "core/diag.h"
#include "input/injection.h"
#include "platform/random.h"

namespace veltra {

std::optional<std::string> make_frame_token() {
  std::array<uint8_t, 32> bytes{};
  if (!platform::secure_random(bytes)) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  for (uint8_t b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0xF]);
  }
  return token;
}

void run_setup(HostState& state, Services& services) {
  try {
    auto queue = std::make_shared<InjectionQueue>(256);
    services.injection_sender = queue;
    input::start_injection_worker(queue, state);

    std::optional<std::string> token = make_frame_token();
    if (!token) {
      diag::err_line("il CSPRNG di sistema deve rispondere");
      std::_Exit(1);
    }
    state.frame_token = *token;
    capture::start_frame_server(
        capture::FrameServerContext{kFramePort, state.frame_token, state.sharing_enabled,
                                    state.capture_width, &state.coordinate_space});
  } catch (const std::system_error& e) {
    diag::err("avvio dei thread dell'host fallito: {}", e.what());
    std::_Exit(1);
  }
}

}  // namespace veltra
