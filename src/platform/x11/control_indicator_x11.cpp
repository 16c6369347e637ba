// The host's bar on X11, in its viewing or its control form: an override-redirect window (no window
// manager frame, never moved, closed or given the focus by it), marked as a notification that stays
// above for compositors that read the hints, and raised again whenever another top-level window is
// stacked or mapped.
//
// Text: the desktop's sans-serif font (fontconfig, FreeType) at the desktop's
// scale (the X resource Xft.dpi), drawn into the bar's picture on the client
// side and put on the window as an image, so UTF-8 texts and any scale show
// as they should. A message wider than the monitor allows wraps onto more
// lines; the button's hit area is the rectangle drawn for it. Where no
// scalable font can be loaded, or the screen is not 24-bit TrueColor, the
// core font "fixed" (a larger one at scale 2 and more) draws the texts.
//
// Clicks: the window takes XInput 2 button events from every master device;
// each names the slave it came from. The host injects through the XTEST
// slaves of the core pointer, so a press or release from one of those is
// ignored: the operator can click on the bar but never presses its button.
//
// The bar's thread waits on its own connection; show() and hide() store the
// request and wake it with a client message sent to the bar's own window
// (xcb connections may be used from any thread).

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/control_indicator.h"
#include "platform/x11/bar_font_x11.h"
#include "platform/x11/xcb_handles.h"
#include "platform/x11/xtest_devices.h"

namespace veltra::platform {
namespace {

using x11::BarFont;
using x11::desktop_scale;
using x11::wrap_words;
using x11::XcbReply;

// Each form's colours: the control form red, the viewing form blue; the
// texts white, the button white with its label in a darker shade.
struct Colours {
  uint32_t background, button_text;
};
constexpr Colours kControlColours{0xB3261E, 0x8C1D18};
constexpr Colours kViewingColours{0x1B4F9C, 0x143A73};
constexpr uint32_t kText = 0xFFFFFF;
constexpr uint32_t kButton = 0xFFFFFF;
constexpr int kPad = 10;            // at scale 1, as the sizes below
constexpr int kFontPixels = 14;     // the texts' size
constexpr int kButtonInset = 4;     // between the bar's edges and the button's
constexpr int kMaxBarWidth = 4096;  // the widest bar before its message wraps

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  XcbReply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

class X11ControlIndicator final : public ControlIndicator {
 public:
  X11ControlIndicator(x11::Display display, uint8_t xi_opcode, std::set<uint16_t> own,
                      ControlIndicatorForms texts, std::function<void(IndicatorForm)> pressed)
      : d_(std::move(display)),
        xi_opcode_(xi_opcode),
        own_(std::move(own)),
        texts_(std::move(texts)),
        pressed_(std::move(pressed)) {
    make_window();
    thread_ = std::thread([this] { run(); });
  }

  ~X11ControlIndicator() override {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    wake();
    thread_.join();
  }

  void show(const Rect& monitor, IndicatorForm form) override {
    {
      std::lock_guard lock(mu_);
      want_shown_ = true;
      want_monitor_ = monitor;
      want_form_ = form;
    }
    wake();
  }

  void hide() override {
    {
      std::lock_guard lock(mu_);
      want_shown_ = false;
    }
    wake();
  }

 private:
  xcb_connection_t* c() const { return d_.get(); }

  const ControlIndicatorTexts& texts() const {
    return form_ == IndicatorForm::viewing ? texts_.viewing : texts_.control;
  }
  const Colours& colours() const {
    return form_ == IndicatorForm::viewing ? kViewingColours : kControlColours;
  }

  uint32_t pixel(uint32_t rgb) const {
    if (d_.screen->root_depth >= 24) return rgb;
    return (rgb & 0xFF) + ((rgb >> 8) & 0xFF) + ((rgb >> 16) & 0xFF) > 3 * 128
               ? d_.screen->white_pixel
               : d_.screen->black_pixel;
  }

  // 24-bit TrueColor with 32-bit little-endian pixels: the bar's picture can
  // be put as it is drawn.
  bool direct_colour() const {
    const xcb_setup_t* setup = xcb_get_setup(c());
    if (d_.screen->root_depth != 24 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
      return false;
    bool bits32 = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f))
      if (f.data->depth == 24) bits32 = f.data->bits_per_pixel == 32;
    if (!bits32) return false;
    for (auto depth = xcb_screen_allowed_depths_iterator(d_.screen); depth.rem > 0;
         xcb_depth_next(&depth))
      for (auto v = xcb_depth_visuals_iterator(depth.data); v.rem > 0; xcb_visualtype_next(&v))
        if (v.data->visual_id == d_.screen->root_visual)
          return v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v.data->red_mask == 0xFF0000 &&
                 v.data->green_mask == 0xFF00 && v.data->blue_mask == 0xFF;
    return false;
  }

