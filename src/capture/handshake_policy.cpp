/*
 * Decides whether a connection request is accepted and reads the options carried in its target.
 * check_handshake joins two conditions, a listed origin and a matching token. The token and the
 * chroma option both come from first_piece, which walks the query, while channel_kind looks only
 * at the path. Nothing is stored between calls, and the views returned point into the caller's
 * header or target text, which must outlive them.
 */
#include "capture/handshake_policy.h"

#include <algorithm>

namespace veltra::capture {

std::string_view origin_of(std::optional<std::string_view> header) {
  if (!header) return {};
  const bool visible = std::all_of(header->begin(), header->end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
  return visible ? *header : std::string_view();
}

namespace {

// The first piece of the target's query (split at '&') that `accept` takes,
// or nothing.
template <typename Accept>
std::optional<std::string_view> first_piece(std::string_view target, Accept accept) {
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  // For "/?a=1&t=xy" the pieces are "a=1", then "t=xy". The last piece has no '&' after it, so it
  // is tested before the loop gives up.
  for (;;) {
    const size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (accept(piece)) return piece;
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace

std::string_view offered_token(std::string_view target) {
  const auto piece = first_piece(target, [](std::string_view p) { return p.starts_with("t="); });
  return piece ? piece->substr(2) : std::string_view();
}

Chroma requested_chroma(std::string_view target) {
  const auto piece = first_piece(target, [](std::string_view p) { return p == "croma=420"; });
  return piece ? Chroma::kHalf : Chroma::kFull;
}

ChannelKind channel_kind(std::string_view target) {
  return target.substr(0, target.find('?')) == "/file" ? ChannelKind::kFileBytes
                                                       : ChannelKind::kFrames;
}

bool tokens_match(std::string_view expected, std::string_view offered) {
  // Equal sizes also keep offered[i] in range in the loop below, which counts by the expected
  // size.
  if (expected.empty() || expected.size() != offered.size()) return false;
  // Accumulate every difference; volatile keeps the compiler from stopping early.
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < expected.size(); ++i)
    diff = diff | static_cast<unsigned char>(expected[i] ^ offered[i]);
  return diff == 0;
}

bool check_handshake(std::optional<std::string_view> origin_header, std::string_view target,
                     std::string_view token, std::span<const std::string> allowed_origins) {
  const std::string_view origin = origin_of(origin_header);
  const bool origin_ok =
      std::find(allowed_origins.begin(), allowed_origins.end(), origin) != allowed_origins.end();
  // Computed before the two results are joined, so the token is compared even when the origin is
  // already refused.
  const bool token_ok = tokens_match(token, offered_token(target));
  return origin_ok && token_ok;
}

}  // namespace veltra::capture
