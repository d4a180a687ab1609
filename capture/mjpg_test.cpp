/*
 * Holds DecodeMjpg to the pixels of a plain cv::imdecode call. Pictures are drawn from a fixed
 * seed and compressed in memory, and the awkward cases are then cut, overwritten or given an extra
 * marker block. Both decoders get the same bytes and may differ by one level per channel. The
 * first test goes through kinds of input on one thread; the second calls the decoder from four
 * threads, because it keeps a decompressor for each.
 */
#include "capture/mjpg.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <atomic>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

namespace capture {
namespace {

// A picture with detail in every channel, so that colour order, chroma
// upsampling and the inverse DCT all show in the decoded pixels.
cv::Mat Picture(int width, int height) {
  cv::Mat bgr(height, width, CV_8UC3);
  cv::RNG rng(7);
  rng.fill(bgr, cv::RNG::UNIFORM, 0, 256);
  // A zero size lets OpenCV derive the kernel from the sigma. Unsmoothed noise loses a lot in JPEG
  // compression, which would upset the average-error check at the end of the first test.
  cv::GaussianBlur(bgr, bgr, cv::Size(0, 0), 1.5);
  cv::rectangle(bgr, cv::Rect(width / 4, height / 4, width / 3, height / 3), cv::Scalar(20, 60, 230), cv::FILLED);
  return bgr;
}

// Gives an empty vector when compression fails. `out` starts null, so TurboJPEG allocates the
// buffer itself, and it has to go back through tjFree once the bytes are copied.
std::vector<uint8_t> Encode(const cv::Mat& picture, int subsampling, int flags = 0) {
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int pf = picture.channels() == 1 ? TJPF_GRAY : TJPF_BGR;
  const int ok = tjCompress2(handle, picture.data, picture.cols, static_cast<int>(picture.step), picture.rows, pf,
                             &out, &size, subsampling, 85, flags);
  std::vector<uint8_t> bytes;
  if (ok == 0) bytes.assign(out, out + size);
  tjFree(out);
  tjDestroy(handle);
  return bytes;
}

// An EXIF block saying "turn a quarter to the right", put in front of the
// picture's own markers.
std::vector<uint8_t> WithExifOrientation(std::vector<uint8_t> jpeg) {
  const uint8_t tiff[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0, 1, 0,
                          0x12, 1, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
  // A segment's length counts its own two bytes but not the marker: 32 bytes of block give 34. The
  // high byte is fixed at 0, so a block here may have at most 253 bytes.
  std::vector<uint8_t> app1{0xFF, 0xE1, 0, static_cast<uint8_t>(sizeof(tiff) + 2)};
  app1.insert(app1.end(), tiff, tiff + sizeof(tiff));
  // The block goes right after the two SOI bytes, since a JPEG must still begin with that marker.
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  return jpeg;
}

// What the sample callback decoded with before: the plain OpenCV call.
cv::Mat Reference(const std::vector<uint8_t>& bytes) {
  return cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<uint8_t*>(bytes.data())),
                      cv::IMREAD_COLOR);
}

TEST(DecodeMjpg, GivesThePixelsOfImdecodeForWholeDamagedAndForeignData) {
  const cv::Mat picture = Picture(333, 241);  // odd sizes: partial blocks on both edges
  const std::vector<uint8_t> jpeg = Encode(picture, TJSAMP_420);
  cv::Mat grey;
  cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
  std::vector<uint8_t> png;
  cv::imencode(".png", picture, png);

  auto truncated = [](std::vector<uint8_t> b, size_t n) {
    b.resize(n);
    return b;
  };
  auto scribbled = [](std::vector<uint8_t> b) {
    // Overwrites 40 bytes from a third of the way in. The vector is a copy, so `jpeg` stays whole
    // for the other cases.
    for (size_t i = b.size() / 3; i < b.size() / 3 + 40; ++i) b[i] = 0xA5;
    return b;
  };
  struct Case {
    std::string what;
    std::vector<uint8_t> bytes;
    // What cv::imdecode itself should do with the bytes. It is checked first, so a case that no
    // longer tests what it is named for fails as such.
    bool decodes;
  };
  const Case cases[] = {
      {"4:2:0", jpeg, true},
      {"4:2:2, as cameras send", Encode(picture, TJSAMP_422), true},
      {"4:4:4", Encode(picture, TJSAMP_444), true},
      {"progressive", Encode(picture, TJSAMP_420, TJFLAG_PROGRESSIVE), true},
      {"1920x1080", Encode(Picture(1920, 1080), TJSAMP_422), true},
      {"grey, as three channels", Encode(grey, TJSAMP_GRAY), true},
      {"cut in half", truncated(jpeg, jpeg.size() / 2), true},
      {"no end marker", truncated(jpeg, jpeg.size() - 2), true},
      {"scribbled over", scribbled(jpeg), true},
      {"EXIF orientation", WithExifOrientation(jpeg), true},
      {"PNG", png, true},
      {"headers only", truncated(jpeg, 300), false},
      {"not a picture", std::vector<uint8_t>(5000, 0x55), false},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.what;
    const cv::Mat ours = DecodeMjpg(c.bytes.data(), c.bytes.size());
    const cv::Mat reference = Reference(c.bytes);
    ASSERT_EQ(reference.empty(), !c.decodes) << c.what << ": the case itself";
    ASSERT_EQ(ours.empty(), reference.empty()) << c.what;
    if (ours.empty()) continue;
    ASSERT_EQ(ours.type(), CV_8UC3) << c.what;
    ASSERT_EQ(ours.size(), reference.size()) << c.what;
    // libjpeg's own rounding is all the room there is.
    EXPECT_LE(cv::norm(ours, reference, cv::NORM_INF), 1) << c.what;
  }
  // The reference itself is close to the picture: the comparison is of pixels.
  const cv::Mat whole = DecodeMjpg(jpeg.data(), jpeg.size());
  // The L1 norm sums all three channels while total() counts pixels, hence both divisions: 333 x
  // 241 pixels are 240759 values, and their mean error must stay below 6.
  EXPECT_LT(cv::norm(whole, picture, cv::NORM_L1) / picture.total() / 3, 6);
}

TEST(DecodeMjpg, DecodesOnManyThreadsAtOnce) {
  const std::vector<uint8_t> jpeg = Encode(Picture(320, 240), TJSAMP_422);
  const cv::Mat reference = Reference(jpeg);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        // The threads only count mismatches in an atomic; the one expectation comes after all 80
        // decodes have been joined.
        const cv::Mat ours = DecodeMjpg(jpeg.data(), jpeg.size());
        if (ours.empty() || cv::norm(ours, reference, cv::NORM_INF) > 1) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace capture
