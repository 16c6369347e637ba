#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/expected.h"

namespace veltra::args {

// Decoding of one named member of a command's argument object. The error is
// the reason only; the dispatcher adds the argument's and command's names.

Expected<bool> boolean(const nlohmann::json& args, std::string_view name);
Expected<uint32_t> u32(const nlohmann::json& args, std::string_view name);
Expected<uint64_t> u64(const nlohmann::json& args, std::string_view name);
Expected<std::string> text(const nlohmann::json& args, std::string_view name);
/// The member itself, for decoders of structured arguments.
Expected<const nlohmann::json*> member(const nlohmann::json& args, std::string_view name);

/// The shell's argument-error text.
std::string error_text(std::string_view command, std::string_view argument,
                       std::string_view reason);

}  // namespace veltra::args
