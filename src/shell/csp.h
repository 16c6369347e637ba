#pragma once

#include <string>
#include <string_view>

#include "shell/page_origins.h"

namespace veltra::shell {

/// Host (and port, when the address names one) of a ws:// or wss:// address;
/// empty when the address has another form.
std::string signaling_authority(std::string_view signaling_url);

/// The page's content-security policy. connect-src allows the signaling server
/// for its WebSocket and for the branding request: "wss://H https://H" for a
/// wss:// address, "ws://H http://H" for a plain one (local development).
std::string content_security_policy(std::string_view signaling_url);

}  // namespace veltra::shell
