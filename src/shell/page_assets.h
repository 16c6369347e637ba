#pragma once

#include <span>
#include <string_view>

namespace veltra::shell {

/// One file of the page's build output, compiled into the program.
struct PageAsset {
  std::string_view path;  // URL path, starting with "/"
  std::string_view mime;
  std::span<const unsigned char> data;
};

/// Every compiled-in file (generated at build time).
std::span<const PageAsset> page_assets();

}  // namespace veltra::shell
