#include "platform/clipboard.h"

namespace veltra::platform {
namespace {
class PendingClipboard : public Clipboard {
 public:
  Expected<std::string> read_text() override { return Expected<std::string>::failure("non ancora disponibile"); }
  Status write_text(std::string_view) override { return Status::failure("non ancora disponibile"); }
};
}  // namespace

std::unique_ptr<Clipboard> Clipboard::Create() { return std::make_unique<PendingClipboard>(); }

}  // namespace veltra::platform
