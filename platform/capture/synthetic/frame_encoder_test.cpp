#include "platform/capture/synthetic/frame_encoder.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "platform/capture/synthetic/synthetic_camera.h"

namespace platform::capture::synthetic {
namespace {

// As the capture layer decodes MJPG: TurboJPEG, a warning counting as damage.
cv::Mat Decode(const std::vector<uint8_t>& bytes) {
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  cv::Mat bgr;
  if (tjDecompressHeader3(handle, bytes.data(), bytes.size(), &width, &height, &subsampling, &colorspace) == 0) {
    bgr.create(height, width, CV_8UC3);
    if (tjDecompress2(handle, bytes.data(), bytes.size(), bgr.data, width, static_cast<int>(bgr.step[0]), height,
                      TJPF_BGR, 0) != 0)
      bgr.release();
  }
  tjDestroy(handle);
  return bgr;
}

// What a plain encode of the whole picture with the same encoder and settings
// decodes to.
cv::Mat Whole(const cv::Mat& bgr) {
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const bool ok = tjCompress2(handle, bgr.data, bgr.cols, static_cast<int>(bgr.step[0]), bgr.rows, TJPF_BGR, &out,
                              &size, TJSAMP_420, 85, 0) == 0;
  std::vector<uint8_t> bytes;
  if (ok) bytes.assign(out, out + size);
  tjFree(out);
  tjDestroy(handle);
  return ok ? Decode(bytes) : cv::Mat();
}

std::vector<uint8_t> Yuy2(const cv::Mat& bgr) {
  std::vector<uint8_t> out(static_cast<size_t>(bgr.cols) * bgr.rows * 2);
  BgrToYuy2(bgr, out.data());
  return out;
}

// A run of pictures through one encoder: each step changes the picture (or
// not) and says how many bands it touched.
struct Step {
  const char* what;
  std::function<void(cv::Mat&)> change;
  int bands;  // -1: every band
};

TEST(FrameEncoder, FramesMadeFromChangedBandsEqualAWholeEncode) {
  struct Size {
    int width, height;
  };
  // 1080 rows end in a half band; 720 do not.
  for (const Size size : {Size{1280, 720}, Size{1920, 1080}, Size{640, 360}}) {
    const int bands = (size.height + 15) / 16;
    const std::vector<Step> steps = {
        {"first frame", [](cv::Mat& p) { p = RenderTestPicture(0, p.cols, p.rows); }, -1},
        {"the same again", [](cv::Mat&) {}, 0},
        {"one pixel in the last row", [](cv::Mat& p) { p.at<cv::Vec3b>(p.rows - 1, 5) = {1, 2, 3}; }, 1},
        {"one pixel in the first row", [](cv::Mat& p) { p.at<cv::Vec3b>(0, p.cols - 1) = {9, 9, 9}; }, 1},
        {"rows 16 to 31", [](cv::Mat& p) { p.rowRange(16, 32).setTo(cv::Scalar(20, 40, 60)); }, 1},
        {"rows 15 and 32", [](cv::Mat& p) {
           p.row(15).setTo(cv::Scalar(200, 0, 0));
           p.row(32).setTo(cv::Scalar(0, 200, 0));
         }, 2},
        {"the next frame", [](cv::Mat& p) { p = RenderTestPicture(1, p.cols, p.rows); }, -2},
        {"a frame much later", [](cv::Mat& p) { p = RenderTestPicture(4321, p.cols, p.rows); }, -2},
    };
    for (Encoding encoding : {Encoding::kMjpg, Encoding::kYuy2}) {
      FrameEncoder encoder(encoding, size.width, size.height, 85);
      ASSERT_EQ(encoder.bands(), bands);
      cv::Mat picture(size.height, size.width, CV_8UC3, cv::Scalar::all(0));
      for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) +
                     (encoding == Encoding::kMjpg ? " MJPG: " : " YUY2: ") + step.what);
        step.change(picture);
        const std::vector<uint8_t> bytes = encoder.Encode(picture);
        ASSERT_FALSE(bytes.empty());
        if (step.bands == -1) {
          EXPECT_EQ(encoder.bands_encoded(), bands);
        } else if (step.bands == -2) {  // the square and the number: some bands, not all
          EXPECT_GT(encoder.bands_encoded(), 0);
          EXPECT_LT(encoder.bands_encoded(), bands);
        } else {
          EXPECT_EQ(encoder.bands_encoded(), step.bands);
        }
        if (encoding == Encoding::kYuy2) {
          EXPECT_TRUE(bytes == Yuy2(picture)) << "the YUY2 bytes differ";
          continue;
        }
        const cv::Mat got = Decode(bytes);
        ASSERT_EQ(got.size(), picture.size());
        EXPECT_EQ(cv::norm(got, Whole(picture), cv::NORM_INF), 0);
      }
    }
  }
}

