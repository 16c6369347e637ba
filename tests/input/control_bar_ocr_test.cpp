// The X11 bar as the user sees it: on an X server of the test's own (Xvfb),
// the bar is shown in both its forms (control and viewing) at the desktop's
// scale 1 and 2 (the X resource Xft.dpi, 96 and 192), its window is grabbed
// from the screen and its two texts are read back with OCR (tesseract,
// Italian data). The pictures and
// what OCR read are kept in the build folder (VELTRA_OCR_DIR) and their paths
// printed. The button's hit area is checked against the button as drawn: a
// click from the person at the machine just inside its left edge presses it,
// one just outside does not.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "input/control_bar.h"
#include "platform/control_indicator.h"

extern char** environ;

namespace veltra {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds within = 5s) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Lower case, without spaces, apostrophes or other punctuation: OCR's usual
// slips on those do not count.
std::string folded(const std::string& text) {
  std::string out;
  for (unsigned char ch : text)
    if (std::isalnum(ch) != 0 || ch >= 0x80) out.push_back(static_cast<char>(std::tolower(ch)));
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A PPM picture as x_screen_grab writes it.
struct Picture {
  int w = 0, h = 0;
  std::string rgb;
  uint32_t at(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3;
    return (static_cast<uint32_t>(static_cast<unsigned char>(rgb[i])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(rgb[i + 1])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(rgb[i + 2]));
  }
};

std::string ppm_of(const Picture& p, int x, int y, int w, int h) {
  std::string out = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int row = y; row < y + h; ++row)
    out += p.rgb.substr(
        (static_cast<size_t>(row) * static_cast<size_t>(p.w) + static_cast<size_t>(x)) * 3,
        static_cast<size_t>(w) * 3);
  return out;
}

Picture read_ppm(const std::string& bytes) {
  Picture p;
  std::istringstream in(bytes);
  std::string magic;
  int max = 0;
  in >> magic >> p.w >> p.h >> max;
  in.get();
  if (magic != "P6" || p.w <= 0 || p.h <= 0) return {};
  p.rgb = bytes.substr(static_cast<size_t>(in.tellg()));
  if (p.rgb.size() < static_cast<size_t>(p.w) * static_cast<size_t>(p.h) * 3) return {};
  return p;
}

constexpr uint32_t kWhite = 0xFFFFFF;

// The button as drawn: the white box at the bar's right end. Its right edge
// from the middle row, its top and bottom from that column, its left edge
// along its top row. Empty when there is none.
struct Box {
  int left = 0, top = 0, right = -1, bottom = -1;  // inclusive
};
Box drawn_button(const Picture& p) {
  Box b;
  if (p.w == 0) return b;
  const int mid = p.h / 2;
  int right = p.w - 1;
  while (right > 0 && p.at(right, mid) != kWhite) --right;
  if (right <= p.w / 2) return b;
  int top = mid, bottom = mid;
  while (top > 0 && p.at(right, top - 1) == kWhite) --top;
  while (bottom < p.h - 1 && p.at(right, bottom + 1) == kWhite) ++bottom;
  int left = right;
  while (left > 0 && p.at(left - 1, top) == kWhite) --left;
  return {left, top, right, bottom};
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

class ControlBarOcrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out_dir = fs::path(VELTRA_OCR_DIR);
    fs::create_directories(out_dir);
    // Xvfb on a display number it picks itself, told back through a pipe.
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"Xvfb",        "-displayfd", "3",   "-screen",  "0",
                          "1280x800x24", "-nolisten",  "tcp", "-noreset", nullptr};
    const int spawned =
        posix_spawnp(&xvfb, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    ASSERT_EQ(spawned, 0) << "Xvfb non avviato";
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
      if (poll(&pfd, 1, 200) <= 0) continue;
      char buf[16];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb did not report its display";
    display = ":" + number.substr(0, number.find('\n'));
    setenv("DISPLAY", display.c_str(), 1);
    c = xcb_connect(display.c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  }

  void TearDown() override {
    if (c != nullptr) xcb_disconnect(c);
    if (xvfb > 0) {
      kill(xvfb, SIGTERM);
      int status = 0;
      waitpid(xvfb, &status, 0);
    }
  }

  // The desktop's resources, as a session's `xrdb -merge` leaves them.
  void set_dpi(int dpi) {
    const std::string resources = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, XCB_ATOM_RESOURCE_MANAGER,
                        XCB_ATOM_STRING, 8, static_cast<uint32_t>(resources.size()),
                        resources.data());
    xcb_flush(c);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // round trip
  }

  xcb_window_t find_bar() {
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr);
    if (tree == nullptr) return XCB_NONE;
    xcb_window_t found = XCB_NONE;
    const xcb_window_t* w = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      xcb_get_property_reply_t* r = xcb_get_property_reply(
          c, xcb_get_property(c, 0, w[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr);
      if (r != nullptr && std::string(static_cast<const char*>(xcb_get_property_value(r)),
                                      static_cast<size_t>(xcb_get_property_value_length(r)))
                              .starts_with(std::string("veltra-barra\0", 13)))
        found = w[i];
      free(r);
    }
    free(tree);
    return found;
  }

  struct Shown {
    int x = 0, y = 0, w = 0, h = 0;
    fs::path picture;
    Picture pixels;
    Box button;
    std::string message_read, button_read;  // what OCR read in each part
  };

  // OCR of one part of the picture, as a block of text (`lines`) or one line;
  // the part and the text read are kept as `name`.ppm and `name`.txt.
  std::string read_part(const Picture& p, int x, int y, int w, int h, const std::string& name,
                        bool lines) {
    const fs::path part = out_dir / (name + ".ppm");
    const fs::path text = out_dir / (name + ".txt");
    fs::remove(text);
    write_file(part, ppm_of(p, x, y, w, h));
    const std::string ocr = "timeout 60 tesseract " + part.string() + " " +
                            (out_dir / name).string() + " -l ita --psm " + (lines ? "6" : "7") +
                            " 2>/dev/null";
    EXPECT_EQ(std::system(ocr.c_str()), 0) << ocr << " (tesseract-ocr, tesseract-ocr-ita)";
    const std::string read = read_file(text);
    std::cout << "  " << part.string() << "\n    OCR " << text.string() << ": " << read;
    return read;
  }

  // Makes the bar at `dpi`, shows it in `form`, grabs it and reads it. The bar
  // is left shown in `bar` for the caller.
  Shown show_and_read(int dpi, std::atomic<int>& presses, const std::string& prefix = "barra",
                      platform::IndicatorForm form = platform::IndicatorForm::control,
                      platform::ControlIndicatorForms texts = input::control_bar_texts(),
                      int monitor_width = 0) {
    set_dpi(dpi);
    const auto start = std::chrono::steady_clock::now();
    auto made = platform::ControlIndicator::Create(
        std::move(texts), [&presses, this](platform::IndicatorForm pressed_in) {
          last_pressed = pressed_in;
          ++presses;
        });
    EXPECT_TRUE(made) << made.error();
    if (!made) return {};
    std::cout << "barra a " << dpi << " dpi creata in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count()
              << " ms" << std::endl;
    bar = std::move(*made);
    return show_again(dpi, prefix, form, monitor_width);
  }

  // Shows the bar made last in `form`, grabs it and reads it.
  Shown show_again(int dpi, const std::string& prefix, platform::IndicatorForm form,
                   int monitor_width = 0) {
    Shown s;
    const xcb_window_t w = find_bar();
    EXPECT_NE(w, XCB_NONE);
    bar->show({0, 0, monitor_width > 0 ? monitor_width : screen->width_in_pixels,
               screen->height_in_pixels},
              form);
    EXPECT_TRUE(eventually([&] {
      xcb_get_window_attributes_reply_t* a =
          xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
      const bool viewable = a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE;
      free(a);
      return viewable;
    }));
    std::this_thread::sleep_for(500ms);  // drawn after its expose, or again in its new form
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    EXPECT_NE(g, nullptr);
    if (g == nullptr) return s;
    s.x = g->x, s.y = g->y, s.w = g->width, s.h = g->height;
    free(g);

    const std::string name = prefix + "-" + std::to_string(dpi) + "dpi";
    s.picture = out_dir / (name + ".ppm");
    fs::remove(s.picture);
    const std::string grab = std::string("timeout 10 ") + VELTRA_X_SCREEN_GRAB + " " +
                             std::to_string(s.x) + " " + std::to_string(s.y) + " " +
                             std::to_string(s.w) + " " + std::to_string(s.h) + " > " +
                             s.picture.string();
    EXPECT_EQ(std::system(grab.c_str()), 0) << grab;
    s.pixels = read_ppm(read_file(s.picture));
    EXPECT_GT(s.pixels.w, 0) << s.picture;
    s.button = drawn_button(s.pixels);
    EXPECT_GT(s.button.right - s.button.left, 20) << s.picture << ": no button drawn";
    if (s.pixels.w == 0 || s.button.right - s.button.left <= 20) return s;
    std::cout << "barra a " << dpi << " dpi: " << s.picture.string() << std::endl;
    s.message_read =
        read_part(s.pixels, 0, 0, s.button.left, s.pixels.h, name + "-messaggio", true);
    s.button_read =
        read_part(s.pixels, s.button.left, s.button.top, s.button.right - s.button.left + 1,
                  s.button.bottom - s.button.top + 1, name + "-pulsante", false);
    return s;
  }

  fs::path out_dir;
  pid_t xvfb = -1;
  std::string display;
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  std::unique_ptr<platform::ControlIndicator> bar;
  std::atomic<platform::IndicatorForm> last_pressed{platform::IndicatorForm::control};
};

