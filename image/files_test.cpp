/*
 * Checks saving, decoding and pixel conversion against files and against formulas worked out
 * separately. The fixture gives each test its own directory; the tests write small pictures there
 * with SaveToFile, read them back through the decoders and compare bytes. The conversion tests
 * need no files and compare each output byte with the per-pixel result, row padding included.
 */
#include "image/files.h"

#include <gtest/gtest.h>

#include <cstring>

#include <filesystem>
#include <fstream>

#include <opencv2/imgcodecs.hpp>

namespace image {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  FilesTest() {
    // The process id and the test name keep tests that run at the same time out of each other's
    // files.
    dir_ = fs::path(::testing::TempDir()) /
           ("tessik-image-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  ~FilesTest() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static wide_string Wide(const std::string& s) { return to_wide(s); }

  // Takes the bytes without padding and lays them out by the image's stride; a stride of 0 picks
  // the format's default. With 5 RGB pixels and stride 16, each row copies 15 bytes and leaves one
  // padding byte at zero.
  static std::shared_ptr<Image> Pixels(uint32_t format, uint32_t w, uint32_t h,
                                       const std::vector<uint8_t>& bytes, int64_t stride = 0) {
    auto img = std::make_shared<Heap>(format, w, h, stride);
    const size_t row = size_t(w) * BytesPerPixel(format);
    for (uint32_t y = 0; y < h; ++y) {
      std::copy_n(bytes.begin() + y * row, row, img->data() + y * img->stride());
    }
    return img;
  }

  fs::path dir_;
};

TEST(FileTypeOf, ExactEndings) {
  // The dot is part of the ending, so "png" and "ajpeg" are unknown while a bare ".png" counts.
  // Capitals do not match.
  const std::pair<const char*, FileType> cases[] = {
      {"shot.png", FileType::PNG},  {".png", FileType::PNG},     {"a.bmp", FileType::BMP},
      {"a.jpg", FileType::JPEG},    {".jpeg", FileType::JPEG},   {"a.jpeg", FileType::JPEG},
      {"SHOT.PNG", FileType::Unknown}, {"shot.tiff", FileType::Unknown}, {"png", FileType::Unknown},
      {"ajpeg", FileType::Unknown}};
  for (const auto& [path, type] : cases) EXPECT_EQ(FileTypeOf(path), type) << path;
}

TEST_F(FilesTest, SaveWritesRgbOrderAndRoundTrips) {
  // BGR and BGRA sources arrive in the file as R, G, B (A).
  const std::vector<uint8_t> bgr = {10, 20, 30, 40, 50, 60};
  ASSERT_TRUE(SaveToFile(Path("bgr.png"), Pixels(PixelFormat_BGR, 2, 1, bgr)));
  auto decoded = Decode(Wide(Path("bgr.png")));
  ASSERT_TRUE(decoded.ok()) << decoded.status();
  ASSERT_EQ(decoded->type(), CV_8UC3);  // OpenCV decodes to B, G, R: the source bytes
  EXPECT_EQ(std::vector<uint8_t>(decoded->data, decoded->data + 6), bgr);

  const std::vector<uint8_t> bgra = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(SaveToFile(Path("bgra.png"), Pixels(PixelFormat_BGRA, 2, 1, bgra)));
  auto as_bgra = DecodeBGRA(Wide(Path("bgra.png")));
  ASSERT_TRUE(as_bgra.ok());
  // BGRA was converted to RGBA for the file and back by the decoder, so a swap missed on either
  // side would show.
  EXPECT_EQ(std::vector<uint8_t>(as_bgra->data, as_bgra->data + 8), bgra);

  // An RGB file through the BGRA decoder gets alpha 255; the stb loader gives RGB.
  const std::vector<uint8_t> rgb = {200, 100, 50, 0, 128, 255};
  ASSERT_TRUE(SaveToFile(Path("rgb.png"), Pixels(PixelFormat_RGB, 2, 1, rgb)));
  auto expanded = DecodeBGRA(Wide(Path("rgb.png")));
  ASSERT_TRUE(expanded.ok());
  EXPECT_EQ(std::vector<uint8_t>(expanded->data, expanded->data + 8),
            (std::vector<uint8_t>{50, 100, 200, 255, 255, 128, 0, 255}));
  auto stb = STBImage::Load(Path("rgb.png"));
  ASSERT_TRUE(stb);
  EXPECT_EQ(stb->format(), PixelFormat_RGB);
  EXPECT_EQ(stb->stride(), 6);
  EXPECT_EQ(std::vector<uint8_t>(stb->data(), stb->data() + 6), rgb);
  // A file that cannot be opened gives a null pointer, not an exception.
  EXPECT_EQ(STBImage::Load(Path("missing.png")), nullptr);

  // Lossless BMP of a grey image; JPEG at quality 100 stays close.
  ASSERT_TRUE(SaveToFile(Path("mono.bmp"), Pixels(PixelFormat_Mono, 2, 2, {0, 80, 160, 240})));
  auto mono = Decode(Wide(Path("mono.bmp")));
  ASSERT_TRUE(mono.ok());
  EXPECT_EQ(mono->cols, 2);
  // The grey BMP comes back with three channels per pixel, hence Vec3b. Pixel (1, 1) is the last
  // of the four values.
  EXPECT_EQ(mono->at<cv::Vec3b>(1, 1)[0], 240);
  // 192 bytes are 8 * 8 * 3. A flat color leaves JPEG little to lose, so a tolerance of 2 is
  // enough.
  ASSERT_TRUE(SaveToFile(Path("a.jpg"), Pixels(PixelFormat_RGB, 8, 8, std::vector<uint8_t>(192, 90))));
  auto jpg = Decode(Wide(Path("a.jpg")));
  ASSERT_TRUE(jpg.ok());
  EXPECT_NEAR(jpg->at<cv::Vec3b>(4, 4)[1], 90, 2);
}

TEST_F(FilesTest, SaveRefusals) {
  // Rows of 5 * 3 = 15 pixel bytes in a stride of 16: a single byte of padding is enough for a
  // refusal.
  auto padded = Pixels(PixelFormat_RGB, 5, 2, std::vector<uint8_t>(30, 1), 16);
  for (const char* name : {"p.jpg", "p.bmp"}) {
    EXPECT_FALSE(SaveToFile(Path(name), padded)) << name;
    // The refusal has to come before the writer opens the file, so not even an empty file may be
    // left behind.
    EXPECT_FALSE(fs::exists(Path(name))) << name;
  }
  // The same padded image is fine as PNG, whose writer is given the stride.
  EXPECT_TRUE(SaveToFile(Path("p.png"), padded));
  auto back = Decode(Wide(Path("p.png")));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->cols, 5);

