#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace veltra::capture {

/// A frame-channel consumer's opening request, as the HTTP parser gives it.
using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

/// Largest body the parser takes with an opening request (which has no body to
/// speak of); a longer one makes the request unreadable.
inline constexpr size_t kUpgradeBodyLimit = 1024;

/// What the frame channel does with a request it could read.
enum class UpgradeVerdict {
  /// Not a well-formed WebSocket upgrade: the library writes its own refusal.
  kMalformed,
  /// Refused with kForbiddenAnswer: more than one Origin header.
  kRepeatedOrigin,
  /// Refused with kForbiddenAnswer: the origin or the token is not the page's.
  kForbidden,
  /// Passed to the WebSocket library, which answers 101.
  kAccepted,
};

/// The whole check of a request: first the checks the WebSocket library makes
/// of an upgrade before it answers 101, then the acceptance rule
/// (check_handshake) with the request's Origin header when it carries exactly one.
UpgradeVerdict judge_upgrade_request(const UpgradeRequest& request, std::string_view token,
                                     std::span<const std::string> allowed_origins);

}  // namespace veltra::capture
