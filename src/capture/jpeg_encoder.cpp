#include "capture/jpeg_encoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace veltra::capture {

// libjpeg state kept across pictures. Its fatal errors leave through longjmp
// back into encode_picture(), which holds no object with a destructor.
struct JpegEncoder::Codec {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  jpeg_destination_mgr dest{};
  std::jmp_buf on_error{};
  char message[JMSG_LENGTH_MAX] = {};
  const uint8_t* band[kJpegBandRows] = {};
  JSAMPROW band_rows[kJpegBandRows] = {};
  JpegEncoder* owner = nullptr;

  static Codec& of(j_common_ptr c) { return *static_cast<Codec*>(c->client_data); }

  static void error_exit(j_common_ptr c) {
    Codec& self = of(c);
    (*c->err->format_message)(c, self.message);
    std::longjmp(self.on_error, 1);
  }
  static void output_message(j_common_ptr) {}  // warnings are not printed

  static void init_destination(j_compress_ptr c) {
    JpegEncoder& enc = *of(reinterpret_cast<j_common_ptr>(c)).owner;
    c->dest->next_output_byte = enc.buffer_.data();
    c->dest->free_in_buffer = enc.buffer_.size();
  }
  // The buffer is full: double it and carry on after what was written.
  static boolean empty_output_buffer(j_compress_ptr c) {
    JpegEncoder& enc = *of(reinterpret_cast<j_common_ptr>(c)).owner;
    const size_t used = enc.buffer_.size();
    enc.buffer_.resize(used * 2);
    c->dest->next_output_byte = enc.buffer_.data() + used;
    c->dest->free_in_buffer = enc.buffer_.size() - used;
    return TRUE;
  }
  static void term_destination(j_compress_ptr c) {
    JpegEncoder& enc = *of(reinterpret_cast<j_common_ptr>(c)).owner;
    enc.size_ = enc.buffer_.size() - c->dest->free_in_buffer;
  }

  Codec() {
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = &Codec::error_exit;
    err.output_message = &Codec::output_message;
    cinfo.client_data = this;
    jpeg_create_compress(&cinfo);
    dest.init_destination = &Codec::init_destination;
    dest.empty_output_buffer = &Codec::empty_output_buffer;
    dest.term_destination = &Codec::term_destination;
    cinfo.dest = &dest;
  }
  ~Codec() { jpeg_destroy_compress(&cinfo); }

  // Returns false with `message` set when libjpeg gave up.
  bool encode_picture(uint32_t width, uint32_t height, J_COLOR_SPACE in_space, Chroma chroma,
                      RowSource& source) {
    if (setjmp(on_error) != 0) {
      jpeg_abort_compress(&cinfo);
      return false;
    }
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 4;
    cinfo.in_color_space = in_space;
    jpeg_set_defaults(&cinfo);  // YCbCr JFIF, standard Huffman tables, no optimisation
    jpeg_set_quality(&cinfo, kJpegQuality, TRUE);
    // Luma sampled 2x2 against colour 1x1 is 4:2:0; 1x1 throughout is 4:4:4.
    const int luma = chroma == Chroma::kHalf ? 2 : 1;
    for (int i = 0; i < cinfo.num_components; ++i) {
      cinfo.comp_info[i].h_samp_factor = i == 0 ? luma : 1;
      cinfo.comp_info[i].v_samp_factor = i == 0 ? luma : 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      const uint32_t count = std::min(kJpegBandRows, cinfo.image_height - cinfo.next_scanline);
      source.rows(cinfo.next_scanline, count, band);
      // libjpeg takes non-const row pointers but only reads them.
      for (uint32_t i = 0; i < count; ++i) band_rows[i] = const_cast<JSAMPROW>(band[i]);
      jpeg_write_scanlines(&cinfo, band_rows, count);
    }
    jpeg_finish_compress(&cinfo);
    return true;
  }
};

JpegEncoder::JpegEncoder(size_t initial_capacity)
    : codec_(std::make_unique<Codec>()), buffer_(std::max<size_t>(initial_capacity, 1024)) {
  codec_->owner = this;
}

JpegEncoder::~JpegEncoder() = default;

namespace {

// Rows of a picture already in memory.
class PictureRows : public RowSource {
 public:
  explicit PictureRows(const platform::PictureView& p) : p_(p) {}
  void rows(uint32_t first, uint32_t count, const uint8_t** out) override {
    for (uint32_t i = 0; i < count; ++i) out[i] = p_.pixels + p_.stride * (first + i);
  }

 private:
  const platform::PictureView& p_;
};

}  // namespace

Status JpegEncoder::encode(const platform::PictureView& picture) {
  PictureRows rows(picture);
  return encode(picture.width, picture.height, picture.order, rows);
}

Status JpegEncoder::encode(uint32_t width, uint32_t height, platform::PixelOrder order,
                           RowSource& source) {
  size_ = 0;
  if (width == 0 || height == 0)
    return Status::failure(fmt::format("immagine di {}x{} non codificabile", width, height));
  const J_COLOR_SPACE space = order == platform::PixelOrder::kBgrx ? JCS_EXT_BGRX : JCS_EXT_RGBX;
  if (!codec_->encode_picture(width, height, space, chroma_, source)) {
    size_ = 0;
    return Status::failure(fmt::format("codifica JPEG fallita: {}", codec_->message));
  }
  return {};
}

}  // namespace veltra::capture