  auto rgb = Pixels(PixelFormat_RGB, 2, 2, std::vector<uint8_t>(12, 1));
  // The pixels are fine here; the names alone cause the refusal.
  for (const char* name : {"SHOT.PNG", "shot.tiff", "png"}) {
    EXPECT_FALSE(SaveToFile(Path(name), rgb)) << name;
  }
  // Codes that SaveToFile has no case for are refused even though the extension is good.
  for (uint32_t code : {PixelFormat_RGBF, PixelFormat_UV, PixelFormat_Y, PixelFormat_NV12}) {
    EXPECT_FALSE(SaveToFile(Path("x.png"), std::make_shared<Heap>(code, 2, 2, 0))) << code;
  }
  // Zero width must be caught before data() is called, which would throw on the empty buffer.
  EXPECT_FALSE(SaveToFile(Path("empty.png"), std::make_shared<Heap>(PixelFormat_RGB, 0, 2, 0)));
  EXPECT_FALSE(SaveToFile(Path("nodir/x.png"), rgb));  // a failing writer
}

TEST_F(FilesTest, DecodeFailures) {
  auto missing = Decode(Wide(Path("missing.png")));
  // The status of the file read has to pass through both decoders unchanged, and not turn into the
  // internal error for bad pictures.
  EXPECT_EQ(missing.status().code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(missing.status().message(), "could not open file");
  EXPECT_EQ(DecodeBGRA(Wide(Path("missing.png"))).status().code(), absl::StatusCode::kNotFound);

  ASSERT_TRUE(SaveToFile(Path("whole.png"),
                         Pixels(PixelFormat_RGB, 16, 16, std::vector<uint8_t>(768, 77))));
  const auto size = fs::file_size(Path("whole.png"));
  fs::copy_file(Path("whole.png"), Path("cut.png"));
  // Half of the file keeps a valid start but loses pixel data, so a decoder that returned a partly
  // filled picture would be noticed.
  fs::resize_file(Path("cut.png"), size / 2);
  std::ofstream(Path("text.png")) << "not a picture at all";
  std::ofstream(Path("empty.png")).close();

  for (const char* name : {"cut.png", "text.png", "empty.png"}) {
    // Both decoders have the same signature, so one loop over function pointers holds them to the
    // same code and message.
    for (auto decode : {&Decode, &DecodeBGRA}) {
      auto result = decode(Wide(Path(name)));
      EXPECT_EQ(result.status().code(), absl::StatusCode::kInternal) << name;
      EXPECT_EQ(result.status().message(), "failed to decode image") << name;
    }
  }
}

TEST_F(FilesTest, DecodeKeepsDepth) {
  // 40000 does not fit 8 bits, so any reduction of depth on the way would change the value as well
  // as the type.
  cv::Mat deep(2, 2, CV_16UC1, cv::Scalar(40000));
  ASSERT_TRUE(cv::imwrite(Path("deep.png"), deep));
  auto decoded = Decode(Wide(Path("deep.png")));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->type(), CV_16UC1);
  EXPECT_EQ(decoded->at<uint16_t>(1, 1), 40000);
}

// Every pair of 8-bit layouts, rows of whole and partial 16-pixel steps, padded
// rows on both sides: each byte as the per-pixel formula gives it, and the
// target's row padding left as it was.
TEST(ConvertInterleaved, EveryLayoutPairMatchesThePixelFormula) {
  // Each of the seven layouts is paired with each, itself included. The widths lie around the
  // 16-pixel step: 15, 16 and 17 test its edge, and 33 and 50 end in partial steps of 1 and 2
  // pixels.
  const uint32_t codes[] = {PixelFormat_Mono, PixelFormat_RGB,  PixelFormat_BGR, PixelFormat_RGBA,
                            PixelFormat_BGRA, PixelFormat_ARGB, PixelFormat_ABGR};
  for (const uint32_t from : codes)
    for (const uint32_t to : codes)
      for (const uint32_t w : {1u, 5u, 15u, 16u, 17u, 33u, 50u}) {
        SCOPED_TRACE(::testing::Message() << std::hex << from << " -> " << to << std::dec << " width " << w);
        const uint32_t sbpp = BytesPerPixel(from), tbpp = BytesPerPixel(to), h = 3;
        // The strides carry 5 and 7 extra bytes, so code that stepped by the width or mixed up the
        // two strides would read or write the wrong bytes.
        auto src = std::make_shared<Heap>(from, w, h, int64_t{w} * sbpp + 5);
        // 37 is odd, so any 256 neighboring bytes all differ and a byte taken from a nearby wrong
        // place shows up. The padding gets the pattern too.
        for (int64_t i = 0; i < src->stride() * h; ++i) src->data()[i] = static_cast<uint8_t>(i * 37 + w);
        const int64_t out_stride = int64_t{w} * tbpp + 7;
        std::shared_ptr<Image> out = std::make_shared<Heap>(to, w, h, out_stride);
        std::memset(out->data(), 0xAB, static_cast<size_t>(out_stride * h));
        const Image* kept = out.get();
        ConvertInterleaved(out, src, to);
        // The padded target must have been reused; a new image could have another stride, and the
        // padding check would mean nothing.
        ASSERT_EQ(out.get(), kept);
        for (uint32_t y = 0; y < h; ++y) {
          const uint8_t* srow = src->data() + y * src->stride();
          const uint8_t* drow = out->data() + y * out_stride;
          for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* sp = srow + x * sbpp;
            // The expected channels come straight from the position functions, not from the
            // shuffle plan, so an error in the plan cannot hide in the expectation.
            const int r = sbpp == 1 ? sp[0] : sp[RedPos(from)];
            const int g = sbpp == 1 ? sp[0] : sp[GreenPos(from)];
            const int b = sbpp == 1 ? sp[0] : sp[BluePos(from)];
            const int a = sbpp == 4 ? sp[AlphaPos(from)] : 255;
            const uint8_t* dp = drow + x * tbpp;
            if (tbpp == 1) {
              // The mask mirrors the 16-bit cast in the code; with sums up to 65280 it changes
              // nothing.
              ASSERT_EQ(dp[0], ((77 * r + 151 * g + 28 * b) & 0xffff) >> 8) << "at " << x << ", " << y;
            } else {
              ASSERT_EQ(dp[RedPos(to)], r) << "at " << x << ", " << y;
              ASSERT_EQ(dp[GreenPos(to)], g) << "at " << x << ", " << y;
              ASSERT_EQ(dp[BluePos(to)], b) << "at " << x << ", " << y;
              if (tbpp == 4) ASSERT_EQ(dp[AlphaPos(to)], a) << "at " << x << ", " << y;
            }
          }
          // A step that wrote all 16 pixels at the end of a row would overwrite these bytes.
          for (int64_t i = int64_t{w} * tbpp; i < out_stride; ++i) ASSERT_EQ(drow[i], 0xAB) << "padding written";
        }
      }
}

