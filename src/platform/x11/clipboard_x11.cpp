#include "platform/x11/clipboard_x11.h"

#include "platform/x11/clipboard_x11_owner.h"
#include "platform/x11/clipboard_x11_reader.h"

namespace veltra::platform {
namespace x11 {
namespace {

// Reads through a connection of the calling (UI) thread; writes through the
// serving thread of a SelectionOwner. Both connect on first use and connect
// again after their connection has failed.
class X11Clipboard : public Clipboard {
 public:
  explicit X11Clipboard(ClipboardX11Options options) : options_(options) {}

  Expected<std::string> read_text() override {
    if (reader_ && reader_->broken()) reader_.reset();
    if (!reader_) {
      Expected<SelectionLink> link = open_selection_link();
      if (!link) return Expected<std::string>::failure(link.error());
      reader_ = std::make_unique<SelectionReader>(std::move(*link), options_.timeout);
    }
    return reader_->read();
  }

  Status write_text(std::string_view utf8) override {
    if (owner_ && !owner_->alive()) owner_.reset();
    if (!owner_) {
      Expected<std::unique_ptr<SelectionOwner>> started =
          SelectionOwner::start(options_.timeout, options_.incr_chunk);
      if (!started) return Status::failure(started.error());
      owner_ = std::move(*started);
    }
    return owner_->publish(std::string(utf8));
  }

 private:
  ClipboardX11Options options_;
  std::unique_ptr<SelectionReader> reader_;
  std::unique_ptr<SelectionOwner> owner_;
};

}  // namespace

std::unique_ptr<Clipboard> create_clipboard(ClipboardX11Options options) {
  return std::make_unique<X11Clipboard>(options);
}

}  // namespace x11

std::unique_ptr<Clipboard> Clipboard::Create() {
  return x11::create_clipboard();
}

}  // namespace veltra::platform
