#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "capture/chroma.h"

namespace veltra::capture {

/// The refusal of a consumer that is not the page: status line, no header at
/// all, and a 28-byte body.
inline constexpr std::string_view kForbiddenAnswer =
    "HTTP/1.1 403 Forbidden\r\n\r\nCanale frame non autorizzato";

/// The Origin header's value, or an empty text when the header is absent or
/// holds a byte outside visible ASCII and tab.
std::string_view origin_of(std::optional<std::string_view> header);

/// The token offered in the request target: the rest of the first piece of the
/// query (split at '&') that begins with "t=", taken literally; empty without one.
std::string_view offered_token(std::string_view target);

/// Byte-for-byte equality that looks at every byte whatever it finds, so the
/// time taken says nothing about where a wrong token differs. An empty
/// expected token matches nothing.
bool tokens_match(std::string_view expected, std::string_view offered);

/// What a connection on the frame channel's port carries, by the path of its
/// request target (what precedes the query): "/file" the bytes of the file
/// being received, from the page to the host; any other path the screen.
enum class ChannelKind { kFrames, kFileBytes };
ChannelKind channel_kind(std::string_view target);

/// The colour sampling a frame consumer asks for in the query: a piece exactly
/// "croma=420" asks for 4:2:0; anything else, or nothing, gets 4:4:4.
Chroma requested_chroma(std::string_view target);

/// The acceptance rule of the frame channel: one of `allowed_origins`, exactly,
/// and the run's token in the query.
bool check_handshake(std::optional<std::string_view> origin_header, std::string_view target,
                     std::string_view token, std::span<const std::string> allowed_origins);

}  // namespace veltra::capture
