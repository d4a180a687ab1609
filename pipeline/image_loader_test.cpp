/*
 * Checks that a picture's size is read from its header, and that oversized pictures and JPEGs of
 * too many scans are refused before decoding. Real files come from OpenCV's encoder; the claims of
 * huge pictures come from small builders that write a header and no pixels. The status tells the
 * stages apart: OutOfRange means a cap refused the picture, InvalidArgument that its header or its
 * pixels could not be read.
 */
#include "pipeline/image_loader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "pipeline/testing/crafted_jpeg.h"

// Named, so that its helpers stay apart from other tests' in a unity build.
namespace image_loader_test {
namespace {

using pipeline::DecodePicture;
using pipeline::ReadPictureHeader;

using Bytes = std::vector<uint8_t>;

// A plain literal ends at its first zero byte here, so callers whose bytes include one pass a
// std::string with an explicit length.
Bytes Of(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// Appends the low n bytes of v and drops higher bits. With v = 37 and n = 2, big-endian gives 00
// 25 and little-endian 25 00.
void Put(Bytes& b, uint64_t v, int n, bool big_endian) {
  for (int i = 0; i < n; ++i) {
    const int shift = 8 * (big_endian ? n - 1 - i : i);
    b.push_back(static_cast<uint8_t>(v >> shift));
  }
}

// The CRC that PNG chunks carry, computed bit by bit. The term 0u - (c & 1u) is all ones when the
// low bit is set and zero otherwise, so the polynomial is applied without a branch.
uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Headers alone, each claiming a picture of w x h: a few dozen bytes.
Bytes Png(uint32_t w, uint32_t h) {
  Bytes b = Of("\x89PNG\r\n\x1a\n");
  // Type and data are gathered apart because the chunk's CRC covers both but not the length before
  // them. That length counts the data alone: 4 + 4 + 5 = 13.
  Bytes ihdr = Of("IHDR");
  Put(ihdr, w, 4, true);
  Put(ihdr, h, 4, true);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
  Put(b, 13, 4, true);
  b.insert(b.end(), ihdr.begin(), ihdr.end());
  Put(b, Crc32(ihdr.data(), ihdr.size()), 4, true);
  const Bytes iend = Of("IEND");
  Put(b, 0, 4, true);
  b.insert(b.end(), iend.begin(), iend.end());
  Put(b, Crc32(iend.data(), iend.size()), 4, true);
  return b;
}

// A frame header stores height before width. Its length 0x11 is 17: 2 for itself, 1 for precision,
// 4 for the sides, 1 for the component count and 3 x 3 for the components. No scan follows, so
// only the size can be read.
Bytes Jpeg(uint32_t w, uint32_t h) {
  Bytes b{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 8};
  Put(b, h, 2, true);
  Put(b, w, 2, true);
  b.insert(b.end(), {3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0, 0xFF, 0xD9});
  return b;
}

// The sides are those of the logical screen. The trailer byte 0x3B follows at once, so the file
// holds no frame.
Bytes Gif(uint32_t w, uint32_t h) {
  Bytes b = Of("GIF89a");
  Put(b, w, 2, false);
  Put(b, h, 2, false);
  b.insert(b.end(), {0, 0, 0, 0x3B});
  return b;
}

Bytes Bmp(uint32_t w, uint32_t h) {
  Bytes b = Of("BM");
  // 54 is the 14-byte file header plus the 40-byte info header. It serves as both file size and
  // pixel offset, since no pixels follow.
  Put(b, 54, 4, false);
  Put(b, 0, 4, false);
  Put(b, 54, 4, false);
  Put(b, 40, 4, false);
  Put(b, w, 4, false);
  Put(b, h, 4, false);
  Put(b, 1, 2, false);   // planes
  Put(b, 32, 2, false);  // bits per pixel
  for (int i = 0; i < 6; ++i) Put(b, 0, 4, false);
  return b;
}

// The canvas sides are stored less one in three bytes each, so w and h must be at least 1. The
// RIFF size 22 counts what follows it: 8 bytes of tags, 4 of chunk length and 10 of chunk data.
Bytes WebpExtended(uint32_t w, uint32_t h) {
  Bytes b = Of("RIFF");
  Put(b, 22, 4, false);
  const Bytes rest = Of("WEBPVP8X");
  b.insert(b.end(), rest.begin(), rest.end());
  Put(b, 10, 4, false);
  Put(b, 0, 4, false);
  Put(b, w - 1, 3, false);
  Put(b, h - 1, 3, false);
  return b;
}

// Width and length as LONG values, or as SHORT ones (the first two bytes of
// the value field).
Bytes Tiff(uint32_t w, uint32_t h, bool big_endian, bool shorts) {
  Bytes b = Of(big_endian ? std::string("MM\0*", 4) : std::string("II*\0", 4));
  // The directory starts at byte 8, right behind this header, and has two entries of 12 bytes
  // each.
  Put(b, 8, 4, big_endian);
  Put(b, 2, 2, big_endian);
  for (auto [tag, value] : {std::pair{256u, w}, {257u, h}}) {
    Put(b, tag, 2, big_endian);
    Put(b, shorts ? 3 : 4, 2, big_endian);
    Put(b, 1, 4, big_endian);
    if (shorts) {
      // The padding comes after the value in both byte orders. A big-endian reader that took the
      // field for a LONG would see 10 as 10 x 65536 = 655360, which is what the short-value cases
      // guard against.
      Put(b, value, 2, big_endian);
      Put(b, 0, 2, big_endian);
    } else {
      Put(b, value, 4, big_endian);
    }
  }
  Put(b, 0, 4, big_endian);
  return b;
}

Bytes SunRaster(uint32_t w, uint32_t h) {
  Bytes b{0x59, 0xA6, 0x6A, 0x95};
  for (uint32_t v : {w, h, 32u, 0u, 1u, 0u, 0u}) Put(b, v, 4, true);
  return b;
}

Bytes Pam(uint32_t w, uint32_t h) {
  return Of("P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
            "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
}

Bytes Ppm(uint32_t w, uint32_t h) {
  // The comment line makes the header reader skip past it before it finds the first number.
  return Of("P6\n# made by hand\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n");
}

TEST(PictureHeaderTest, EveryFormatReadsTheSizeItsEncoderWrote) {
  // Odd sides, so that width and height cannot pass for each other.
  const int w = 37, h = 23;
  const cv::Mat bgra(h, w, CV_8UC4, cv::Scalar(10, 20, 30, 200));
  const cv::Mat bgr(h, w, CV_8UC3, cv::Scalar(10, 20, 30));
  const cv::Mat grey(h, w, CV_8UC1, cv::Scalar(99));
  const cv::Mat deep(h, w, CV_16UC4, cv::Scalar::all(4000));
  const cv::Mat floats(h, w, CV_32FC3, cv::Scalar::all(0.5));
  struct Case {
    const char* extension;
    cv::Mat picture;
    std::vector<int> parameters;
  } cases[] = {
      {".png", bgra, {}},
      {".png", deep, {}},
      {".jpg", bgr, {}},
      {".bmp", bgra, {}},
      {".webp", bgr, {cv::IMWRITE_WEBP_QUALITY, 50}},   // lossy: "VP8 "
      {".webp", bgr, {cv::IMWRITE_WEBP_QUALITY, 101}},  // lossless: "VP8L"
      {".webp", bgra, {cv::IMWRITE_WEBP_QUALITY, 50}},  // with alpha: "VP8X"
      {".tiff", bgra, {}},
      {".tiff", deep, {}},
      {".ppm", bgr, {}},
      {".pgm", grey, {}},
      {".pbm", grey, {}},
      {".pam", bgra, {cv::IMWRITE_PAM_TUPLETYPE, cv::IMWRITE_PAM_FORMAT_RGB_ALPHA}},
      {".pfm", floats, {}},
      {".ras", bgr, {}},
      {".hdr", floats, {}},
  };
  for (const Case& c : cases) {
    // The depth is part of the trace because .png and .tiff each appear with 8-bit and 16-bit
    // pictures.
    SCOPED_TRACE(std::string(c.extension) + " of depth " + std::to_string(c.picture.depth()));
    Bytes bytes;
    ASSERT_TRUE(cv::imencode(c.extension, c.picture, bytes, c.parameters));
    const auto header = ReadPictureHeader(bytes);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->width, w);
    EXPECT_EQ(header->height, h);
    EXPECT_FALSE(header->stb_only);
    // Without the fallback, OpenCV alone has to decode the file, which proves that stb_only was
    // rightly false, also for .hdr, whose header stb_image reads.
    auto decoded = DecodePicture(bytes, false);
    ASSERT_TRUE(decoded.ok()) << decoded.status();
    EXPECT_EQ(decoded->size(), cv::Size(w, h));
  }

  // Formats that only the second decoder reads.
  for (const Bytes& b : {Gif(w, h)}) {
    // Only the header is checked, since the handmade GIF has no frame to decode.
    const auto header = ReadPictureHeader(b);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->width, w);
    EXPECT_EQ(header->height, h);
    EXPECT_TRUE(header->stb_only);
  }
}

TEST(PictureHeaderTest, PicturesBeyondTheCapsAreRefusedBeforeDecoding) {
  const std::string caps = " pixels (at most 8192 on a side and 16777216 in all)";
  // The two caps are tested apart: 8193 x 1 breaks only the side limit, while 4097 x 4097 =
  // 16785409 breaks only the pixel limit.
  struct Case {
    const char* what;
    Bytes bytes;
    std::string size;  // "" when the size is allowed (the bytes then fail to decode)
  } cases[] = {
      {"PNG", Png(20000, 20000), "20000 x 20000"},
      {"PNG, one side too long", Png(8193, 1), "8193 x 1"},
      {"PNG, one side too long", Png(1, 8193), "1 x 8193"},
      {"PNG, too many pixels", Png(4097, 4097), "4097 x 4097"},
      {"PNG at the caps", Png(8192, 2048), ""},
      {"JPEG", Jpeg(20000, 20000), "20000 x 20000"},
      {"GIF", Gif(20000, 20000), "20000 x 20000"},
      {"BMP", Bmp(20000, 20000), "20000 x 20000"},
      {"WebP", WebpExtended(16384, 16384), "16384 x 16384"},
      {"TIFF", Tiff(20000, 20000, false, false), "20000 x 20000"},
      {"TIFF, big-endian", Tiff(9000, 10, true, false), "9000 x 10"},
      {"TIFF, big-endian, short values", Tiff(10, 9000, true, true), "10 x 9000"},
      {"TIFF, short values", Tiff(9000, 10, false, true), "9000 x 10"},
      {"Sun raster", SunRaster(20000, 20000), "20000 x 20000"},
      {"PAM", Pam(20000, 20000), "20000 x 20000"},
      {"PPM", Ppm(20000, 20000), "20000 x 20000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto decoded = DecodePicture(c.bytes, true);
    if (c.size.empty()) {
      // 8192 x 2048 is exactly 16777216 pixels, so it passes both caps. The file has no pixel
      // data, so the failure must then come from the decoders.
      EXPECT_TRUE(absl::IsInvalidArgument(decoded.status())) << decoded.status();
    } else {
      EXPECT_TRUE(absl::IsOutOfRange(decoded.status())) << decoded.status();
      EXPECT_EQ(decoded.status().message(), c.size + caps);
    }
  }
}

using pipeline::testing::ProgressiveJpeg;

// Each scan costs a pass over the whole picture, so the scans are counted
// (past junk, as decoders read) and a file of too many is never decoded.
TEST(PictureHeaderTest, JpegsOfMoreScansThanAnyRealOneAreRefusedBeforeDecoding) {
  // The encoder decides how many scans the plain file has, so the count is measured and the other
  // cases build on it. More than two shows that it is a multi-scan file; fewer than the cap leaves
  // room to add some. If it were 10, to_the_cap would be 48 - 10 = 38.
  const size_t own = pipeline::JpegScanCount(ProgressiveJpeg(0));
  ASSERT_GT(own, 2u);
  ASSERT_LT(own, pipeline::kMaxJpegScans);
  const int to_the_cap = static_cast<int>(pipeline::kMaxJpegScans - own);
  struct Case {
    const char* what;
    Bytes bytes;
    size_t scans;
    bool refused;
  } cases[] = {
      {"as encoded", ProgressiveJpeg(0), own, false},
      {"at the cap", ProgressiveJpeg(to_the_cap), pipeline::kMaxJpegScans, false},
      {"one above the cap", ProgressiveJpeg(to_the_cap + 1), pipeline::kMaxJpegScans + 1, true},
      {"its last scan 2000 times more", ProgressiveJpeg(2000), own + 2000, true},
      {"the same behind junk", ProgressiveJpeg(2000, "junk\x00"), own + 2000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pipeline::JpegScanCount(c.bytes), c.scans);
    // The fallback must make no difference: the scan check comes before both decoders.
    for (bool stb : {false, true}) {
      auto decoded = DecodePicture(c.bytes, stb);
      if (!c.refused) {
        EXPECT_TRUE(decoded.ok()) << decoded.status();
        continue;
      }
      EXPECT_TRUE(absl::IsOutOfRange(decoded.status())) << decoded.status();
      EXPECT_EQ(decoded.status().message(),
                "a JPEG of " + std::to_string(c.scans) + " scans (at most " +
                    std::to_string(pipeline::kMaxJpegScans) + ")");
    }
  }
}

TEST(PictureHeaderTest, BytesWithoutAReadableHeaderAreNoPicture) {
  // Each case fails at another point of the header reading. The PNG cut to 20 bytes still has its
  // width in bytes 16 to 19 but no height, and the TIFF's directory offset 0x7fffffff lies far
  // beyond its 8 bytes.
  const Bytes cases[] = {
      {},
      Of("not a picture"),
      Of("\x89PNG"),                        // cut inside the signature
      Cut(Png(10, 10), 20),                 // cut inside IHDR
      Of(std::string("II*\0\xff\xff\xff\x7f", 8)),            // directory past the end
      Of("P7\nWIDTH 5\n"),                  // no HEIGHT, no ENDHDR
      Of(std::string("\x76\x2f\x31\x01rest", 8)),              // OpenEXR
  };
  for (const Bytes& b : cases) {
    SCOPED_TRACE(std::string(b.begin(), b.end()));
    EXPECT_FALSE(ReadPictureHeader(b).has_value());
    // Even with the fallback on, a missing header ends the call before a decoder gets the bytes.
    EXPECT_TRUE(absl::IsInvalidArgument(DecodePicture(b, true).status()));
  }
}

}  // namespace
}  // namespace image_loader_test
