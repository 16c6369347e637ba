#include "capture/frame_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <fmt/format.h>

#include <mutex>
#include <thread>

#include "capture/capture_loop.h"
#include "capture/frame_consumer.h"
#include "capture/handshake_policy.h"
#include "capture/upgrade_request.h"
#include "core/diag.h"

namespace veltra::capture {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using boost::system::error_code;

// What the server and each capture thread need.
struct ConsumerContext {
  std::string token;
  std::vector<std::string> allowed_origins;
  std::shared_ptr<std::atomic<bool>> sharing_enabled;
  std::shared_ptr<std::atomic<uint32_t>> capture_width;
  CoordinateSpace* coordinate_space;
  std::function<CaptureDevices()> devices;
  std::chrono::milliseconds handshake_timeout;
  FileBytesTarget file_bytes;
  std::chrono::milliseconds refresh;
  // Held by the capture thread for its whole life: a new consumer's loop
  // starts only once the previous one has finished and said why.
  std::shared_ptr<std::mutex> capture_turn = std::make_shared<std::mutex>();
};

// One capture thread: waits for its turn, streams until the connection or the
// loop ends, and logs why.
void run_capture(std::shared_ptr<ConsumerChannel> channel, ConsumerContext ctx, Chroma chroma) {
  const std::lock_guard turn(*ctx.capture_turn);
  std::string reason;
  {
    CaptureDevices devices = ctx.devices ? ctx.devices()
                                         : CaptureDevices{platform::MonitorSource::Create(),
                                                          platform::ScreenGrabber::Create()};
    const CaptureCells cells{*ctx.sharing_enabled, *ctx.capture_width, *ctx.coordinate_space};
    const StreamSettings settings{chroma, ctx.refresh};
    reason =
        stream_frames(*channel, *devices.monitors, *devices.grabber, cells, *channel, settings);
  }
  // The loop's own reason closes the socket, without a closing handshake; when
  // the connection ended first, its reason is the one that counts.
  channel->end(reason);
  diag::out("[capture] sessione chiusa: {}", channel->gone().value_or(reason));
}

// The listener and everything on the network thread: connections in their
// opening handshake, and the single consumer slot.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(tcp::acceptor acceptor, ConsumerContext ctx)
      : acceptor_(std::move(acceptor)), retry_(acceptor_.get_executor()), ctx_(std::move(ctx)) {}

  void accept() {
    acceptor_.async_accept([self = shared_from_this()](error_code ec, tcp::socket socket) {
      self->accepted(ec, std::move(socket));
    });
  }

  const ConsumerContext& context() const { return ctx_; }

  // The slot belongs to one authorised consumer, from its 101 answer until
  // its connection ends. Network thread only.
  bool take_slot() {
    if (slot_taken_) return false;
    slot_taken_ = true;
    return true;
  }
  void free_slot() { slot_taken_ = false; }
  void handshake_over() { --handshakes_; }

 private:
  void accepted(error_code ec, tcp::socket socket);

  tcp::acceptor acceptor_;
  net::steady_timer retry_;
  const ConsumerContext ctx_;
  size_t handshakes_ = 0;
  bool slot_taken_ = false;
};

// One connection from its acceptance until it is refused or handed over to a
// ConsumerChannel; the whole of it within the handshake time limit.
class Handshake : public std::enable_shared_from_this<Handshake> {
 public:
  Handshake(std::shared_ptr<Listener> listener, tcp::socket socket)
      : listener_(std::move(listener)), stream_(std::move(socket)) {
    parser_.body_limit(kUpgradeBodyLimit);
  }

  void start() {
    stream_.expires_after(listener_->context().handshake_timeout);
    http::async_read(stream_, buffer_, parser_, [self = shared_from_this()](error_code ec, size_t) {
      self->request_read(ec);
    });
  }

