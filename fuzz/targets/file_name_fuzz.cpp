// Names of received files, as the page sends them, through the cleaning and
// numbering the file store uses. A cleaned or numbered name is never empty,
// never a partial-file name, never holds a separator or another character
// Windows refuses, is never a device name, never ends with a dot or a blank,
// and cleaning a cleaned name changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "support/property.h"
#include "support/windows_names.h"
#include "trasferimento/file_name.h"

using veltra::fuzz::require;
namespace tr = veltra::trasferimento;

namespace {

void require_safe(const std::string& name) {
  require(!name.empty(), "an empty name");
  require(veltra::utf8::is_valid(name), "a name that is not UTF-8");
  require(!tr::is_partial_name(name), "a partial-file name");
  require(!veltra::fuzz::has_forbidden_character(name), "a separator or forbidden character");
  require(name.find('\x7F') == std::string::npos, "the partial names' marker in a name");
  require(!veltra::fuzz::is_windows_device_name(name), "a device name");
  require(name.back() != '.' && name.back() != ' ', "a name ending with a dot or a blank");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view sent(reinterpret_cast<const char*>(data), size);
  const std::string cleaned = tr::clean_name(sent);
  require_safe(cleaned);
  require(cleaned.size() <= tr::kMaxNameBytes, "a name longer than the bound");
  require(tr::clean_name(cleaned) == cleaned, "cleaning a cleaned name changes it");
  require(tr::is_partial_name(tr::partial_name(cleaned)), "a partial name not seen as one");
  for (int n : {2, 3, 10, tr::kMaxCandidates}) {
    const std::string numbered = tr::numbered_name(cleaned, n);
    require_safe(numbered);
    require(numbered != cleaned, "a numbered name equal to the name");
  }
  return 0;
}