  // The core font the texts fall back on: "fixed", or a larger fixed font at
  // scale 2 and more when the server has one.
  void open_core_font() {
    core_font_ = xcb_generate_id(c());
    bool opened = false;
    if (scale_ >= 1.75) {
      static constexpr char kLarge[] = "10x20";
      XcbReply<xcb_generic_error_t> e(xcb_request_check(
          c(), xcb_open_font_checked(c(), core_font_, sizeof kLarge - 1, kLarge)));
      opened = !e;
    }
    if (!opened) xcb_open_font(c(), core_font_, 5, "fixed");
    XcbReply<xcb_query_font_reply_t> f(
        xcb_query_font_reply(c(), xcb_query_font(c(), core_font_), nullptr));
    char_width_ = f && f->max_bounds.character_width > 0 ? f->max_bounds.character_width : 6;
    core_ascent_ = f ? f->font_ascent : 11;
    core_line_ = core_ascent_ + (f ? f->font_descent : 2);
  }

  int px(int size) const { return static_cast<int>(std::lround(size * scale_)); }
  int ascent() const { return font_ ? font_->ascent() : core_ascent_; }
  int line_height() const { return font_ ? font_->line_height() : core_line_; }
  int text_width(std::string_view text) const {
    return font_ ? font_->width(text) : static_cast<int>(text.size()) * char_width_;
  }

  // The bar's sizes for a monitor `max_width` pixels wide: the message on one
  // line when it fits, else broken at spaces so the bar fits the monitor.
  void lay_out(int max_width) {
    const int pad = px(kPad), inset = px(kButtonInset);
    const int label_w = text_width(texts().button);
    const int button_w = label_w + 2 * pad;
    const int room = std::max(max_width - (pad + 2 * pad + button_w + pad), 1);
    lines_ =
        wrap_words(texts().message, room, [this](const std::string& t) { return text_width(t); });
    int text_w = 0;
    for (const std::string& line : lines_) text_w = std::max(text_w, text_width(line));
    const int text_h = static_cast<int>(lines_.size()) * line_height();
    const int button_h = line_height() + 2 * (pad - inset);
    height_ = std::max(text_h + 2 * pad, button_h + 2 * inset);
    button_ = {pad + text_w + 2 * pad, (height_ - button_h) / 2, button_w, button_h};
    width_ = button_.x + button_.w + pad;
  }

