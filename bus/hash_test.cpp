/*
 * Checks MD5 and the hex conversion against fixed expected values. md5_hex runs the whole sequence
 * on a fresh hasher, and serves both as the subject of the digest table and as the reference for
 * input fed in pieces.
 */
#include "bus/hash.h"

#include <gtest/gtest.h>

namespace {

std::string md5_hex(const std::string& input) {
  hash::MD5 md5;
  md5.update(input);
  md5.finalize();
  return hash::to_hex(md5.digest());
}

TEST(MD5, MatchesPublishedDigests) {
  struct Case {
    std::string input, digest;
  } cases[] = {
      // RFC 1321 test suite.
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // Where the last block changes shape.
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
  };
  // 55 bytes plus the 0x80 marker and the 8-byte length fill exactly one block; 56 push the length
  // into a second. The printed size identifies the failing row.
  for (const auto& c : cases) EXPECT_EQ(md5_hex(c.input), c.digest) << c.input.size();
}

TEST(MD5, SplitFeedsAndResetGiveTheSameDigest) {
  const std::string text(200, 'q');
  hash::MD5 md5;
  // Leaves 7 bytes buffered and counted, which reset has to discard.
  md5.update("garbage");
  md5.reset();
  md5.update(text.data(), 0);
  // Pieces of 7 cross the block boundaries: after nine of them 63 bytes wait, so the tenth gives 1
  // to complete the block and leaves 6. The last substr is cut to 4.
  for (size_t at = 0; at < text.size(); at += 7) md5.update(text.substr(at, 7));
  md5.finalize();
  EXPECT_EQ(hash::to_hex(md5.digest()), md5_hex(text));

  hash::MD5 bytes;
  bytes.update(std::vector<uint8_t>{'a', 'b', 'c'});
  bytes.finalize();
  EXPECT_EQ(hash::to_hex(bytes.digest()), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Hex, ToHexAndBack) {
  EXPECT_EQ(hash::to_hex({0x00, 0xff}), "00ff");
  EXPECT_EQ(hash::to_hex({}), "");
  using Bytes = std::vector<uint8_t>;
  struct Case {
    std::string text;
    Bytes bytes;
  } cases[] = {
      {"00FF", {0x00, 0xff}},
      {"00ff", {0x00, 0xff}},
      {"", {}},
      {"abc", {0x0a, 0xbc}},
      {"00fg", {}},
      {"0123456789abcdef0123456789ABCDEF42",
       {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab,
        0xcd, 0xef, 0x42}},
      {"fedcba9876543210f", {0x0f, 0xed, 0xcb, 0xa9, 0x87, 0x65, 0x43, 0x21, 0x0f}},
  };
  // "00fg" must give nothing at all, although its first two digits are valid.
  for (const auto& c : cases) EXPECT_EQ(hash::from_hex(c.text), c.bytes) << c.text;
}

}  // namespace
