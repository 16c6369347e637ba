/*
 * Finds the desktop's sans-serif font through fontconfig, opens it with FreeType, and measures or
 * blends UTF-8 text with it one glyph at a time. Measuring and drawing follow the same path: code
 * points, glyph index, kerning, then advance, with the pen kept in 26.6 fixed point (64 units to a
 * pixel). Both load glyphs into the single slot of the shared face, so even the const methods
 * change common state and must not run at the same time on one font. Separately, the desktop scale
 * is parsed from the root window's resource text.
 */
#include "platform/x11/bar_font_x11.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>

#include "common/utf8.h"
#include "platform/x11/xcb_handles.h"

namespace veltra::platform::x11 {
namespace {

// The code points of a UTF-8 text; an ill-formed byte becomes U+FFFD.
std::u32string code_points_of(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const size_t n = utf8::sequence_length(text, i);
    // A length of 0 marks an ill-formed byte; stepping over just that byte keeps the loop moving
    // and lets decoding resume at the next one.
    if (n == 0) {
      out.push_back(U'\uFFFD');
      ++i;
    } else {
      out.push_back(utf8::decode_at(text, i, n));
      i += n;
    }
  }
  return out;
}

// The file and face index of the desktop's sans-serif font, or an empty path.
// fontconfig's configuration is loaded for the lookup and released after it
// (a bar looks its font up once).
std::pair<std::string, int> sans_serif_file() {
  std::unique_ptr<FcConfig, decltype(&FcConfigDestroy)> config(FcInitLoadConfigAndFonts(),
                                                               &FcConfigDestroy);
  if (!config) return {};
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(
      FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:scalable=true")), &FcPatternDestroy);
  if (!pattern) return {};
  // Both substitutions must precede FcFontMatch: they apply the user's configuration rules and
  // fill in the defaults that matching relies on.
  FcConfigSubstitute(config.get(), pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> match(
      FcFontMatch(config.get(), pattern.get(), &result), &FcPatternDestroy);
  if (!match) return {};
  std::pair<std::string, int> found;
  FcChar8* file = nullptr;
  int index = 0;
  if (FcPatternGetString(match.get(), FC_FILE, 0, &file) == FcResultMatch && file != nullptr) {
    // The file name belongs to the matched pattern, so it is copied before that pattern is
    // destroyed on return.
    found.first = reinterpret_cast<const char*>(file);
    if (FcPatternGetInteger(match.get(), FC_INDEX, 0, &index) == FcResultMatch)
      found.second = index;
  }
  return found;
}

class FreeTypeFont final : public BarFont {
 public:
  FreeTypeFont(FT_Library library, FT_Face face) : library_(library), face_(face) {}
  ~FreeTypeFont() override {
    // The face goes first, since closing the library also destroys the faces still open in it.
    FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }

  int ascent() const override { return static_cast<int>(face_->size->metrics.ascender >> 6); }
  int line_height() const override {
    // Adding 63 rounds a partial pixel up: a height of 1153 units (just over 18 pixels) gives 1216
    // >> 6 = 19.
    return static_cast<int>((face_->size->metrics.height + 63) >> 6);
  }

  int width(std::string_view text) const override {
    long pen = 0;  // 26.6 fixed point
    FT_UInt previous = 0;
    for (char32_t cp : code_points_of(text)) {
      const FT_UInt glyph = FT_Get_Char_Index(face_, cp);
      pen += kerning(previous, glyph);
      // A glyph that fails to load adds no advance, which matches draw. Rounding happens once, on
      // the final sum, so that errors don't build up per glyph.
      if (FT_Load_Glyph(face_, glyph, FT_LOAD_DEFAULT) == 0) pen += face_->glyph->advance.x;
      previous = glyph;
    }
    return static_cast<int>((pen + 63) >> 6);
  }

  void draw(std::string_view text, uint32_t rgb, int x, int baseline, std::vector<uint32_t>& pixels,
            int width, int height) const override {
    long pen = static_cast<long>(x) << 6;
    FT_UInt previous = 0;
    for (char32_t cp : code_points_of(text)) {
      const FT_UInt glyph = FT_Get_Char_Index(face_, cp);
      pen += kerning(previous, glyph);
      previous = glyph;
      if (FT_Load_Glyph(face_, glyph, FT_LOAD_RENDER) != 0) continue;
      const FT_GlyphSlot slot = face_->glyph;
      const FT_Bitmap& b = slot->bitmap;
      // Only 8-bit coverage bitmaps are blended, but the pen advances for other kinds too.
      // bitmap_top counts upwards from the baseline while rows count downwards, hence the
      // subtraction: baseline 20 and bitmap_top 12 start at row 8.
      if (b.pixel_mode == FT_PIXEL_MODE_GRAY)
        blend(b, static_cast<int>(pen >> 6) + slot->bitmap_left, baseline - slot->bitmap_top, rgb,
              pixels, width, height);
      pen += slot->advance.x;
    }
  }

 private:
  long kerning(FT_UInt left, FT_UInt right) const {
    // Index 0 means there is no previous glyph or the font lacks it, so there is no pair to
    // adjust.
    if (left == 0 || !FT_HAS_KERNING(face_)) return 0;
    FT_Vector k{};
    return FT_Get_Kerning(face_, left, right, FT_KERNING_DEFAULT, &k) == 0 ? k.x : 0;
  }

  static void blend(const FT_Bitmap& b, int left, int top, uint32_t rgb,
                    std::vector<uint32_t>& pixels, int width, int height) {
    for (int row = 0; row < static_cast<int>(b.rows); ++row) {
      const int y = top + row;
      if (y < 0 || y >= height) continue;
      // Rows are pitch bytes apart, which can differ from the bitmap's width because of padding.
      const unsigned char* src = b.buffer + static_cast<long>(row) * b.pitch;
      for (int col = 0; col < static_cast<int>(b.width); ++col) {
        const int x = left + col;
        if (x < 0 || x >= width) continue;
        const uint32_t a = src[col];
        if (a == 0) continue;
        uint32_t& p =
            pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
        uint32_t out = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
          const uint32_t fg = (rgb >> shift) & 0xFF, bg = (p >> shift) & 0xFF;
          // Mixes each channel by coverage, with 127 added to round to nearest: foreground 200
          // over background 100 at coverage 128 gives 38427 / 255 = 150. The top byte of a touched
          // pixel ends up 0.
          out |= ((fg * a + bg * (255 - a) + 127) / 255) << shift;
        }
        p = out;
      }
    }
  }

  FT_Library library_;
  FT_Face face_;
};

}  // namespace

double scale_from_resources(std::string_view resources) {
  size_t at = 0;
  while (at < resources.size()) {
    size_t end = resources.find('\n', at);
    if (end == std::string_view::npos) end = resources.size();
    std::string_view line = resources.substr(at, end - at);
    at = end + 1;
    // The first line with this resource decides the result, even if its value is rejected. For
    // example, "Xft.dpi: 144" gives 144 / 96 = 1.5.
    if (!line.starts_with("Xft.dpi:")) continue;
    line.remove_prefix(8);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    double dpi = 0;
    const auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), dpi);
    if (ec != std::errc{} || p == line.data() || dpi < 48 || dpi > 480) return 1.0;
    return dpi / 96.0;
  }
  return 1.0;
}

