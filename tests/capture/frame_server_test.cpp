// The frame channel on the wire: a raw TCP client, and a WebSocket client that
// behaves as the page does, against a server on a free port capturing from
// fake devices.
#include "capture/frame_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "capture/handshake_policy.h"
#include "fakes.h"
#include "jpeg_decode.h"
#include "raw_client.h"
#include "support/captured_output.h"
#include "ws_client.h"

namespace veltra::capture {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;
using testing::take_frame;
using testing::WsClient;
using testing::WsFrame;

const std::string kToken(64, 'c');
constexpr std::string_view kSwitching = "HTTP/1.1 101 Switching Protocols\r\n";

std::string upgrade_request(const std::string& target, std::optional<std::string> origin,
                            const std::string& extra_headers = "") {
  std::string r = "GET " + target +
                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
  if (origin) r += "Origin: " + *origin + "\r\n";
  return r + extra_headers + "\r\n";
}

bool holds_line(const std::string& text, std::string_view prefix) {
  return text.find(prefix) != std::string::npos;
}

// Waits (up to 5 s) until `text` holds `count` lines starting with `prefix`.
void wait_for_lines(const ::veltra::testing::CapturedOutput& out, std::string_view prefix,
                    size_t count) {
  for (int i = 0; i < 250; ++i) {
    const std::string text = out.text();
    size_t n = 0;
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
      ++n;
    if (n >= count) return;
    std::this_thread::sleep_for(20ms);
  }
  ADD_FAILURE() << "no " << count << " lines " << prefix;
}

class CaptureFrameServerTest : public ::testing::Test {
 protected:
  uint16_t start(std::chrono::milliseconds handshake_timeout = kHandshakeTimeout) {
    FrameServerContext ctx;
    ctx.port = 0;
    ctx.token = kToken;
    ctx.allowed_origins = {"http://veltra.localhost", "https://veltra.localhost",
                           "veltra://localhost", "http://localhost:5173"};
    ctx.sharing_enabled = sharing;
    ctx.capture_width = width;
    ctx.coordinate_space = &space;
    ctx.devices = [] {
      auto monitors = std::make_unique<testing::FakeMonitors>();
      monitors->monitors = {platform::MonitorInfo{1, 0, 0, 320, 200, "Prova", true}};
      return CaptureDevices{std::move(monitors), std::make_unique<testing::FakeGrabber>()};
    };
    ctx.handshake_timeout = handshake_timeout;
    ctx.file_bytes = file_bytes;
    const auto port = start_frame_server(std::move(ctx));
    EXPECT_TRUE(port.has_value());
    return port.value_or(0);
  }

  // Sends the request and reads the answer; a connection closed without a
  // byte means the previous consumer still holds the slot, so it tries again.
  std::unique_ptr<RawClient> open(uint16_t port, const std::string& request, bool wait_for_frames) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      auto c = std::make_unique<RawClient>(port);
      c->send(request);
      c->read_until([&](const std::string& r) {
        if (!r.starts_with(kSwitching)) return false;
        if (!wait_for_frames) return r.find("\r\n\r\n") != std::string::npos;
        // Header, then the meta frame and one picture.
        std::string rest = r.substr(r.find("\r\n\r\n") + 4);
        return take_frame(rest) && take_frame(rest);
      });
      if (!c->received.empty() || !c->ended) return c;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the slot never became free";
    return std::make_unique<RawClient>(port);
  }

  std::shared_ptr<std::atomic<bool>> sharing = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<uint32_t>> width =
      std::make_shared<std::atomic<uint32_t>>(kDefaultCaptureWidth);
  // Servers are never stopped: a capture thread of this test may still start
  // after the test has ended, so its cells outlive the test (and the process's
  // exit handlers).
  static CoordinateSpace& lasting_space() {
    static auto* const spaces = new std::deque<CoordinateSpace>;
    return spaces->emplace_back();
  }
  CoordinateSpace& space = lasting_space();
  FileBytesTarget file_bytes{};
};

// Where the file-bytes connections of a test put their batches: each
// connection gets a sink numbered in the order the connections were made.
struct RecordedBatches {
  std::mutex mu;
  int connections = 0;
  std::vector<std::pair<int, std::string>> batches;
  size_t ceiling = 10;
  size_t written = 0;
};

