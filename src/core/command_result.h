#pragma once

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace veltra {

/// Answer of a host command: a JSON result (null when there is nothing to
/// report) or an error, a JSON string holding an Italian text.
struct CommandResult {
  bool ok = true;
  nlohmann::ordered_json value;

  static CommandResult success(nlohmann::ordered_json v = nullptr) { return {true, std::move(v)}; }
  static CommandResult failure(std::string text) {
    return {false, nlohmann::ordered_json(std::move(text))};
  }
};

inline constexpr const char* kControlNotGranted = "controllo remoto non concesso";

}  // namespace veltra
