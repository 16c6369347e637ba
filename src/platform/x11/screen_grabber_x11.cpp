/*
 * Copies a rectangle of the X root window and returns it as 32-bit pixels. grab() connects when
 * needed, reads the monitor layout to turn desktop coordinates into root coordinates, then has the
 * server write into a shared segment or falls back to GetImage. connect() settles the pixel order
 * and whether shared memory is tried; ensure_segment() can switch that off until the next
 * reconnection. The pixels live in segment_ or plain_, so the next grab() may overwrite or release
 * them.
 */
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "platform/screen_grabber.h"
#include "platform/x11/randr_layout.h"
#include "platform/x11/xcb_handles.h"

namespace veltra::platform {
namespace {

using x11::XcbReply;

// A System V shared-memory segment attached both here and in the X server.
// It is marked for removal as soon as the server holds it, so nothing is left
// behind if the process dies.
class ShmSegment {
 public:
  static std::optional<ShmSegment> create(xcb_connection_t* c, size_t size) {
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return std::nullopt;
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return std::nullopt;
    }
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    // The check waits for the server's answer, so afterwards the segment is either attached there
    // or refused. The final 0 asks for a writable attachment, which the server needs to store the
    // image.
    XcbReply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_shm_attach_checked(c, seg, static_cast<uint32_t>(id), 0)));
    // Right in both outcomes: the memory lasts as long as someone is attached, and after a refusal
    // the shmdt() below drops the last attachment.
    shmctl(id, IPC_RMID, nullptr);
    if (error || xcb_connection_has_error(c) != 0) {
      shmdt(addr);
      return std::nullopt;
    }
    return ShmSegment(c, seg, static_cast<uint8_t*>(addr), size);
  }

  // c_ doubles as the ownership flag: it is null in a moved-from object, whose release() then does
  // nothing, so the segment is detached once.
  ShmSegment(ShmSegment&& o) noexcept
      : c_(std::exchange(o.c_, nullptr)), seg_(o.seg_), addr_(o.addr_), size_(o.size_) {}
  ShmSegment& operator=(ShmSegment&& o) noexcept {
    if (this != &o) {
      release();
      c_ = std::exchange(o.c_, nullptr);
      seg_ = o.seg_;
      addr_ = o.addr_;
      size_ = o.size_;
    }
    return *this;
  }
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;
  ~ShmSegment() { release(); }

  xcb_shm_seg_t id() const { return seg_; }
  uint8_t* data() const { return addr_; }
  size_t size() const { return size_; }

 private:
  ShmSegment(xcb_connection_t* c, xcb_shm_seg_t seg, uint8_t* addr, size_t size)
      : c_(c), seg_(seg), addr_(addr), size_(size) {}
  void release() {
    if (c_ == nullptr) return;
    if (xcb_connection_has_error(c_) == 0) {
      xcb_shm_detach(c_, seg_);
      // Detach has no reply to wait for; without the flush it could sit in the output buffer while
      // the server keeps the memory attached.
      xcb_flush(c_);
    }
    shmdt(addr_);
    c_ = nullptr;
  }

  xcb_connection_t* c_ = nullptr;
  xcb_shm_seg_t seg_ = 0;
  uint8_t* addr_ = nullptr;
  size_t size_ = 0;
};

// The pixel layout of the root window's ZPixmaps; only 32-bit little-endian
// true colour is handled (what every current X server uses for depth 24/32).
Expected<PixelOrder> root_pixel_order(const x11::Display& d) {
  const xcb_setup_t* setup = xcb_get_setup(d.get());
  bool bpp32 = false;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    // Depth 24 can be stored in 24 or 32 bits per pixel, so the depth alone does not prove the
    // 4-byte pixels that the size and stride in grab() rely on.
    if (it.data->depth == d.screen->root_depth) bpp32 = it.data->bits_per_pixel == 32;
  }
  const xcb_visualtype_t* visual = nullptr;
  for (auto di = xcb_screen_allowed_depths_iterator(d.screen); di.rem > 0 && !visual;
       xcb_depth_next(&di)) {
    for (auto vi = xcb_depth_visuals_iterator(di.data); vi.rem > 0; xcb_visualtype_next(&vi)) {
      if (vi.data->visual_id == d.screen->root_visual) visual = vi.data;
    }
  }
  if (bpp32 && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST && visual != nullptr &&
      visual->green_mask == 0x00FF00) {
    // In a little-endian word, red mask 0xFF0000 puts red in byte 2 and blue in byte 0: blue,
    // green, red, unused in memory.
    if (visual->red_mask == 0xFF0000 && visual->blue_mask == 0x0000FF) return PixelOrder::kBgrx;
    if (visual->red_mask == 0x0000FF && visual->blue_mask == 0xFF0000) return PixelOrder::kRgbx;
  }
  return Expected<PixelOrder>::failure(fmt::format(
      "formato dei pixel del display non gestito (profondita' {})", d.screen->root_depth));
}

// The image requests carry x and y as signed 16-bit values, so this guards the casts in grab_shm()
// and grab_plain(): 32767 fits, 32768 does not.
bool fits_int16(int64_t v) {
  return v >= std::numeric_limits<int16_t>::min() && v <= std::numeric_limits<int16_t>::max();
}