FileBytesTarget recording(std::shared_ptr<RecordedBatches> rec) {
  return [rec]() -> FileBytesSink {
    std::lock_guard lock(rec->mu);
    const int connection = ++rec->connections;
    return [rec, connection](std::span<const uint8_t> bytes) -> std::optional<std::string> {
      std::lock_guard held(rec->mu);
      if (rec->written + bytes.size() > rec->ceiling)
        return std::string("superato il tetto di dimensione \"\xff\"");
      rec->written += bytes.size();
      rec->batches.emplace_back(connection, std::string(bytes.begin(), bytes.end()));
      return std::nullopt;
    };
  };
}

TEST_F(CaptureFrameServerTest, AcceptsThePageAndRefusesEveryoneElseWithTheExact403) {
  const uint16_t port = start();
  struct Case {
    std::string target;
    std::optional<std::string> origin;
    bool accepted;
    std::string extra_headers = "";
    bool chroma_halved = false;
  };
  const std::string t = "/?t=" + kToken;
  const auto also = [](const std::string& origin) { return "Origin: " + origin + "\r\n"; };
  const Case cases[] = {
      {t, "http://veltra.localhost", true},
      {"/qualsiasi/percorso?x=1&t=" + kToken + "&y=2", "veltra://localhost", true},
      {t + "&croma=420", "http://veltra.localhost", true, "", true},
      {"/?croma=420&t=" + kToken, "http://veltra.localhost", true, "", true},
      {t + "&croma=422", "http://veltra.localhost", true},
      {t, std::nullopt, false},
      {t, "http://localhost:5173/", false},
      {t, "http://127.0.0.1:5173", false},
      {"/?t=" + std::string(64, 'C'), "http://localhost:5173", false},
      {"/?t=" + kToken.substr(1), "https://veltra.localhost", false},
      {"/?t=x&t=" + kToken, "https://veltra.localhost", false},
      {"/?tt=" + kToken, "https://veltra.localhost", false},
      // More than one Origin header: refused, whichever of them is allowed.
      {t, "http://veltra.localhost", false, also("http://veltra.localhost")},
      {t, "http://veltra.localhost", false, also("http://localhost:8000")},
      {t, "http://localhost:8000", false, also("http://veltra.localhost")},
      {t, "veltra://localhost", false, also("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " from " + c.origin.value_or("(no origin)") + " " + c.extra_headers);
    auto client = open(port, upgrade_request(c.target, c.origin, c.extra_headers), c.accepted);
    if (c.accepted) {
      ASSERT_TRUE(client->received.starts_with(kSwitching));
      const size_t end = client->received.find("\r\n\r\n");
      const std::string head = client->received.substr(0, end + 4);
      EXPECT_TRUE(holds_line(head, "\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"))
          << head;
      EXPECT_FALSE(holds_line(head, "Sec-WebSocket-Extensions")) << head;
      EXPECT_FALSE(holds_line(head, "Sec-WebSocket-Protocol")) << head;
      std::string rest = client->received.substr(end + 4);
      const auto meta = take_frame(rest);
      const auto picture = take_frame(rest);
      ASSERT_TRUE(meta && picture);
      EXPECT_TRUE(meta->fin && !meta->masked);
      EXPECT_EQ(meta->opcode, 1);
      EXPECT_EQ(meta->payload, R"({"type":"meta","w":320,"h":200,"fps":12})");
      EXPECT_TRUE(picture->fin && !picture->masked);
      EXPECT_EQ(picture->opcode, 2);
      const auto d = testing::decode_jpeg(
          {reinterpret_cast<const uint8_t*>(picture->payload.data()), picture->payload.size()});
      ASSERT_TRUE(d.has_value());
      EXPECT_EQ(d->width, 320u);
      EXPECT_EQ(d->all_full_resolution, !c.chroma_halved);
      EXPECT_EQ(d->chroma_halved, c.chroma_halved);
    } else {
      client->read_to_end();
      EXPECT_EQ(client->received, kForbiddenAnswer);
      EXPECT_TRUE(client->ended);
    }
  }
}

TEST_F(CaptureFrameServerTest, ServesOneConsumerAtATimeAndFreesTheSlotWhenItEnds) {
  ::veltra::testing::CapturedOutput out(1);
  ::veltra::testing::CapturedOutput err(2);
  const uint16_t port = start();
  const std::string request = upgrade_request("/?t=" + kToken, "http://localhost:5173");
  auto first = open(port, request, true);
  ASSERT_TRUE(first->received.starts_with(kSwitching));

  // A second consumer is closed before any answer, even with the right credentials.
  RawClient second(port);
  second.send(request);
  second.read_to_end(2s);
  EXPECT_TRUE(second.ended);
  EXPECT_EQ(second.received, "");
  EXPECT_TRUE(holds_line(err.text(), "[capture] secondo consumatore rifiutato\n"));

  // The slot is only for the page: anyone else is still told why, at once.
  RawClient intruder(port);
  intruder.send(upgrade_request("/?t=" + std::string(64, 'd'), "http://localhost:5173"));
  intruder.read_to_end(2s);
  EXPECT_EQ(intruder.received, kForbiddenAnswer);

  // The first one keeps streaming.
  const size_t before = first->received.size();
  first->read_until([&](const std::string& r) { return r.size() > before; }, 2s);
  EXPECT_GT(first->received.size(), before);
  EXPECT_FALSE(first->ended);

  // Once it has gone (here without a word, the connection simply dropped),
  // the slot is free again and the loop logs why it ended.
  first->close();
  auto third = open(port, request, true);
  EXPECT_TRUE(third->received.starts_with(kSwitching));
  const std::string log = out.text();
  EXPECT_TRUE(
      holds_line(log, "[capture] frame server su ws://127.0.0.1:" + std::to_string(port) + "\n"));
  EXPECT_TRUE(holds_line(log, "[capture] WebView autorizzata\n"));
  EXPECT_TRUE(holds_line(log, "[capture] sessione chiusa: ")) << log;
  EXPECT_EQ(load(space), (Rect{0, 0, 320, 200}));
}

TEST_F(CaptureFrameServerTest, AMalformedRequestGetsTheLibrarysRefusalAndFreesTheSlot) {
  ::veltra::testing::CapturedOutput out(1);
  const uint16_t port = start();
  // A plain GET with the right origin and token is still not an upgrade.
  auto plain = open(
      port, "GET /?t=" + kToken + " HTTP/1.1\r\nHost: x\r\nOrigin: http://veltra.localhost\r\n\r\n",
      false);
  plain->read_to_end();
  EXPECT_TRUE(plain->received.starts_with("HTTP/1.1 400 Bad Request\r\n")) << plain->received;
  // Bytes that are not HTTP at all: closed without an answer.
  RawClient junk(port);
  junk.send(std::string("\x16\x03\x01\x00\xff\r\n\r\n", 9));
  junk.read_to_end();
  EXPECT_TRUE(junk.ended);
  EXPECT_EQ(junk.received, "");
  wait_for_lines(out, "[capture] sessione chiusa: richiesta di apertura illeggibile: ", 1);
  // A wrong WebSocket version is refused by the library too (426), origin or not.
  auto version =
      open(port,
           "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n\r\n",
           false);
  version->read_to_end();
  EXPECT_TRUE(version->received.starts_with("HTTP/1.1 426 Upgrade Required\r\n"))
      << version->received;
  auto good = open(port, upgrade_request("/?t=" + kToken, "http://veltra.localhost"), true);
  EXPECT_TRUE(good->received.starts_with(kSwitching));
  EXPECT_TRUE(
      holds_line(out.text(), "[capture] sessione chiusa: richiesta di apertura non valida"));
}

TEST_F(CaptureFrameServerTest, AConsumerThatNeverSpeaksLosesTheSlotAfterTheTimeLimit) {
  ::veltra::testing::CapturedOutput out(1);
  const uint16_t port = start(300ms);
  RawClient silent(port);
  silent.read_to_end(3s);
  EXPECT_TRUE(silent.ended);
  EXPECT_EQ(silent.received, "");
  // The line follows the close by a moment.
  wait_for_lines(out, "[capture] sessione chiusa: nessuna richiesta di apertura entro 300 ms\n", 1);
  auto good = open(port, upgrade_request("/?t=" + kToken, "http://veltra.localhost"), true);
  EXPECT_TRUE(good->received.starts_with(kSwitching));
}

TEST_F(CaptureFrameServerTest, SendsNothingWhileSharingIsOff) {
  sharing->store(false);
  const uint16_t port = start();
  auto client = open(port, upgrade_request("/?t=" + kToken, "http://veltra.localhost"), false);
  ASSERT_TRUE(client->received.starts_with(kSwitching));
  std::string rest = client->received.substr(client->received.find("\r\n\r\n") + 4);
  client->received = rest;
  client->read_until([](const std::string& r) { return !r.empty(); }, 500ms);
  EXPECT_EQ(client->received, "");
  sharing->store(true);
  client->read_until([](std::string r) { return take_frame(r) && take_frame(r); }, 3s);
  const auto meta = take_frame(client->received);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->opcode, 1);
}

// The page's own round: open the channel, get the size and a picture, within
// `limit` of starting. Empty when all went well, else what failed.
std::string page_gets_frames(WsClient& page, uint16_t port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto left = [&] {
    return std::max(std::chrono::milliseconds(1),
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()));
  };
  if (!page.open(port, "http://veltra.localhost", "/?t=" + kToken, left()))
    return "opening: " + page.error().message();
  const auto meta = page.read(left());
  if (!meta || !meta->text) return "no meta: " + page.error().message();
  const auto picture = page.read(left());
  if (!picture || picture->text) return "no picture: " + page.error().message();
  return "";
}

