#pragma once

#include <string>
#include <string_view>

namespace veltra::trasferimento {

/// Longest cleaned name, in bytes of UTF-8.
inline constexpr size_t kMaxNameBytes = 120;
/// Longest extension after its dot, in bytes.
inline constexpr size_t kMaxExtensionBytes = 16;
/// Name given when nothing of the sent name is left.
inline constexpr std::string_view kFallbackName = "file-ricevuto";
/// Candidates tried for one file: the name itself, then numbers 2 to this.
inline constexpr int kMaxCandidates = 999;

/// The sent name made safe as one file name on Windows and elsewhere: no
/// directory part, no control or forbidden characters, no trailing dots or
/// blanks, no device name, at most kMaxNameBytes bytes. Never empty.
std::string clean_name(std::string_view sent);

/// Candidate number n (2 to kMaxCandidates) for a cleaned name:
/// "relazione (2).pdf", "file-ricevuto (2)", ".bashrc (2)".
std::string numbered_name(std::string_view cleaned, int n);

/// What follows the final name in a partial name. It starts with U+007F, a
/// character the cleaning removes, so no received name can ever end with it.
inline constexpr std::string_view kPartialSuffix = "\x7F.veltra-parziale";

/// The name a file is written under, beside its final name, until it is
/// complete: "." + final name + kPartialSuffix (hidden, and never a name the
/// cleaning or the numbering produces). Distinct final names give distinct
/// partial names, so holding the partial name reserves the final one.
std::string partial_name(std::string_view final_name);

/// Whether a name in the download folder is a partial name.
bool is_partial_name(std::string_view name);

}  // namespace veltra::trasferimento