// Text drawn: more than the bar's two colours (anti-aliased glyph edges).
int other_colours(const Picture& p) {
  if (p.w == 0) return 0;
  const uint32_t background = p.at(0, 0);
  int other = 0;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const uint32_t px = p.at(x, y);
      other += px != background && px != kWhite;
    }
  return other;
}

TEST_F(ControlBarOcrTest, BothTextsOfBothFormsReadBackAtScaleOneAndTwo) {
  // Each bar is shown in the control form, then switched to the viewing form
  // and back, as the host switches it when control is granted and taken back.
  std::atomic<int> presses{0};
  struct Read {
    platform::IndicatorForm form;
    const char *message, *button;
    Shown one, two;
  };
  Read forms[] = {
      {platform::IndicatorForm::control,
       input::kControlBarMessage,
       input::kControlBarButton,
       {},
       {}},
      {platform::IndicatorForm::viewing,
       input::kViewingBarMessage,
       input::kViewingBarButton,
       {},
       {}},
  };
  for (const int dpi : {96, 192}) {
    Shown Read::*const at = dpi == 96 ? &Read::one : &Read::two;
    forms[0].*at = show_and_read(dpi, presses, "barra-controllo");
    forms[1].*at = show_again(dpi, "barra-visione", platform::IndicatorForm::viewing);
    const Shown back =
        show_again(dpi, "barra-controllo-di-nuovo", platform::IndicatorForm::control);
    EXPECT_EQ(back.w, (forms[0].*at).w) << "the control form again, in its own size";
    EXPECT_NE(folded(back.button_read).find(folded(input::kControlBarButton)), std::string::npos)
        << back.picture << ": " << back.button_read;
    bar.reset();
  }
  for (const Read& r : forms)
    for (const Shown* s : {&r.one, &r.two}) {
      EXPECT_NE(folded(s->message_read).find(folded(r.message)), std::string::npos)
          << s->picture << ": " << s->message_read;
      EXPECT_NE(folded(s->button_read).find(folded(r.button)), std::string::npos)
          << s->picture << ": " << s->button_read;
      ASSERT_GT(s->pixels.w, 0) << s->picture;
      EXPECT_GT(other_colours(s->pixels), 100) << s->picture;
    }
  // The two forms tell themselves apart by colour too.
  EXPECT_NE(forms[0].one.pixels.at(0, 0), forms[1].one.pixels.at(0, 0));
  for (const Read& r : forms) {
    // Twice the scale, about twice the size, and never wider than the screen.
    EXPECT_GE(r.two.h, r.one.h * 17 / 10) << r.message;
    EXPECT_GE(r.two.w, r.one.w * 17 / 10) << r.message;
    EXPECT_LE(r.two.w, static_cast<int>(screen->width_in_pixels)) << r.message;
  }
  EXPECT_EQ(presses.load(), 0);
}