TEST(FrameEncoder, RowsPromisedUnchangedAreNotLookedAt) {
  FrameEncoder encoder(Encoding::kMjpg, 640, 360, 85);
  cv::Mat picture = RenderTestPicture(0, 640, 360);
  encoder.Encode(picture);
  picture.row(40).setTo(cv::Scalar(1, 2, 3));   // band 2
  picture.row(300).setTo(cv::Scalar(4, 5, 6));  // band 18, left out of the promise
  const cv::Mat got = Decode(encoder.Encode(picture, {cv::Range(20, 50)}));
  EXPECT_EQ(encoder.bands_encoded(), 1);
  cv::Mat want = picture.clone();
  RenderTestPicture(0, 640, 360).row(300).copyTo(want.row(300));
  EXPECT_EQ(cv::norm(got, Whole(want), cv::NORM_INF), 0);
}

// Frame k of a stream is RenderTestPicture(k), however little of it the
// camera drew and encoded again: YUY2 byte for byte, MJPG as a plain encode
// of the whole picture decodes.
// Also after a control change while streaming: from the next frame on,
// every frame is the test picture processed for the new values.
TEST(FrameEncoder, TheCamerasFramesAreTheTestPictureOfTheirNumber) {
  PictureControls zoomed;
  zoomed.zoom = 250, zoomed.pan = 90, zoomed.tilt = -60, zoomed.saturation = 20, zoomed.sharpness = 6, zoomed.roll = 3;
  PictureControls brighter;
  brighter.brightness = 30;
  struct Case {
    const char* what;
    PictureControls to;  // set once 20 frames have come
  };
  for (const Case& c : {Case{"unchanged", {}}, Case{"zoomed, paler, sharper, turned", zoomed}, Case{"brighter", brighter}}) {
    for (Encoding encoding : {Encoding::kMjpg, Encoding::kYuy2}) {
      SCOPED_TRACE(std::string(c.what) + (encoding == Encoding::kMjpg ? ", MJPG" : ", YUY2"));
      SyntheticCamera camera(Options{encoding, 85, /*paced=*/false});
      std::mutex mutex;
      std::condition_variable enough;
      std::vector<std::vector<uint8_t>> frames;
      auto sink = [&](const uint8_t* data, size_t length) {
        std::lock_guard lock(mutex);
        if (frames.size() < 40) frames.emplace_back(data, data + length);
        if (frames.size() == 20) camera.SetPictureControls(c.to);
        enough.notify_all();
      };
      ASSERT_EQ(camera.Start(camera.capabilities().front(), sink, nullptr), S_OK);
      {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(enough.wait_for(lock, std::chrono::seconds(60), [&] { return frames.size() >= 40; }));
      }
      camera.Stop();
      auto is = [&](size_t k, const PictureControls& controls) {
        const cv::Mat want = RenderTestPicture(k, 1280, 720, nullptr, controls);
        if (encoding == Encoding::kYuy2) return frames[k] == Yuy2(want);
        return cv::norm(Decode(frames[k]), Whole(want), cv::NORM_INF) == 0;
      };
      size_t changed = 0;
      for (size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE(k);
        if (changed == 0 && k >= 20 && is(k, c.to)) changed = k;
        EXPECT_TRUE(is(k, changed ? c.to : PictureControls{})) << (changed ? "the new" : "the old") << " values";
      }
      EXPECT_EQ(changed, 20u) << "the values take effect from the next frame";
    }
  }
}

// A refused picture gives no frame, and the next one is encoded whole: the
// refusal cleared the frame the bands were kept in.
TEST(FrameEncoder, APictureThatDoesNotFitTheStreamGivesNoFrame) {
  for (Encoding encoding : {Encoding::kMjpg, Encoding::kYuy2}) {
    SCOPED_TRACE(encoding == Encoding::kMjpg ? "MJPG" : "YUY2");
    FrameEncoder encoder(encoding, 64, 32, 85);
    const cv::Mat fits = RenderTestPicture(3, 64, 32);
    ASSERT_FALSE(encoder.Encode(fits).empty());
    EXPECT_TRUE(encoder.Encode(cv::Mat(32, 62, CV_8UC3, cv::Scalar::all(1))).empty());
    EXPECT_TRUE(encoder.Encode(cv::Mat(32, 64, CV_8UC1, cv::Scalar::all(1))).empty());
    const std::vector<uint8_t> again = encoder.Encode(fits);
    EXPECT_EQ(encoder.bands_encoded(), 2);
    if (encoding == Encoding::kYuy2) {
      EXPECT_TRUE(again == Yuy2(fits)) << "the YUY2 bytes differ";
    } else {
      EXPECT_EQ(cv::norm(Decode(again), Whole(fits), cv::NORM_INF), 0);
    }
  }
}

}  // namespace
}  // namespace platform::capture::synthetic