TEST(ConvertInterleaved, GreyWeightsAndErrors) {
  struct Case {
    uint8_t r, g, b, convert, gray;
  };
  // Red gives 76 in both conversions, but blue gives 7140 >> 8 = 27 in one and the rounded 29 in
  // the other, so the two sets of weights cannot be swapped unnoticed.
  for (const Case& c : {Case{255, 255, 255, 255, 255}, Case{255, 0, 0, 76, 76},
                        Case{0, 0, 255, 27, 29}}) {
    auto src = std::make_shared<Heap>(PixelFormat_RGB, 1, 1, 0);
    src->data()[0] = c.r, src->data()[1] = c.g, src->data()[2] = c.b;
    std::shared_ptr<Image> out;
    ConvertInterleaved(out, src, PixelFormat_Mono);
    EXPECT_EQ(out->data()[0], c.convert);
    std::shared_ptr<Image> gray;
    ToGray(gray, src);
    EXPECT_EQ(gray->format(), PixelFormat_Mono);
    EXPECT_EQ(gray->data()[0], c.gray);
  }

  auto rgb = std::make_shared<Heap>(PixelFormat_RGB, 3, 2, 0);
  std::shared_ptr<Image> out;
  ConvertInterleaved(out, rgb, PixelFormat_BGRA);
  Image* first = out.get();
  ConvertInterleaved(out, rgb, PixelFormat_BGRA);
  EXPECT_EQ(out.get(), first);  // same target and size: written in place
  // Byte 3 is the alpha of the first BGRA pixel, which the RGB source does not have.
  EXPECT_EQ(out->data()[3], 255);

  auto y = std::make_shared<Heap>(PixelFormat_Y, 2, 2, 0);
  auto floats = std::make_shared<Heap>(PixelFormat_RGBF, 2, 2, 0);
  struct Err {
    std::shared_ptr<Image> src;
    uint32_t target;
    const char* message;
  };
  // In the first case source and target are both unsuitable, and the message shows that the target
  // is checked first.
  for (const Err& e : {Err{floats, PixelFormat_MonoF, "output must be RGBA type"},
                       Err{y, PixelFormat_RGB, "input must be RGBA type"}}) {
    // The slot starts with a valid image, to prove that a failed conversion does not replace it.
    std::shared_ptr<Image> slot = rgb;
    try {
      ConvertInterleaved(slot, e.src, e.target);
      FAIL() << e.message;
    } catch (const std::runtime_error& err) {
      EXPECT_STREQ(err.what(), e.message);
    }
    EXPECT_EQ(slot, rgb);  // untouched
  }
  std::shared_ptr<Image> slot;
  EXPECT_THROW(ToGray(slot, y), std::runtime_error);
}

}  // namespace
}  // namespace image
