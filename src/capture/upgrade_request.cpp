#include "capture/upgrade_request.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/verb.hpp>

#include <iterator>
#include <optional>

#include "capture/handshake_policy.h"

namespace veltra::capture {
namespace {

namespace http = boost::beast::http;

// The checks the WebSocket library makes of an upgrade request before it
// answers 101. A request that fails them gets the library's own refusal;
// only a well-formed upgrade is put to the acceptance rule.
bool well_formed_upgrade(const UpgradeRequest& req) {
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

// The request's Origin header when it carries exactly one; a request with
// several is treated as one without (and so refused).
std::optional<std::string_view> sole_origin(const UpgradeRequest& req) {
  const auto [first, last] = req.equal_range(http::field::origin);
  if (first == last || std::next(first) != last) return std::nullopt;
  return std::string_view(first->value().data(), first->value().size());
}

}  // namespace

UpgradeVerdict judge_upgrade_request(const UpgradeRequest& request, std::string_view token,
                                     std::span<const std::string> allowed_origins) {
  if (!well_formed_upgrade(request)) return UpgradeVerdict::kMalformed;
  const std::string_view target(request.target().data(), request.target().size());
  if (check_handshake(sole_origin(request), target, token, allowed_origins))
    return UpgradeVerdict::kAccepted;
  return request.count(http::field::origin) > 1 ? UpgradeVerdict::kRepeatedOrigin
                                                : UpgradeVerdict::kForbidden;
}

}  // namespace veltra::capture
