#include "capture/frame_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <fmt/format.h>

#include <thread>

#include "capture/capture_loop.h"
#include "capture/handshake_policy.h"
#include "core/diag.h"

namespace veltra::capture {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using boost::system::error_code;
using Request = http::request<http::string_body>;
using WebSocket = websocket::stream<beast::tcp_stream>;

// What one consumer thread needs; each thread has its own copy.
struct ConsumerContext {
  std::string token;
  std::vector<std::string> allowed_origins;
  std::shared_ptr<std::atomic<bool>> busy;
  std::shared_ptr<std::atomic<bool>> sharing_enabled;
  std::shared_ptr<std::atomic<uint32_t>> capture_width;
  CoordinateSpace* coordinate_space;
  std::function<CaptureDevices()> devices;
  std::chrono::milliseconds handshake_timeout;
};

// The checks the WebSocket library makes of an upgrade request before it
// answers 101. A request that fails them gets the library's own refusal;
// only a well-formed upgrade is put to the acceptance rule.
bool well_formed_upgrade(const Request& req) {
  if (req.version() != 11 || req.method() != http::verb::get) return false;
  if (req.find(http::field::host) == req.end()) return false;
  const auto connection = req.find(http::field::connection);
  if (connection == req.end() || !http::token_list{connection->value()}.exists("upgrade"))
    return false;
  const auto upgrade = req.find(http::field::upgrade);
  if (upgrade == req.end() || !http::token_list{upgrade->value()}.exists("websocket")) return false;
  const auto key = req.find(http::field::sec_websocket_key);
  if (key == req.end() || key->value().size() > 24) return false;
  const auto version = req.find(http::field::sec_websocket_version);
  return version != req.end() && version->value() == "13";
}

class WebSocketSink : public FrameSink {
 public:
  explicit WebSocketSink(WebSocket& ws) : ws_(ws) {}
  Status send_text(std::string_view text) override {
    ws_.text(true);
    return write(net::buffer(text.data(), text.size()));
  }
  Status send_binary(std::span<const uint8_t> bytes) override {
    ws_.binary(true);
    return write(net::buffer(bytes.data(), bytes.size()));
  }

 private:
  Status write(net::const_buffer data) {
    error_code ec;
    ws_.write(data, ec);
    if (ec) return Status::failure(fmt::format("scrittura fallita: {}", ec.message()));
    return {};
  }
  WebSocket& ws_;
};

// Reads the opening request within the time limit. Error text otherwise.
Status read_request(net::io_context& io, beast::tcp_stream& stream, Request& req,
                    std::chrono::milliseconds limit) {
  beast::flat_buffer buffer;
  error_code ec;
  stream.expires_after(limit);
  http::async_read(stream, buffer, req, [&ec](error_code e, size_t) { ec = e; });
  io.run();
  io.restart();
  stream.expires_never();
  if (ec == beast::error::timeout)
    return Status::failure(fmt::format("nessuna richiesta di apertura entro {} ms", limit.count()));
  if (ec)
    return Status::failure(fmt::format("richiesta di apertura illeggibile: {}", ec.message()));
  return {};
}

// Handshake, then the capture loop. The reason the connection ended.
std::string serve(net::io_context& io, tcp::socket socket, const ConsumerContext& ctx) {
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);  // a failure only costs latency
  WebSocket ws(std::move(socket));
  Request req;
  if (Status s = read_request(io, ws.next_layer(), req, ctx.handshake_timeout); !s)
    return s.error();