  void make_window() {
    scale_ = std::clamp(desktop_scale(c(), d_.root()), 0.5, 5.0);
    if (direct_colour()) font_ = BarFont::Open(px(kFontPixels));
    if (!font_) open_core_font();
    lay_out(kMaxBarWidth);

    window_ = xcb_generate_id(c());
    const uint32_t values[] = {pixel(colours().background), 1,
                               XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c(), XCB_COPY_FROM_PARENT, window_, d_.root(), 0, 0,
                      static_cast<uint16_t>(width_), static_cast<uint16_t>(height_), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, d_.screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);

    // Names and hints: for window lists, compositors and tests.
    auto set = [&](xcb_atom_t property, xcb_atom_t type, uint8_t format, uint32_t count,
                   const void* data) {
      xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window_, property, type, format, count, data);
    };
    name_atom_ = atom(c(), "_NET_WM_NAME");
    utf8_atom_ = atom(c(), "UTF8_STRING");
    set_names();
    static constexpr char kClass[] = "veltra-barra\0Veltra";
    set(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof kClass, kClass);
    const xcb_atom_t type = atom(c(), "_NET_WM_WINDOW_TYPE_NOTIFICATION");
    set(atom(c(), "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &type);
    const xcb_atom_t states[] = {atom(c(), "_NET_WM_STATE_ABOVE"),
                                 atom(c(), "_NET_WM_STATE_SKIP_TASKBAR"),
                                 atom(c(), "_NET_WM_STATE_SKIP_PAGER")};
    set(atom(c(), "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 3, states);
    // WM_HINTS: input false (the bar never wants the keyboard focus).
    const uint32_t hints[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
    set(XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
    wake_atom_ = atom(c(), "_VELTRA_BARRA");

    // Button presses and releases of every master, each naming its source.
    struct {
      xcb_input_event_mask_t head;
      uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           XCB_INPUT_XI_EVENT_MASK_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_BUTTON_RELEASE};
    xcb_input_xi_select_events(c(), window_, 1, &mask.head);
    // Other windows stacked or mapped above the bar: it goes back on top.
    const uint32_t root_mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c(), d_.root(), XCB_CW_EVENT_MASK, &root_mask);

    gc_ = xcb_generate_id(c());
    if (font_) {
      const uint32_t gc_values[] = {pixel(kText), pixel(colours().background)};
      xcb_create_gc(c(), gc_, window_, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND, gc_values);
    } else {
      const uint32_t gc_values[] = {pixel(kText), pixel(colours().background), core_font_};
      xcb_create_gc(c(), gc_, window_, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT,
                    gc_values);
    }
    xcb_flush(c());
  }

  // The window's names are its form's message: for window lists and tests.
  void set_names() {
    const std::string& name = texts().message;
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(name.size()), name.data());
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window_, name_atom_, utf8_atom_, 8,
                        static_cast<uint32_t>(name.size()), name.data());
  }

  void wake() {
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = window_;
    m.type = wake_atom_;
    xcb_send_event(c(), 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
    xcb_flush(c());
  }

  void run() {
    while (xcb_generic_event_t* raw = xcb_wait_for_event(c())) {
      XcbReply<xcb_generic_event_t> event(raw);
      switch (event->response_type & 0x7F) {
        case XCB_CLIENT_MESSAGE: {
          if (apply_requests()) return;
          break;
        }
        case XCB_EXPOSE:
          draw();
          break;
        case XCB_CONFIGURE_NOTIFY:
        case XCB_MAP_NOTIFY: {
          // Root's substructure: another window moved in the stack or appeared.
          const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(raw);
          if (shown_ && e->event == d_.root() && e->window != window_) raise();
          break;
        }
        case XCB_GE_GENERIC:
          on_generic(raw);
          break;
        default:
          break;
      }
      xcb_flush(c());
    }
  }

  // True when the bar is to end.
  bool apply_requests() {
    bool shown = false;
    Rect monitor;
    IndicatorForm form = IndicatorForm::control;
    {
      std::lock_guard lock(mu_);
      if (quit_) return true;
      shown = want_shown_;
      monitor = want_monitor_;
      form = want_form_;
    }
    if (!shown) {
      if (shown_) xcb_unmap_window(c(), window_);
      shown_ = false;
      armed_ = false;
      return false;
    }
    if (form != form_) {
      // A click begun on the other form never presses this one.
      form_ = form;
      armed_ = false;
      set_names();
      const uint32_t back = pixel(colours().background);
      xcb_change_window_attributes(c(), window_, XCB_CW_BACK_PIXEL, &back);
    }
    if (monitor.width <= 0 || monitor.height <= 0)
      monitor = {0, 0, d_.screen->width_in_pixels, d_.screen->height_in_pixels};
    lay_out(std::min(static_cast<int>(monitor.width), kMaxBarWidth));
    const int w = std::min(width_, static_cast<int>(monitor.width));
    const int32_t values[] = {monitor.left + (monitor.width - w) / 2, monitor.top, w, height_,
                              XCB_STACK_MODE_ABOVE};
    xcb_configure_window(c(), window_,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_STACK_MODE,
                         values);
    if (shown_) draw();  // the layout may have changed: no expose comes when the size stays
    if (!shown_) xcb_map_window(c(), window_);
    shown_ = true;
    return false;
  }

  void raise() {
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c(), window_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  }

  void draw() {
    if (font_) {
      draw_picture();
    } else {
      draw_core();
    }
  }

  // The whole bar drawn on the client side, then put on the window in bands
  // small enough for any server's request size.
  void draw_picture() {
    const int w = width_, h = height_;
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h),
                                 colours().background);
    const int top = (height_ - static_cast<int>(lines_.size()) * line_height()) / 2;
    for (size_t i = 0; i < lines_.size(); ++i)
      font_->draw(lines_[i], kText, px(kPad), top + static_cast<int>(i) * line_height() + ascent(),
                  pixels, w, h);
    for (int y = button_.y; y < button_.y + button_.h; ++y)
      std::fill_n(pixels.begin() + y * w + button_.x, button_.w, kButton);
    const int label_baseline = button_.y + (button_.h - line_height()) / 2 + ascent();
    font_->draw(texts().button, colours().button_text, button_.x + px(kPad), label_baseline, pixels,
                w, h);

    const int band = std::max(1, 65536 / std::max(w, 1));
    for (int y = 0; y < h; y += band) {
      const int rows = std::min(band, h - y);
      xcb_put_image(c(), XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, static_cast<uint16_t>(w),
                    static_cast<uint16_t>(rows), 0, static_cast<int16_t>(y), 0, 24,
                    static_cast<uint32_t>(rows * w * 4),
                    reinterpret_cast<const uint8_t*>(pixels.data() + static_cast<size_t>(y) * w));
    }
  }

  void draw_core() {
    xcb_clear_area(c(), 0, window_, 0, 0, 0, 0);
    const int top = (height_ - static_cast<int>(lines_.size()) * line_height()) / 2;
    const uint32_t text[] = {pixel(kText), pixel(colours().background)};
    xcb_change_gc(c(), gc_, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND, text);
    for (size_t i = 0; i < lines_.size(); ++i)
      xcb_image_text_8(c(), static_cast<uint8_t>(std::min<size_t>(lines_[i].size(), 255)), window_,
                       gc_, static_cast<int16_t>(px(kPad)),
                       static_cast<int16_t>(top + static_cast<int>(i) * line_height() + ascent()),
                       lines_[i].c_str());
    const uint32_t face[] = {pixel(kButton)};
    xcb_change_gc(c(), gc_, XCB_GC_FOREGROUND, face);
    const xcb_rectangle_t r{static_cast<int16_t>(button_.x), static_cast<int16_t>(button_.y),
                            static_cast<uint16_t>(button_.w), static_cast<uint16_t>(button_.h)};
    xcb_poly_fill_rectangle(c(), window_, gc_, 1, &r);
    const uint32_t label[] = {pixel(colours().button_text), pixel(kButton)};
    xcb_change_gc(c(), gc_, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND, label);
    const int label_baseline = button_.y + (button_.h - line_height()) / 2 + ascent();
    xcb_image_text_8(c(), static_cast<uint8_t>(std::min<size_t>(texts().button.size(), 255)),
                     window_, gc_, static_cast<int16_t>(button_.x + px(kPad)),
                     static_cast<int16_t>(label_baseline), texts().button.c_str());
  }

  void on_generic(const xcb_generic_event_t* raw) {
    const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(raw);
    if (ge->extension != xi_opcode_) return;
    if (ge->event_type != XCB_INPUT_BUTTON_PRESS && ge->event_type != XCB_INPUT_BUTTON_RELEASE)
      return;
    const auto* e = reinterpret_cast<const xcb_input_button_press_event_t*>(raw);
    if (e->detail != 1) return;
    const bool local = !own_.contains(e->sourceid);
    const bool on_button = button_.contains(e->event_x >> 16, e->event_y >> 16);
    if (ge->event_type == XCB_INPUT_BUTTON_PRESS) {
      armed_ = local && on_button;
      return;
    }
    const bool click = armed_ && local && on_button && shown_;
    armed_ = false;
    if (click) pressed_(form_);
  }

  x11::Display d_;
  const uint8_t xi_opcode_;
  const std::set<uint16_t> own_;
  const ControlIndicatorForms texts_;
  const std::function<void(IndicatorForm)> pressed_;

  // The bar's thread only, after construction.
  xcb_window_t window_ = 0;
  double scale_ = 1.0;
  std::unique_ptr<x11::BarFont> font_;  // null: the core font below draws
  xcb_font_t core_font_ = 0;
  int char_width_ = 6, core_ascent_ = 11, core_line_ = 13;
  xcb_gcontext_t gc_ = 0;
  xcb_atom_t wake_atom_ = XCB_ATOM_NONE;
  xcb_atom_t name_atom_ = XCB_ATOM_NONE, utf8_atom_ = XCB_ATOM_NONE;
  IndicatorForm form_ = IndicatorForm::control;  // the form laid out and drawn
  std::vector<std::string> lines_;
  int width_ = 0, height_ = 0;
  Box button_;
  bool shown_ = false;
  bool armed_ = false;

  std::mutex mu_;
  bool want_shown_ = false;
  Rect want_monitor_;
  IndicatorForm want_form_ = IndicatorForm::control;
  bool quit_ = false;

  std::thread thread_;
};

}  // namespace

Expected<std::unique_ptr<ControlIndicator>> ControlIndicator::Create(
    ControlIndicatorForms texts, std::function<void(IndicatorForm)> pressed) {
  using R = Expected<std::unique_ptr<ControlIndicator>>;
  auto display = x11::connect_display();
  if (!display) return R::failure(display.error());
  xcb_connection_t* c = display->get();
  const Expected<uint8_t> opcode = x11::xinput22_opcode(c);
  if (!opcode) return R::failure(opcode.error());
  std::set<uint16_t> own = x11::core_xtest_devices(x11::query_xi_devices(c));
  if (own.empty()) return R::failure("dispositivi XTEST del server X non trovati");
  return std::unique_ptr<ControlIndicator>(std::make_unique<X11ControlIndicator>(
      std::move(*display), *opcode, std::move(own), std::move(texts), std::move(pressed)));
}

}  // namespace veltra::platform