 private:
  void request_read(error_code ec) {
    if (ec == beast::error::timeout) {
      return finish(fmt::format("nessuna richiesta di apertura entro {} ms",
                                listener_->context().handshake_timeout.count()));
    }
    if (ec) return finish(fmt::format("richiesta di apertura illeggibile: {}", ec.message()));
    request_ = parser_.release();
    switch (judge_upgrade_request(request_, listener_->context().token,
                                  listener_->context().allowed_origins)) {
      case UpgradeVerdict::kMalformed:
        // The library writes its own refusal and names the fault.
        ws_.emplace(std::move(stream_));
        ws_->async_accept(request_, [self = shared_from_this()](error_code e) {
          self->finish(fmt::format("richiesta di apertura non valida: {}", e.message()));
        });
        return;
      case UpgradeVerdict::kRepeatedOrigin:
        return refuse("rifiutato con 403: intestazione Origin ripetuta");
      case UpgradeVerdict::kForbidden:
        return refuse("rifiutato con 403: origine o token non validi");
      case UpgradeVerdict::kAccepted:
        break;
    }
    const std::string_view target(request_.target().data(), request_.target().size());
    if (channel_kind(target) == ChannelKind::kFileBytes) {
      if (!listener_->context().file_bytes)
        return refuse("rifiutato con 403: nessun canale per i file");
      ws_.emplace(std::move(stream_));
      ws_->async_accept(request_,
                        [self = shared_from_this()](error_code e) { self->file_upgraded(e); });
      return;
    }
    if (!listener_->take_slot()) {
      diag::err_line("[capture] secondo consumatore rifiutato");
      return finish(std::nullopt);  // closed unanswered, as before any handshake
    }
    ws_.emplace(std::move(stream_));
    ws_->auto_fragment(false);
    ws_->async_accept(request_, [self = shared_from_this(), chroma = requested_chroma(target)](
                                    error_code e) { self->upgraded(e, chroma); });
  }

  void refuse(std::string reason) {
    net::async_write(stream_, net::buffer(kForbiddenAnswer.data(), kForbiddenAnswer.size()),
                     [self = shared_from_this(), reason](error_code ec, size_t) {
                       // End our side cleanly so the answer is not cut short.
                       error_code ignored;
                       self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                       self->finish(ec ? fmt::format("rifiutato con 403 (risposta non scritta: {})",
                                                     ec.message())
                                       : reason);
                     });
  }

  void upgraded(error_code ec, Chroma chroma) {
    if (ec) {
      listener_->free_slot();
      return finish(fmt::format("apertura fallita: {}", ec.message()));
    }
    listener_->handshake_over();
    auto channel =
        ConsumerChannel::open(std::move(*ws_), [listener = listener_] { listener->free_slot(); });
    ws_.reset();
    channel->start();
    try {
      std::thread(run_capture, channel, listener_->context(), chroma).detach();
    } catch (const std::system_error& e) {
      const std::string reason = fmt::format("thread non avviato: {}", e.what());
      channel->end(reason);
      diag::out("[capture] sessione chiusa: {}", reason);
    }
  }

  void file_upgraded(error_code ec) {
    if (ec) return finish(fmt::format("apertura fallita: {}", ec.message()));
    listener_->handshake_over();
    FileBytesChannel::start(std::move(*ws_), listener_->context().file_bytes());
    ws_.reset();
  }

  // A connection that never reached streaming: closed, logged (unless
  // `reason` is empty), and its handshake place given back.
  void finish(std::optional<std::string> reason) {
    if (ws_)
      beast::get_lowest_layer(*ws_).close();
    else
      stream_.close();
    if (reason) diag::out("[capture] sessione chiusa: {}", *reason);
    listener_->handshake_over();
  }

  std::shared_ptr<Listener> listener_;
  beast::tcp_stream stream_;
  std::optional<FrameWebSocket> ws_;  // once the request has been read
  beast::flat_buffer buffer_;
  http::request_parser<http::string_body> parser_;
  UpgradeRequest request_;
};

void Listener::accepted(error_code ec, tcp::socket socket) {
  if (ec) {
    diag::err("[capture] accept: {}", ec.message());
    // A lasting failure (out of descriptors) must not spin the processor.
    retry_.expires_after(std::chrono::milliseconds(100));
    retry_.async_wait([self = shared_from_this()](error_code) { self->accept(); });
    return;
  }
  if (handshakes_ >= kMaxOpeningHandshakes) {
    diag::err_line("[capture] troppe richieste di apertura in corso: connessione chiusa");
    socket.close(ec);
  } else {
    ++handshakes_;
    socket.set_option(tcp::no_delay(true), ec);  // a failure only costs latency
    std::make_shared<Handshake>(shared_from_this(), std::move(socket))->start();
  }
  accept();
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
                         context.sharing_enabled ? context.sharing_enabled
                                                 : std::make_shared<std::atomic<bool>>(false),
                         context.capture_width
                             ? context.capture_width
                             : std::make_shared<std::atomic<uint32_t>>(kDefaultCaptureWidth),
                         context.coordinate_space ? context.coordinate_space : &unused_space,
                         std::move(context.devices),
                         context.handshake_timeout,
                         std::move(context.file_bytes),
                         context.refresh};
  auto listener = std::make_shared<Listener>(std::move(acceptor), std::move(shared));
  // The network thread keeps the io_context, and through its pending accept
  // the listener, for the rest of the run.
  std::thread([io, listener]() mutable {
    listener->accept();
    listener.reset();
    io->run();
  }).detach();
  return port;
}

}  // namespace veltra::capture