TEST_F(ControlBarOcrTest, AccentedTextsShowAsWritten) {
  // UTF-8: each accented letter is one glyph, not two bytes' worth of others.
  std::atomic<int> presses{0};
  const std::string message = "Perché così? Sarà già finita";
  const std::string button = "Sì, più tardi";
  const Shown s = show_and_read(192, presses, "accenti", platform::IndicatorForm::control,
                                {{message, button}, {message, button}});
  EXPECT_NE(folded(s.message_read).find(folded(message)), std::string::npos) << s.message_read;
  EXPECT_NE(folded(s.button_read).find(folded(button)), std::string::npos) << s.button_read;
  bar.reset();
}

TEST_F(ControlBarOcrTest, OnANarrowMonitorTheWholeMessageIsReadOnMoreLines) {
  std::atomic<int> presses{0};
  const Shown wide = show_and_read(192, presses, "larga");
  bar.reset();
  const int narrow = wide.w * 3 / 5;
  const Shown s = show_and_read(192, presses, "stretta", platform::IndicatorForm::control,
                                input::control_bar_texts(), narrow);
  EXPECT_LE(s.w, narrow);
  EXPECT_GT(s.h, wide.h * 3 / 2);
  EXPECT_NE(folded(s.message_read).find(folded(input::kControlBarMessage)), std::string::npos)
      << s.picture << ": " << s.message_read;
  EXPECT_NE(folded(s.button_read).find(folded(input::kControlBarButton)), std::string::npos)
      << s.picture << ": " << s.button_read;
  bar.reset();
}

