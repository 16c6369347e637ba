#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltra::shell {

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

/// Placeholder in the page document that receives a fresh nonce per response.
inline constexpr std::string_view kNoncePlaceholder = "%VELTRA_NONCE%";

/// Answers a request for the app origin from the compiled-in assets. `path` is
/// the URL path (query and fragment removed). Every answer carries the policy.
HttpResponse serve_page_request(std::string_view path, std::string_view csp,
                                std::string_view nonce);

/// The path part of an absolute http URL on the app origin; empty when the URL
/// is not on that origin.
std::string app_path_of(std::string_view url);

}  // namespace veltra::shell
