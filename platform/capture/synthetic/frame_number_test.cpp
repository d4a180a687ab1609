/*
 * Draws numbers into pictures, alters the pictures and checks what the reader returns. One test
 * sends rendered pictures through a table of transforms and expects the same number each time; the
 * others cover wrapping and the pictures that must be refused. The helpers adapt OpenCV matrices
 * to the reader's raw pointer interface and imitate JPEG and NV12 steps in memory.
 */
#include "platform/capture/synthetic/frame_number.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/capture/synthetic/synthetic_camera.h"

namespace platform::capture::synthetic {
namespace {

// Taking the pixel size from the matrix lets one helper serve luma, BGR and RGBA, as long as the
// channels are 8-bit.
std::optional<uint32_t> Decode(const cv::Mat& m) {
  return DecodeFrameNumber(m.data, m.cols, m.rows, static_cast<int>(m.step[0]), static_cast<int>(m.elemSize()));
}

cv::Mat Jpeg(const cv::Mat& bgr, int quality) {
  std::vector<uint8_t> bytes;
  cv::imencode(".jpg", bgr, bytes, {cv::IMWRITE_JPEG_QUALITY, quality});
  return cv::imdecode(bytes, cv::IMREAD_COLOR);
}

// I420 stores the full-size Y plane first, as NV12 does, and the two differ only in how chroma is
// laid out. For 720 rows the converted matrix has 1080, of which the first 720 are luma.
cv::Mat Nv12Luma(const cv::Mat& bgr) {
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  return i420.rowRange(0, bgr.rows).clone();
}

// The number has to come back through everything the pipeline does to a frame
// before the virtual camera: JPEG, scaling, channel swaps, alpha, NV12 luma.
TEST(FrameNumber, SurvivesTheFrameRoad) {
  struct Case {
    const char* what;
    std::function<cv::Mat(const cv::Mat&)> transform;
  };
  const std::vector<Case> cases = {
      {"as drawn", [](const cv::Mat& m) { return m; }},
      {"jpeg q40", [](const cv::Mat& m) { return Jpeg(m, 40); }},
      {"scaled to 640x360",
       [](const cv::Mat& m) {
         cv::Mat s;
         cv::resize(Jpeg(m, 85), s, cv::Size(640, 360), 0, 0, cv::INTER_AREA);
         return s;
       }},
      {"scaled up to 1920x1080",
       [](const cv::Mat& m) {
         cv::Mat s;
         cv::resize(m, s, cv::Size(1920, 1080), 0, 0, cv::INTER_LINEAR);
         return s;
       }},
      {"rgba",
       [](const cv::Mat& m) {
         cv::Mat s;
         cv::cvtColor(m, s, cv::COLOR_BGR2RGBA);
         return s;
       }},
      {"nv12 luma", [](const cv::Mat& m) { return Nv12Luma(Jpeg(m, 85)); }},
      {"mirrored",
       [](const cv::Mat& m) {
         cv::Mat s;
         cv::flip(m, s, 1);
         return s;
       }},
  };
  // 0 and the largest number make the data cells all black and all white, so there only the marks
  // and check bits supply the other colour.
  for (uint32_t n : {0u, 1u, 4660u, 123456u, kFrameNumberModulus - 1}) {
    const cv::Mat picture = RenderTestPicture(n, 1280, 720);
    for (const Case& c : cases) {
      EXPECT_EQ(Decode(c.transform(picture)), n) << c.what << ", frame " << n;
    }
  }
}

TEST(FrameNumber, WrapsAtTwoToTheTwentyFour) {
  cv::Mat luma(360, 640, CV_8UC1, cv::Scalar(90));
  DrawFrameNumber(luma.data, luma.cols, luma.rows, static_cast<int>(luma.step[0]), 1, kFrameNumberModulus + 7);
  EXPECT_EQ(DecodeFrameNumberFromLuma(luma.data, luma.cols, luma.rows, static_cast<int>(luma.step[0])), 7u);
}

TEST(FrameNumber, RefusesPicturesWithoutAValidNumber) {
  cv::Mat grey(720, 1280, CV_8UC3, cv::Scalar(128, 128, 128));
  // Every cell averages 128, so the gap between brightest and darkest is 0 and no threshold is
  // tried.
  EXPECT_EQ(Decode(grey), std::nullopt);

  // One data cell flipped: the check bits catch it.
  cv::Mat picture = RenderTestPicture(1000, 1280, 720);
  // Cell 10 is the eighth data cell, bit 16, which is black for 1000. Inverted, the data reads
  // 66536, whose check is B, while the drawn check is still A.
  const CellRect r = FrameNumberCell(10, 1280, 720);
  cv::Mat cell = picture(cv::Rect(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0));
  cv::bitwise_not(cell, cell);
  EXPECT_EQ(Decode(picture), std::nullopt);

  // Narrower than two pixels per cell, so it is refused before a pixel is read.
  cv::Mat tiny(8, 8, CV_8UC3, cv::Scalar(0, 0, 0));
  EXPECT_EQ(Decode(tiny), std::nullopt);
}

}  // namespace
}  // namespace platform::capture::synthetic
