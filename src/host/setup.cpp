/*
 * Brings up the host's input and capture services in one pass. run_setup creates the injection
 * queue, stores it in Services for other senders, and starts the worker and the local-input watch
 * on it. It then fills one context for the frame server and attaches the control bar last. The
 * queue must come first, because the bar's wiring copies services.injection_sender. HostState and
 * Services are passed on by reference or pointer, so both must outlive the threads started here.
 */
#include "host/setup.h"

#include <array>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "capture/frame_server.h"
#include "capture/refresh_setting.h"
#include "core/diag.h"
#include "input/control_bar.h"
#include "input/injection.h"
#include "input/local_first.h"
#include "platform/random.h"

namespace veltra {

std::optional<std::string> make_frame_token() {
  std::array<uint8_t, 32> bytes{};
  if (!platform::secure_random(bytes)) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  for (uint8_t b : bytes) {
    // High digit first: the byte 0xA7 becomes "a7" and 0x05 becomes "05", so 32 bytes give 64
    // digits whatever their values.
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0xF]);
  }
  return token;
}

capture::FileBytesTarget file_bytes_target(trasferimento::IncomingFileStore& files) {
  return [&files]() -> capture::FileBytesSink {
    // Looked up once, when the sink is made: every later block names this same reception. With
    // none open the sink is still returned, and it refuses each block with kNothingOpen.
    const std::optional<uint64_t> reception = files.open_reception();
    return [&files, reception](std::span<const uint8_t> bytes) -> std::optional<std::string> {
      if (!reception) return std::string(trasferimento::kNothingOpen);
      CommandResult written = files.append(*reception, bytes);
      // An empty result means the bytes were taken; a string is the reason they were not.
      if (written.ok) return std::nullopt;
      return written.value.get<std::string>();
    };
  };
}

namespace {

// How often the frame channel sends an unchanged screen again: the default,
// or the environment's setting when it is a valid one.
std::chrono::milliseconds refresh_period() {
  const char* text = std::getenv(capture::kRefreshVariable);
  if (text == nullptr || *text == '\0') return capture::kRefreshPeriod;
  auto period = capture::parse_refresh_setting(text);
  if (!period) {
    diag::err("[capture] {} ignorata: {}; uno schermo fermo si invia di nuovo ogni {} ms",
              capture::kRefreshVariable, period.error(), capture::kRefreshPeriod.count());
    return capture::kRefreshPeriod;
  }
  // Zero is a valid setting, not an error: it is returned like any other period and only the log
  // line differs.
  if (period->count() == 0) {
    diag::out("[capture] {}=0: ogni immagine si invia, anche a schermo fermo",
              capture::kRefreshVariable);
  } else {
    diag::out("[capture] uno schermo fermo si invia di nuovo ogni {} ms", period->count());
  }
  return *period;
}

void attach_control_bar(HostState& state, Services& services,
                        std::function<void(const char*)> tell_page) {
  input::ControlBar* bar = &services.control_bar;
  // The callback keeps a raw pointer to services.control_bar, so that object must stay in place
  // for as long as the indicator can report a press.
  auto made = platform::ControlIndicator::Create(
      input::control_bar_texts(), [bar](platform::IndicatorForm form) { bar->pressed(form); });
  if (!made) {
    diag::err("[input] barra del controllo non disponibile: {}", made.error());
    return;
  }
  bar->attach(std::move(*made), {&state, services.injection_sender, std::move(tell_page)});
}

}  // namespace

void run_setup(HostState& state, Services& services, std::vector<std::string> page_origins,
               std::function<void(const char* evento)> tell_page) {
  try {
    auto queue = std::make_shared<InjectionQueue>(256);
    services.injection_sender = queue;
    input::start_injection_worker(queue, state, &services.local_pause);
    input::start_local_input_watch(services.local_pause, state, queue);

    std::optional<std::string> token = make_frame_token();
    if (!token) {
      diag::err_line("il CSPRNG di sistema deve rispondere");
      std::_Exit(1);
    }
    // Kept in the state as well as in the server's context, so that both hold the same token.
    state.frame_token = *token;
    capture::FrameServerContext frame_channel;
    frame_channel.port = kFramePort;
    frame_channel.token = state.frame_token;
    frame_channel.allowed_origins = std::move(page_origins);
    frame_channel.sharing_enabled = state.sharing_enabled;
    frame_channel.capture_width = state.capture_width;
    // An address rather than a copy: the injection worker writes the primary screen into it on its
    // own thread, possibly after this line.
    frame_channel.coordinate_space = &state.coordinate_space;
    frame_channel.file_bytes = file_bytes_target(services.files);
    frame_channel.refresh = refresh_period();
    capture::start_frame_server(std::move(frame_channel));
    attach_control_bar(state, services, std::move(tell_page));
  } catch (const std::system_error& e) {
    // Thread creation reports failure as std::system_error. _Exit leaves without destructors or
    // atexit handlers, as threads started above may still be running.
    diag::err("avvio dei thread dell'host fallito: {}", e.what());
    std::_Exit(1);
  }
}

}  // namespace veltra
