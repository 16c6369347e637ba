#pragma once

#include <array>
#include <string_view>

namespace veltra::shell {

/// The origin the shell serves the page from.
inline constexpr std::string_view kAppOrigin = "http://veltra.localhost";
/// The development server's origin, for a build that loads the page from it.
inline constexpr std::string_view kDevOrigin = "http://localhost:5173";

/// Every origin the page may run under: the shell's http origin, its https and
/// custom-scheme forms, and the development server.
inline constexpr std::array<std::string_view, 4> kPageOrigins = {
    kAppOrigin, "https://veltra.localhost", "veltra://localhost", kDevOrigin};

}  // namespace veltra::shell