TEST_F(CaptureFrameServerTest, TenStartStopCyclesEachGetFramesWithinTwoSeconds) {
  ::veltra::testing::CapturedOutput out(1);
  ::veltra::testing::CapturedOutput err(2);
  sharing->store(false);
  const uint16_t port = start();
  for (int cycle = 0; cycle < 10; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    // Start: sharing on, then the channel; stop: the channel is closed with a
    // Close and sharing goes off, in either order.
    sharing->store(true);
    WsClient page;
    ASSERT_EQ(page_gets_frames(page, port, 2s), "");
    if (cycle % 2 == 1) sharing->store(false);
    ASSERT_TRUE(page.close(2s)) << page.error().message();  // the server answered the Close
    EXPECT_EQ(page.reason().code, boost::beast::websocket::close_code::normal);
    if (cycle % 2 == 0) sharing->store(false);
  }
  wait_for_lines(out, "[capture] sessione chiusa: chiusa dal consumatore (codice 1000)\n", 10);
  EXPECT_FALSE(holds_line(err.text(), "secondo consumatore")) << err.text();
}

TEST_F(CaptureFrameServerTest, AConsumerThatDropsWhileSharingIsOffFreesTheSlotAtOnce) {
  ::veltra::testing::CapturedOutput out(1);
  const uint16_t port = start();
  const std::string request = upgrade_request("/?t=" + kToken, "http://veltra.localhost");
  auto first = open(port, request, true);
  ASSERT_TRUE(first->received.starts_with(kSwitching));
  sharing->store(false);
  // The loop goes idle: nothing is written any more. Take what is on its way,
  // then hang up without a word.
  first->read_until([](const std::string&) { return false; }, 300ms);
  first->close();
  // Noticed by reading, not at a write that will not come while sharing is off.
  wait_for_lines(out, "[capture] sessione chiusa: connessione chiusa dal consumatore\n", 1);
  EXPECT_FALSE(sharing->load());
  RawClient next(port);
  next.send(request);
  next.read_until([](const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; }, 2s);
  EXPECT_TRUE(next.received.starts_with(kSwitching)) << next.received;
}

