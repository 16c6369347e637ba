#include <windows.h>

#include <fmt/format.h>

#include <utility>

#include "platform/screen_grabber.h"
#include "platform/win32/win32_text.h"

namespace veltra::platform {
namespace {

using win32::last_error_text;

// Owns a GDI object and deletes it at the end.
template <class H, BOOL (*Delete)(H)>
class GdiHandle {
 public:
  GdiHandle() = default;
  explicit GdiHandle(H h) : h_(h) {}
  GdiHandle(const GdiHandle&) = delete;
  GdiHandle& operator=(const GdiHandle&) = delete;
  ~GdiHandle() { reset(); }
  void reset(H h = nullptr) {
    if (h_ != nullptr) Delete(h_);
    h_ = h;
  }
  H get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  H h_ = nullptr;
};

BOOL delete_bitmap(HBITMAP b) {
  return DeleteObject(b);
}

// The screen's device context, released at the end.
class ScreenDc {
 public:
  ScreenDc() : dc_(GetDC(nullptr)) {}
  ScreenDc(const ScreenDc&) = delete;
  ScreenDc& operator=(const ScreenDc&) = delete;
  ~ScreenDc() {
    if (dc_ != nullptr) ReleaseDC(nullptr, dc_);
  }
  HDC get() const { return dc_; }

 private:
  HDC dc_;
};

// Copies the desktop with GDI into a top-down 32-bit DIB section that is kept
// from one grab to the next while the size stays the same. The screen context
// speaks physical pixels because the process is per-monitor DPI aware (set at
// start-up), the same pixels as the monitor list. The copy leaves out
// the mouse pointer: a plain BitBlt never draws it (and without CAPTUREBLT
// the pointer does not flicker while the copy is made).
class GdiScreenGrabber : public ScreenGrabber {
 public:
  GdiScreenGrabber() = default;
  GdiScreenGrabber(const GdiScreenGrabber&) = delete;
  GdiScreenGrabber& operator=(const GdiScreenGrabber&) = delete;
  ~GdiScreenGrabber() override {
    // A bitmap selected into a context cannot be deleted: put the original back first.
    if (original_ != nullptr) SelectObject(memory_.get(), original_);
  }

  Expected<PictureView> grab(const DesktopRect& rect) override {
    if (rect.width == 0 || rect.height == 0 || rect.width > 32767 || rect.height > 32767)
      return Expected<PictureView>::failure(
          fmt::format("rettangolo non valido {}x{}", rect.width, rect.height));
    if (!inside_desktop(rect))
      return Expected<PictureView>::failure(
          fmt::format("rettangolo {}x{} @ ({},{}) fuori dal desktop", rect.width, rect.height,
                      rect.left, rect.top));
    ScreenDc screen;
    if (screen.get() == nullptr)
      return Expected<PictureView>::failure("schermo non raggiungibile: " + last_error_text());
    if (Status s = ensure_bitmap(screen.get(), rect); !s)
      return Expected<PictureView>::failure(s.error());
    if (!BitBlt(memory_.get(), 0, 0, static_cast<int>(rect.width), static_cast<int>(rect.height),
                screen.get(), rect.left, rect.top, SRCCOPY))
      return Expected<PictureView>::failure("copia dello schermo fallita: " + last_error_text());
    GdiFlush();  // the DIB's memory holds the copy only once GDI has finished
    return PictureView{pixels_, rect.width, rect.height, size_t{rect.width} * 4, PixelOrder::kBgrx};
  }

 private:
  static bool inside_desktop(const DesktopRect& rect) {
    const int64_t left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int64_t top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int64_t right = left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int64_t bottom = top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
    return rect.left >= left && rect.top >= top && rect.left + int64_t{rect.width} <= right &&
           rect.top + int64_t{rect.height} <= bottom;
  }

  Status ensure_bitmap(HDC screen, const DesktopRect& rect) {
    if (!memory_) {
      memory_.reset(CreateCompatibleDC(screen));
      if (!memory_) return Status::failure("contesto di memoria non creato: " + last_error_text());
    }
    if (bitmap_ && rect.width == width_ && rect.height == height_) return {};
    if (original_ != nullptr) SelectObject(memory_.get(), std::exchange(original_, nullptr));
    bitmap_.reset();
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = static_cast<LONG>(rect.width);
    bi.bmiHeader.biHeight = -static_cast<LONG>(rect.height);  // top row first
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_.reset(CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap_ || bits == nullptr) {
      bitmap_.reset();
      return Status::failure(
          fmt::format("immagine {}x{} non creata: {}", rect.width, rect.height, last_error_text()));
    }
    original_ = SelectObject(memory_.get(), bitmap_.get());
    pixels_ = static_cast<const uint8_t*>(bits);
    width_ = rect.width;
    height_ = rect.height;
    return {};
  }

  // Declared first so it is deleted last, after the bitmap.
  GdiHandle<HDC, DeleteDC> memory_;
  GdiHandle<HBITMAP, delete_bitmap> bitmap_;
  HGDIOBJ original_ = nullptr;
  const uint8_t* pixels_ = nullptr;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

}  // namespace

std::unique_ptr<ScreenGrabber> ScreenGrabber::Create() {
  return std::make_unique<GdiScreenGrabber>();
}

}  // namespace veltra::platform
