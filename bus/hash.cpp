/*
 * Turns a byte stream into an MD5 digest block by block, and converts bytes to and from hex text.
 * Update hands full 64-byte blocks to compress, which folds them into state_, and parks a shorter
 * tail in buffer_ until more input arrives. Finalize sends its padding and length through that
 * same update, so the last block takes the ordinary path, then writes state_ out as digest_.
 */
#include "bus/hash.h"

#include <cstring>

namespace hash {
namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// s must stay within 1 to 31, since a shift by 32 is undefined; kShift holds 4 to 23.
inline uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void MD5::reset() {
  // digest_ is left alone, so digest() keeps returning the earlier result until the next finalize.
  count_ = 0;
  state_ = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  buffer_.fill(0);
}

void MD5::compress(const uint8_t* block) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    // Assembles little-endian words byte by byte, so neither host byte order nor alignment of the
    // input matters.
    m[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 |
           uint32_t(block[i * 4 + 2]) << 16 | uint32_t(block[i * 4 + 3]) << 24;
  }
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    uint32_t next = b + rotl(a + f + kSine[i] + m[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void MD5::update(const void* data, size_t length) {
  const auto* in = static_cast<const uint8_t*>(data);
  // Taken before count_ grows: the count modulo 64 is also how many bytes wait in buffer_.
  size_t used = count_ % 64;
  count_ += length;
  if (used > 0) {
    size_t take = std::min(length, 64 - used);
    std::memcpy(buffer_.data() + used, in, take);
    in += take;
    length -= take;
    if (used + take < 64) return;
    compress(buffer_.data());
  }
  for (; length >= 64; in += 64, length -= 64) compress(in);
  if (length > 0) std::memcpy(buffer_.data(), in, length);
}

void MD5::finalize() {
  // Saved first because the padding below passes through update and raises count_.
  const uint64_t bits = count_ * 8;
  uint8_t pad[72] = {0x80};
  size_t used = count_ % 64;
  // Pads to 56 modulo 64, leaving 8 bytes for the length: 55 used bytes need 1, while 56 leave no
  // room for the marker and need 64, spilling into another block.
  size_t pad_len = used < 56 ? 56 - used : 120 - used;
  update(pad, pad_len);
  uint8_t length_bytes[8];
  for (int i = 0; i < 8; ++i) length_bytes[i] = uint8_t(bits >> (8 * i));
  update(length_bytes, 8);
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) digest_[i * 4 + k] = uint8_t(state_[i] >> (8 * k));
  }
}

std::vector<uint8_t> MD5::digest() const { return {digest_.begin(), digest_.end()}; }

std::string to_hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

std::vector<uint8_t> from_hex(std::string_view text) {
  std::vector<uint8_t> out;
  for (char c : text) {
    // Checks the whole text before writing, so a bad last digit can't leave a partial result and
    // the loops below never see -1.
    if (hex_value(c) < 0) return out;
  }
  out.reserve((text.size() + 1) / 2);
  size_t i = 0;
  if (text.size() % 2 == 1) out.push_back(uint8_t(hex_value(text[i++])));
  for (; i < text.size(); i += 2) {
    out.push_back(uint8_t(hex_value(text[i]) << 4 | hex_value(text[i + 1])));
  }
  return out;
}

}  // namespace hash