TEST_F(CaptureFrameServerTest, ConnectionsThatNeverFinishTheirHandshakeDoNotKeepThePageOut) {
  ::veltra::testing::CapturedOutput out(1);
  const uint16_t port = start();
  RawClient silent(port);
  RawClient trickler(port);
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    // A valid request, one byte every 50 ms: it would take some 10 s.
    for (char c : upgrade_request("/?t=" + kToken, "http://veltra.localhost")) {
      if (stop) return;
      trickler.send(std::string(1, c));
      std::this_thread::sleep_for(50ms);
    }
  });
  std::this_thread::sleep_for(200ms);  // both are in their handshake by now
  WsClient page;
  EXPECT_EQ(page_gets_frames(page, port, 1s), "");

  // Each one is dropped when its own time is up, and says nothing to it.
  silent.read_to_end(kHandshakeTimeout + 1s);
  EXPECT_TRUE(silent.ended);
  EXPECT_EQ(silent.received, "");
  trickler.read_to_end(1s);
  EXPECT_TRUE(trickler.ended);
  EXPECT_EQ(trickler.received, "");
  stop = true;
  trickle.join();
  wait_for_lines(out, "[capture] sessione chiusa: nessuna richiesta di apertura entro 2000 ms\n",
                 2);
  EXPECT_TRUE(page.read(1s).has_value());  // and the page streams on
}