// Copies the root window through MIT-SHM (the server writes straight into
// memory we share), or through a plain GetImage when the extension is missing
// or refuses our segment.
class X11ScreenGrabber : public ScreenGrabber {
 public:
  Expected<PictureView> grab(const DesktopRect& rect) override {
    if (display_ && xcb_connection_has_error(display_->get()) != 0) disconnect();
    if (!display_) {
      if (Status s = connect(); !s) return Expected<PictureView>::failure(s.error());
    }
    // Keeps the later casts to uint16_t exact, and the byte count at no more than 32767 * 32767 *
    // 4 = 4,294,705,156, which still fits in 32 bits.
    if (rect.width == 0 || rect.height == 0 || rect.width > 32767 || rect.height > 32767)
      return Expected<PictureView>::failure(
          fmt::format("rettangolo non valido {}x{}", rect.width, rect.height));
    auto layout = x11::read_layout(*display_);
    if (!layout) return Expected<PictureView>::failure(layout.error());
    // The layout is read on each grab, so the origin follows a primary monitor that moved. With
    // the origin at (1920,0), left = -1920 gives x = 0.
    const int64_t x = int64_t{rect.left} + layout->origin_x;
    const int64_t y = int64_t{rect.top} + layout->origin_y;
    if (!fits_int16(x) || !fits_int16(y))
      return Expected<PictureView>::failure(
          fmt::format("posizione fuori dallo schermo ({},{})", x, y));
    const size_t bytes = size_t{rect.width} * rect.height * 4;
    // When ensure_segment() fails, this same call goes on with grab_plain(). A failed grab_shm()
    // is not retried that way: it ends the call with error_.
    const uint8_t* pixels =
        use_shm_ && ensure_segment(bytes) ? grab_shm(x, y, rect) : grab_plain(x, y, rect, bytes);
    if (pixels == nullptr) return Expected<PictureView>::failure(error_);
    return PictureView{pixels, rect.width, rect.height, size_t{rect.width} * 4, order_};
  }

 private:
  Status connect() {
    auto d = x11::connect_display();
    if (!d) return Status::failure(d.error());
    // Checked before display_ is set, so a stored connection has a pixel layout that is handled.
    // On failure the connection closes with d, and the next grab() tries again.
    auto order = root_pixel_order(*d);
    if (!order) return Status::failure(order.error());
    display_ = std::move(*d);
    order_ = *order;
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(display_->get(), &xcb_shm_id);
    use_shm_ = shm != nullptr && shm->present;
    return {};
  }

  void disconnect() {
    // The segment's release() uses the raw connection pointer, so it has to run while the
    // connection still exists.
    segment_.reset();
    display_.reset();
  }

  // A segment of at least `bytes`; false (and the plain copy from now on) when
  // the system or the server refuses one.
  bool ensure_segment(size_t bytes) {
    // A larger segment is reused as it is, because the image is written from offset 0 with rows of
    // rect.width * 4 bytes.
    if (segment_ && segment_->size() >= bytes) return true;
    segment_.reset();
    segment_ = ShmSegment::create(display_->get(), bytes);
    use_shm_ = segment_.has_value();
    return use_shm_;
  }

  const uint8_t* grab_shm(int64_t x, int64_t y, const DesktopRect& rect) {
    xcb_connection_t* c = display_->get();
    xcb_generic_error_t* raw_error = nullptr;
    XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, display_->root(), static_cast<int16_t>(x), static_cast<int16_t>(y),
                          static_cast<uint16_t>(rect.width), static_cast<uint16_t>(rect.height),
                          ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_->id(), 0),
        &raw_error));
    XcbReply<xcb_generic_error_t> error(raw_error);
    if (!reply) {
      error_ = fmt::format("copia dello schermo fallita: {}", x11::x_error_text(c, error.get()));
      return nullptr;
    }
    // The reply comes after the server has written the image, so the pixels are complete here.
    return segment_->data();
  }

  const uint8_t* grab_plain(int64_t x, int64_t y, const DesktopRect& rect, size_t bytes) {
    xcb_connection_t* c = display_->get();
    xcb_generic_error_t* raw_error = nullptr;
    XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, display_->root(), static_cast<int16_t>(x),
                      static_cast<int16_t>(y), static_cast<uint16_t>(rect.width),
                      static_cast<uint16_t>(rect.height), ~0u),
        &raw_error));
    XcbReply<xcb_generic_error_t> error(raw_error);
    if (!reply) {
      error_ = fmt::format("copia dello schermo fallita: {}", x11::x_error_text(c, error.get()));
      return nullptr;
    }
    if (static_cast<size_t>(xcb_get_image_data_length(reply.get())) < bytes) {
      error_ = "copia dello schermo incompleta";
      return nullptr;
    }
    // The reply is freed on return, so the pixels are copied into plain_, which outlives the call.
    // The length check above keeps the copy inside the reply.
    plain_.assign(xcb_get_image_data(reply.get()), xcb_get_image_data(reply.get()) + bytes);
    return plain_.data();
  }

  std::optional<x11::Display> display_;
  std::optional<ShmSegment> segment_;  // destroyed before the connection
  std::vector<uint8_t> plain_;
  PixelOrder order_ = PixelOrder::kBgrx;
  bool use_shm_ = false;
  std::string error_;
};

}  // namespace

std::unique_ptr<ScreenGrabber> ScreenGrabber::Create() {
  return std::make_unique<X11ScreenGrabber>();
}

}  // namespace veltra::platform