  error_code ec;
  if (!well_formed_upgrade(req)) {
    ws.accept(req, ec);  // the library writes its own refusal and names the fault
    return fmt::format("richiesta di apertura non valida: {}", ec.message());
  }
  const auto origin = req.find(http::field::origin);
  std::optional<std::string_view> origin_header;
  if (origin != req.end()) origin_header.emplace(origin->value().data(), origin->value().size());
  const std::string_view target(req.target().data(), req.target().size());
  if (!check_handshake(origin_header, target, ctx.token, ctx.allowed_origins)) {
    net::write(ws.next_layer(), net::buffer(kForbiddenAnswer.data(), kForbiddenAnswer.size()), ec);
    error_code ignored_shutdown;  // end our side cleanly so the answer is not cut short
    ws.next_layer().socket().shutdown(tcp::socket::shutdown_send, ignored_shutdown);
    return ec ? fmt::format("rifiutato con 403 (risposta non scritta: {})", ec.message())
              : std::string("rifiutato con 403: origine o token non validi");
  }
  ws.auto_fragment(false);  // every message goes out as one frame
  ws.accept(req, ec);
  if (ec) return fmt::format("apertura fallita: {}", ec.message());

  CaptureDevices devices = ctx.devices ? ctx.devices()
                                       : CaptureDevices{platform::MonitorSource::Create(),
                                                        platform::ScreenGrabber::Create()};
  WebSocketSink sink(ws);
  const CaptureCells cells{*ctx.sharing_enabled, *ctx.capture_width, *ctx.coordinate_space};
  return stream_frames(sink, *devices.monitors, *devices.grabber, cells);
}

// One consumer connection's thread: serve it, close it, log why, free the slot.
void serve_consumer(std::unique_ptr<net::io_context> io, tcp::socket socket, ConsumerContext ctx) {
  std::string reason;
  {
    // The socket belongs to the WebSocket stream inside serve(), which closes
    // it when it returns: no closing handshake, the page sees the drop.
    reason = serve(*io, std::move(socket), ctx);
  }
  diag::out("[capture] sessione chiusa: {}", reason);
  ctx.busy->store(false);
}

void run_listener(tcp::acceptor acceptor, ConsumerContext shared) {
  for (;;) {
    auto io = std::make_unique<net::io_context>(1);
    tcp::socket socket(*io);
    error_code ec;
    acceptor.accept(socket, ec);
    if (ec) {
      diag::err("[capture] accept: {}", ec.message());
      // A lasting failure (out of descriptors) must not spin the processor.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (shared.busy->exchange(true)) {
      diag::err_line("[capture] secondo consumatore rifiutato");
      socket.close(ec);
      continue;
    }
    try {
      std::thread(serve_consumer, std::move(io), std::move(socket), shared).detach();
    } catch (const std::system_error& e) {
      diag::out("[capture] sessione chiusa: thread non avviato: {}", e.what());
      shared.busy->store(false);
    }
  }
}

}  // namespace

std::optional<uint16_t> start_frame_server(FrameServerContext context) {
  static CoordinateSpace unused_space;  // for a context that names none
  auto io = std::make_shared<net::io_context>(1);
  tcp::acceptor acceptor(*io);
  const tcp::endpoint endpoint(net::ip::address_v4::loopback(), context.port);
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
#ifndef _WIN32
  // On POSIX this only lets a restart bind past connections in TIME_WAIT.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(128, ec);
  if (ec) {
    diag::err("[capture] bind 127.0.0.1:{} fallito: {}", context.port, ec.message());
    return std::nullopt;
  }
  const uint16_t port = acceptor.local_endpoint(ec).port();
  diag::out("[capture] frame server su ws://127.0.0.1:{}", port);

  ConsumerContext shared{std::move(context.token),
                         std::move(context.allowed_origins),
                         std::make_shared<std::atomic<bool>>(false),
                         context.sharing_enabled ? context.sharing_enabled
                                                 : std::make_shared<std::atomic<bool>>(false),
                         context.capture_width
                             ? context.capture_width
                             : std::make_shared<std::atomic<uint32_t>>(kDefaultCaptureWidth),
                         context.coordinate_space ? context.coordinate_space : &unused_space,
                         std::move(context.devices),
                         context.handshake_timeout};
  // The acceptor's io_context must outlive it: the thread keeps both.
  std::thread([io, acceptor = std::move(acceptor), shared = std::move(shared)]() mutable {
    run_listener(std::move(acceptor), std::move(shared));
  }).detach();
  return port;
}

}  // namespace veltra::capture