TEST_F(CaptureFrameServerTest, ConnectionsBeyondTheHandshakeBoundAreClosedAtOnce) {
  ::veltra::testing::CapturedOutput err(2);
  const uint16_t port = start();
  std::vector<std::unique_ptr<RawClient>> idle;
  for (size_t i = 0; i < kMaxOpeningHandshakes; ++i)
    idle.push_back(std::make_unique<RawClient>(port));
  std::this_thread::sleep_for(200ms);
  for (int i = 0; i < 2; ++i) {
    RawClient excess(port);
    excess.read_to_end(500ms);
    EXPECT_TRUE(excess.ended);
    EXPECT_EQ(excess.received, "");
  }
  const std::string refused =
      "[capture] troppe richieste di apertura in corso: connessione chiusa\n";
  const std::string log = err.text();
  size_t lines = 0;
  for (size_t at = log.find(refused); at != std::string::npos; at = log.find(refused, at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u) << log;
  // Those within the bound keep their handshake time; when it is up, the
  // page is served again.
  for (auto& c : idle) {
    c->read_until([](const std::string&) { return false; }, 100ms);
    EXPECT_FALSE(c->ended);
  }
  for (auto& c : idle) {
    c->read_to_end(kHandshakeTimeout + 1s);
    EXPECT_TRUE(c->ended);
  }
  WsClient page;
  EXPECT_EQ(page_gets_frames(page, port, 2s), "");
}

TEST_F(CaptureFrameServerTest, ABusyPortMeansNoFrameChannel) {
  const uint16_t port = start();
  ::veltra::testing::CapturedOutput err(2);
  FrameServerContext ctx;
  ctx.port = port;
  ctx.token = kToken;
  EXPECT_FALSE(start_frame_server(std::move(ctx)).has_value());
  EXPECT_TRUE(
      holds_line(err.text(), "[capture] bind 127.0.0.1:" + std::to_string(port) + " fallito: "))
      << err.text();
}

}  // namespace
}  // namespace veltra::capture

namespace veltra::capture {
namespace {

TEST_F(CaptureFrameServerTest, FileBytesConnectionsAnswerEveryBatchInOrderBesideTheConsumer) {
  auto rec = std::make_shared<RecordedBatches>();
  file_bytes = recording(rec);
  const uint16_t port = start();
  // The consumer holds its slot; a file-bytes connection does not need it.
  auto consumer = open(port, upgrade_request("/?t=" + kToken, "http://veltra.localhost"), true);
  ASSERT_TRUE(consumer->received.starts_with(kSwitching));

  WsClient files;
  ASSERT_TRUE(files.open(port, "http://veltra.localhost", "/file?t=" + kToken, 2s));
  auto hello = files.read(2s);
  ASSERT_TRUE(hello && hello->text);
  EXPECT_EQ(hello->payload, R"({"type":"file"})");
  // Sent back to back; each answered in turn, an error answer in the middle.
  for (const std::string& batch :
       std::vector<std::string>{"abcd", "", std::string(7, 'x'), std::string("\0\xff", 2)})
    ASSERT_TRUE(files.write(batch, false, 2s));
  const std::vector<std::string> expected = {
      R"({"type":"scritto","byte":4})", R"({"type":"scritto","byte":0})",
      // Bytes that are not UTF-8 in an error text become U+FFFD.
      R"({"type":"errore","testo":"superato il tetto di dimensione \")"
      "\xEF\xBF\xBD"
      R"(\""})",
      R"({"type":"scritto","byte":2})"};
  for (const std::string& answer : expected) {
    auto got = files.read(2s);
    ASSERT_TRUE(got && got->text);
    EXPECT_EQ(got->payload, answer);
  }
  {
    std::lock_guard lock(rec->mu);
    EXPECT_EQ(rec->connections, 1);
    ASSERT_EQ(rec->batches.size(), 3u);
    EXPECT_EQ(rec->batches[0], std::make_pair(1, std::string("abcd")));
    EXPECT_EQ(rec->batches[2], std::make_pair(1, std::string("\0\xff", 2)));
  }
  // The consumer kept streaming all along.
  const size_t before = consumer->received.size();
  consumer->read_until([&](const std::string& r) { return r.size() > before; }, 2s);
  EXPECT_FALSE(consumer->ended);

