// Raw bytes from a frame-channel connection: the HTTP parser set up as the
// frame server sets it up, then judge_upgrade_request with a run's token and
// the page's origins. An accepted request carries exactly one Origin header,
// naming one of the page's origins byte for byte, and the token as a "t="
// piece of its query; a well-formed upgrade that does carry them is accepted;
// one with several Origin headers is refused as such. The colour sampling asked
// for is halved exactly when a piece of the query is "croma=420".
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "capture/handshake_policy.h"
#include "capture/upgrade_request.h"
#include "support/property.h"

using veltra::fuzz::require;
namespace capture = veltra::capture;
namespace http = boost::beast::http;

namespace {

const std::string kToken = "Zk3q9VbT";
const std::array<std::string, 4> kOrigins = {"http://veltra.localhost", "https://veltra.localhost",
                                             "veltra://localhost", "http://localhost:5173"};

// The request as the server's read would complete it: nothing when the bytes
// end before a whole request, or when the parser refuses them. The read hands
// the parser everything received so far and, when it needs more, waits for
// more bytes; here the peer has sent all it will send, so what follows is the
// end of the stream.
std::optional<capture::UpgradeRequest> read_request(std::string_view bytes) {
  http::request_parser<http::string_body> parser;
  parser.body_limit(capture::kUpgradeBodyLimit);
  parser.eager(true);  // as http::async_read sets it, to read the whole message
  boost::system::error_code ec;
  while (!parser.is_done()) {
    const size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    bytes.remove_prefix(used);
    if (ec == http::error::need_more || (!ec && used == 0)) {
      if (!parser.got_some()) return std::nullopt;  // closed before a byte: nothing to judge
      parser.put_eof(ec);
      if (ec || !parser.is_done()) return std::nullopt;
      break;
    }
    if (ec) return std::nullopt;
  }
  return parser.release();
}

// The first '&'-separated piece of the target's query that `accept` takes.
template <typename Accept>
std::optional<std::string> first_piece(std::string_view target, Accept accept) {
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string query(target.substr(q + 1));
  query += '&';
  size_t start = 0;
  for (size_t amp = query.find('&'); amp != std::string::npos;
       start = amp + 1, amp = query.find('&', start)) {
    std::string piece = query.substr(start, amp - start);
    if (accept(piece)) return piece;
  }
  return std::nullopt;
}

// Whether some piece of the target's query is exactly `wanted`.
bool has_piece(std::string_view target, std::string_view wanted) {
  return first_piece(target, [&](const std::string& p) { return p == wanted; }).has_value();
}

// Whether the first piece of the target's query that starts with "t=" is
// exactly "t=" and the token.
bool offers_token(std::string_view target) {
  const auto piece =
      first_piece(target, [](const std::string& p) { return p.rfind("t=", 0) == 0; });
  return piece == "t=" + kToken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto request = read_request(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!request) return 0;
  const auto verdict = capture::judge_upgrade_request(*request, kToken, kOrigins);

  const auto [first, last] = request->equal_range(http::field::origin);
  const size_t origins = static_cast<size_t>(std::distance(first, last));
  bool allowed_origin = false;
  if (origins == 1)
    for (const std::string& o : kOrigins) allowed_origin = allowed_origin || first->value() == o;
  const std::string_view target(request->target().data(), request->target().size());
  const bool page = origins == 1 && allowed_origin && offers_token(target);
  require((capture::requested_chroma(target) == capture::Chroma::kHalf) ==
              has_piece(target, "croma=420"),
          "colour sampling not as the query asks");

  if (verdict == capture::UpgradeVerdict::kAccepted) {
    require(page, "accepted without the page's origin and token");
    require(request->method() == http::verb::get && request->version() == 11,
            "accepted something other than an HTTP/1.1 GET");
  } else if (verdict != capture::UpgradeVerdict::kMalformed) {
    require(!page, "a well-formed upgrade from the page refused");
    require((verdict == capture::UpgradeVerdict::kRepeatedOrigin) == (origins > 1),
            "a repeated Origin header not named as the refusal's reason");
  }
  return 0;
}
