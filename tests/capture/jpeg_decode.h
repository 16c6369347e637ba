/*
 * Decodes a JPEG held in memory with libjpeg, so that tests can look at both its pixels and the
 * way it was encoded. The header is read first and its sampling factors and quantisation tables
 * are copied out; only then is the picture decompressed to RGB. A fatal libjpeg error at any of
 * these steps jumps back to one recovery point, and the caller gets nullopt.
 */
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include <jpeglib.h>

namespace veltra::capture::testing {

/// A decoded JPEG: RGB, 3 bytes per pixel, and what its header declared.
struct Decoded {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;
  int components = 0;
  bool baseline = false;
  bool jfif = false;
  bool all_full_resolution = false;  // every component sampled 1x1
  bool chroma_halved = false;        // luma 2x2 against colour 1x1 (4:2:0)
  std::vector<uint16_t> luma_table;  // quantisation table 0, natural order
  std::vector<uint16_t> chroma_table;
  // No bounds check: x and y must lie inside the picture. With width 10, pixel (3,2) starts at
  // byte (2*10+3)*3 = 69.
  const uint8_t* at(uint32_t x, uint32_t y) const { return &rgb[(size_t{y} * width + x) * 3]; }
};

namespace detail {
// mgr must stay the first member, because jump_out casts libjpeg's pointer to it back to the whole
// struct.
struct ErrorJump {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};
inline void jump_out(j_common_ptr c) {
  std::longjmp(reinterpret_cast<ErrorJump*>(c->err)->jump, 1);
}
}  // namespace detail

inline std::optional<Decoded> decode_jpeg(std::span<const uint8_t> bytes) {
  jpeg_decompress_struct d{};
  detail::ErrorJump err{};
  d.err = jpeg_std_error(&err.mgr);
  // The default handler ends the process, which would take the whole test run with it.
  err.mgr.error_exit = detail::jump_out;
  Decoded out;
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_decompress(&d);
    return std::nullopt;
  }
  jpeg_create_decompress(&d);
  // libjpeg reads straight from the caller's bytes, so they must stay alive until decoding ends.
  jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d, TRUE);
  out.components = d.num_components;
  out.baseline = !d.progressive_mode && !d.arith_code && d.data_precision == 8;
  out.jfif = d.saw_JFIF_marker;
  out.all_full_resolution = true;
  for (int i = 0; i < d.num_components; ++i) {
    out.all_full_resolution = out.all_full_resolution && d.comp_info[i].h_samp_factor == 1 &&
                              d.comp_info[i].v_samp_factor == 1;
  }
  // The loop below finishes this test: luma 2x1 (4:2:2) or a single grey component gives false.
  out.chroma_halved = d.num_components == 3 && d.comp_info[0].h_samp_factor == 2 &&
                      d.comp_info[0].v_samp_factor == 2;
  for (int i = 1; i < d.num_components; ++i) {
    out.chroma_halved =
        out.chroma_halved && d.comp_info[i].h_samp_factor == 1 && d.comp_info[i].v_samp_factor == 1;
  }
  for (int t = 0; t < 2; ++t) {
    auto& table = t == 0 ? out.luma_table : out.chroma_table;
    // A table the file does not define leaves its vector empty.
    if (d.quant_tbl_ptrs[t] == nullptr) continue;
    // libjpeg keeps the table in natural (row by row) order.
    for (int i = 0; i < 64; ++i) table.push_back(d.quant_tbl_ptrs[t]->quantval[i]);
  }
  // Must sit between these two calls: reading the header resets this choice to a default, and
  // starting decompression fixes it.
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  out.width = d.output_width;
  out.height = d.output_height;
  out.rgb.resize(size_t{out.width} * out.height * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = &out.rgb[size_t{d.output_scanline} * out.width * 3];
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

}  // namespace veltra::capture::testing
