// Incremental hashing (MD5 of RFC 1321) and conversion between bytes and hex text.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hash {

// Use: reset (done by construction), any number of updates, finalize, digest.
// Updating after finalize needs a reset first.
class Hasher {
 public:
  virtual ~Hasher() = default;
  virtual void reset() = 0;
  virtual void update(const void* data, size_t length) = 0;
  virtual void finalize() = 0;
  virtual std::vector<uint8_t> digest() const = 0;

  void update(std::string_view text) { update(text.data(), text.size()); }
  void update(const std::vector<uint8_t>& bytes) { update(bytes.data(), bytes.size()); }
};

class MD5 : public Hasher {
 public:
  MD5() { reset(); }
  void reset() override;
  void update(const void* data, size_t length) override;
  void finalize() override;
  // 16 bytes in RFC 1321 order; all zero before the first finalize.
  std::vector<uint8_t> digest() const override;

  using Hasher::update;

 private:
  void compress(const uint8_t* block);

  uint64_t count_ = 0;  // bytes fed
  std::array<uint32_t, 4> state_{};
  std::array<uint8_t, 64> buffer_{};
  std::array<uint8_t, 16> digest_{};
};

// Two lower-case digits per byte, no separator.
std::string to_hex(const std::vector<uint8_t>& bytes);

// Upper or lower case; an odd length reads as if a 0 stood in front. Any
// character that is not a hex digit gives an empty vector.
std::vector<uint8_t> from_hex(std::string_view text);

}  // namespace hash
