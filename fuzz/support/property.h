#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace veltra::fuzz {

/// Stops the run when a property of a reader does not hold. The abort is a
/// crash to libFuzzer, which keeps the input that broke the property.
inline void require(bool holds, std::string_view property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(property.size()),
               property.data());
  std::abort();
}

}  // namespace veltra::fuzz
