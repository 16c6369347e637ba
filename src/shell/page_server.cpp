/*
 * Turns a URL on the app origin into a path and answers that path from the compiled-in assets,
 * filling the nonce into the page document.
 */
#include "shell/page_server.h"

#include "shell/csp.h"
#include "shell/page_assets.h"

namespace veltra::shell {

std::string app_path_of(std::string_view url) {
  const std::string prefix = std::string(kAppOrigin) + "/";
  if (url.substr(0, prefix.size()) != prefix) return {};
  std::string_view path = url.substr(prefix.size() - 1);
  path = path.substr(0, path.find_first_of("?#"));
  return std::string(path);
}

HttpResponse serve_page_request(std::string_view path, std::string_view csp,
                                std::string_view nonce) {
  HttpResponse r;
  // Set before the lookup, so the 404 answer carries these headers as well.
  r.headers.emplace_back("Content-Security-Policy", std::string(csp));
  r.headers.emplace_back("Cache-Control", "no-store");
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (path == "/") path = "/index.html";
  for (const PageAsset& a : page_assets()) {
    if (a.path != path) continue;
    r.headers.emplace_back("Content-Type", std::string(a.mime));
    r.body.assign(reinterpret_cast<const char*>(a.data.data()), a.data.size());
    if (path == "/index.html") {
      // The search resumes after the inserted nonce, so inserted text is never scanned again and
      // the loop ends.
      for (size_t at = r.body.find(kNoncePlaceholder); at != std::string::npos;
           at = r.body.find(kNoncePlaceholder, at + nonce.size()))
        r.body.replace(at, kNoncePlaceholder.size(), nonce);
    }
    return r;
  }
  r.status = 404;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.body = "non trovato";
  return r;
}

}  // namespace veltra::shell
