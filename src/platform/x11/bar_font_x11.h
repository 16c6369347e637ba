#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::platform::x11 {

/// The desktop's scale as the X resource Xft.dpi gives it in `resources` (the
/// text of the root window's RESOURCE_MANAGER property): 96 dpi is 1. Without
/// the resource, or with a value outside 48..480 dpi, 1.
double scale_from_resources(std::string_view resources);

/// The same, read from the server's root window.
double desktop_scale(xcb_connection_t* c, xcb_window_t root);

/// A scalable font, the desktop's sans-serif as fontconfig chooses it, drawn
/// with FreeType (anti-aliased) into 32-bit xRGB pixels. Texts are UTF-8; an
/// ill-formed byte shows as the replacement character.
class BarFont {
 public:
  /// The font at `pixel_size`, or nothing when no scalable font can be found
  /// or loaded.
  static std::unique_ptr<BarFont> Open(int pixel_size);
  virtual ~BarFont() = default;

  virtual int ascent() const = 0;
  /// From one baseline to the next.
  virtual int line_height() const = 0;
  /// The advance of `text` in pixels.
  virtual int width(std::string_view text) const = 0;

  /// Draws `text` in colour `rgb` (0xRRGGBB) with its baseline's left end at
  /// (x, baseline), blending over the pixels already in `pixels` (rows of
  /// `width` pixels, `height` rows); what falls outside is left out.
  virtual void draw(std::string_view text, uint32_t rgb, int x, int baseline,
                    std::vector<uint32_t>& pixels, int width, int height) const = 0;
};

/// `text` broken at spaces into lines no wider than `max_width` (`measure`
/// gives a text's width in pixels). A word wider than `max_width`
/// keeps a line of its own.
template <class Measure>
std::vector<std::string> wrap_words(std::string_view text, int max_width, Measure measure) {
  std::vector<std::string> lines;
  std::string line;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find(' ', i);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(i, end - i);
    std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
    if (!line.empty() && measure(candidate) > max_width) {
      lines.push_back(std::move(line));
      line = std::string(word);
    } else {
      line = std::move(candidate);
    }
    i = end + 1;
  }
  if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace veltra::platform::x11
