/*
 * Builds the page's content-security policy from the signaling address: the address is reduced to
 * host and port, and only a result that passes the character checks is added to the fixed
 * connect-src list.
 */
#include "shell/csp.h"

#include <fmt/format.h>

namespace veltra::shell {
namespace {

bool starts_with(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

}  // namespace

std::string signaling_authority(std::string_view url) {
  std::string_view rest;
  if (starts_with(url, "wss://"))
    rest = url.substr(6);
  else if (starts_with(url, "ws://"))
    rest = url.substr(5);
  else
    return {};
  const size_t end = rest.find_first_of("/?#");
  rest = rest.substr(0, end);
  // Credentials never belong in the policy (nor in the address).
  if (rest.find('@') != std::string_view::npos) return {};
  // A blank, ';' or ',' would let the address add sources or directives of its own. Bytes outside
  // ASCII fail too, by the first test where char is signed and by the last where it is not.
  for (char c : rest)
    if (c <= ' ' || c == ';' || c == ',' || c == '\'' || c == '"' || c > '~') return {};
  return std::string(rest);
}

std::string content_security_policy(std::string_view signaling_url) {
  const std::string host = signaling_authority(signaling_url);
  const bool secure = starts_with(signaling_url, "wss://");
  std::string connect = "'self' ipc: http://ipc.localhost ws://127.0.0.1:9911";
  if (!host.empty())
    connect += secure ? fmt::format(" wss://{0} https://{0}", host)
                      : fmt::format(" ws://{0} http://{0}", host);
  return fmt::format(
      "connect-src {}; default-src 'self'; img-src 'self' data: blob:; style-src 'self' "
      "'unsafe-inline'",
      connect);
}

}  // namespace veltra::shell
