#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace veltra {

/// SHA-256 (FIPS 180-4), fed piece by piece as bytes pass, so a file's digest
/// is known when its last byte is written without reading it again.
class Sha256 {
 public:
  Sha256();
  void update(std::span<const uint8_t> bytes);
  void update(std::string_view bytes) {
    update(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  /// The digest of everything given so far; the object can go on taking bytes.
  std::array<uint8_t, 32> digest() const;
  /// The digest as 64 lowercase hexadecimal digits.
  std::string hex() const;

 private:
  void block(const uint8_t* p);
  std::array<uint32_t, 8> h_;
  std::array<uint8_t, 64> buffer_{};
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes given so far
};

/// Whether `text` is 64 lowercase hexadecimal digits, the form hex() gives.
bool is_sha256_hex(std::string_view text);

}  // namespace veltra