TEST_F(ControlBarOcrTest, TheButtonPressesWhereItIsDrawn) {
  std::atomic<int> presses{0};
  const Shown s = show_and_read(192, presses, "clic");
  ASSERT_GT(s.button.right - s.button.left, 20);
  const int left = s.button.left;
  const int mid = (s.button.top + s.button.bottom) / 2;
  const std::string tool = VELTRA_X_LOCAL_INPUT;
  const int y = s.y + mid;
  const auto click_at = [&](int x) {
    return std::system(("timeout 20 " + tool + " move " + std::to_string(s.x + x) + " " +
                        std::to_string(y) + " click 1")
                           .c_str());
  };
  ASSERT_EQ(click_at(left - 3), 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(presses.load(), 0) << "a click beside the drawn button pressed it";
  ASSERT_EQ(click_at(left + 2), 0);
  EXPECT_TRUE(eventually([&] { return presses.load() == 1; }))
      << "a click inside the drawn button did not press it";
  EXPECT_EQ(last_pressed.load(), platform::IndicatorForm::control);
  // The viewing form's button, where it is drawn, says it was pressed there.
  const Shown v = show_again(192, "clic-visione", platform::IndicatorForm::viewing);
  ASSERT_GT(v.button.right - v.button.left, 20);
  ASSERT_EQ(
      std::system(("timeout 20 " + tool + " move " + std::to_string(v.x + v.button.left + 2) + " " +
                   std::to_string(v.y + (v.button.top + v.button.bottom) / 2) + " click 1")
                      .c_str()),
      0);
  EXPECT_TRUE(eventually([&] { return presses.load() == 2; }))
      << "a click inside the viewing form's button did not press it";
  EXPECT_EQ(last_pressed.load(), platform::IndicatorForm::viewing);
  bar.reset();
}

}  // namespace
}  // namespace veltra