double desktop_scale(xcb_connection_t* c, xcb_window_t root) {
  XcbReply<xcb_get_property_reply_t> r(xcb_get_property_reply(
      c, xcb_get_property(c, 0, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 1 << 16),
      nullptr));
  // A missing property has format 0 and so falls back to 1. The length limit in the request counts
  // 4-byte units, so up to 256 KiB are read.
  if (!r || r->format != 8) return 1.0;
  return scale_from_resources(
      std::string_view(static_cast<const char*>(xcb_get_property_value(r.get())),
                       static_cast<size_t>(xcb_get_property_value_length(r.get()))));
}

std::unique_ptr<BarFont> BarFont::Open(int pixel_size) {
  const auto [file, index] = sans_serif_file();
  if (file.empty()) return nullptr;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return nullptr;
  FT_Face face = nullptr;
  // The order of these tests matters: the face is examined only after it has opened. Sizes below 6
  // pixels are raised to 6, and the width of 0 means the same as the height.
  if (FT_New_Face(library, file.c_str(), index, &face) != 0 || !FT_IS_SCALABLE(face) ||
      FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(std::max(pixel_size, 6))) != 0) {
    if (face != nullptr) FT_Done_Face(face);
    FT_Done_FreeType(library);
    return nullptr;
  }
  // From here the font object owns both handles and releases them in its destructor.
  return std::make_unique<FreeTypeFont>(library, face);
}

}  // namespace veltra::platform::x11