  // A second connection gets a sink of its own, made when it opened.
  WsClient next;
  ASSERT_TRUE(next.open(port, "http://veltra.localhost", "/file?t=" + kToken, 2s));
  ASSERT_TRUE(next.read(2s).has_value());
  ASSERT_TRUE(next.write("z", false, 2s));
  ASSERT_TRUE(next.read(2s).has_value());
  std::lock_guard lock(rec->mu);
  EXPECT_EQ(rec->connections, 2);
  EXPECT_EQ(rec->batches.back(), std::make_pair(2, std::string("z")));
}

TEST_F(CaptureFrameServerTest, FileBytesConnectionsFollowTheChannelsRulesAndEndOnMisuse) {
  ::veltra::testing::CapturedOutput out(1);
  auto rec = std::make_shared<RecordedBatches>();
  rec->ceiling = 1 << 24;
  file_bytes = recording(rec);
  const uint16_t port = start();
  // A stranger is refused as on the frame path.
  for (const auto& [target, origin] : std::vector<std::pair<std::string, std::string>>{
           {"/file?t=" + std::string(64, 'd'), "http://veltra.localhost"},
           {"/file?t=" + kToken, "http://evil.test"}}) {
    RawClient c(port);
    c.send(upgrade_request(target, origin));
    c.read_to_end(2s);
    EXPECT_EQ(c.received, kForbiddenAnswer) << target << " " << origin;
  }
  // A text message ends the connection: the page only ever sends bytes.
  WsClient talker;
  ASSERT_TRUE(talker.open(port, "veltra://localhost", "/file?t=" + kToken, 2s));
  ASSERT_TRUE(talker.read(2s).has_value());
  ASSERT_TRUE(talker.write("ciao", true, 2s));
  EXPECT_FALSE(talker.read(2s).has_value());
  EXPECT_NE(talker.error(), boost::asio::error::timed_out);
  // So does a batch announced above the largest message, at its header, and
  // nothing of it is kept. (Only the header and a few bytes go out: a sender
  // of the whole message would wait on a peer that no longer reads.)
  auto big = open(port, upgrade_request("/file?t=" + kToken, "veltra://localhost"), false);
  ASSERT_TRUE(big->received.starts_with(kSwitching));
  const uint64_t announced = kFileBytesMessageMax + 1;
  std::string frame = {'\x82', '\xFF'};  // final binary frame, masked, 64-bit length
  for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>(announced >> shift);
  frame += std::string(4, '\x5A') + std::string(16, 'b');  // mask key and the first bytes
  big->send(frame);
  big->read_to_end(5s);
  EXPECT_TRUE(big->ended);
  std::lock_guard lock(rec->mu);
  EXPECT_TRUE(rec->batches.empty());
}

TEST_F(CaptureFrameServerTest, WithoutAPlaceForFileBytesTheirConnectionsAreRefused) {
  const uint16_t port = start();
  RawClient c(port);
  c.send(upgrade_request("/file?t=" + kToken, "http://veltra.localhost"));
  c.read_to_end(2s);
  EXPECT_EQ(c.received, kForbiddenAnswer);
}

}  // namespace
}  // namespace veltra::capture
