// The synthetic camera's picture as the program sees it: with the portrait
// that TESSIK_SYNTHETIC_PICTURE gives it (the README's first run), the face
// model finds one whole face in its frames at every size and all along the
// portrait's drift; and a UVC control written through the program's UVC layer
// changes the frames the camera streams, as on a webcam.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ai/facedetector/default_detector.h"
#include "ai/facedetector/person_crop_filter.h"
#include "image/image.h"
#include "image/pixel_format.h"
#include "opencl/allocator.h"
#include "opencl/context.h"
#include "opencl/queue.h"
#include "opencl/transfer.h"
#include "platform/base/testing/tree_path.h"
#include "platform/capture/graph.h"
#include "platform/capture/synthetic/frame_number.h"
#include "platform/capture/synthetic/synthetic_camera.h"
#include "uvc/uvc.h"

namespace camera_picture_e2e {
namespace {

namespace fs = std::filesystem;
namespace synthetic = platform::capture::synthetic;

cv::Mat Astronaut() { return cv::imread(std::string(TESSIK_TESTDATA_DIR) + "/astronaut.png", cv::IMREAD_COLOR); }

// The detector auto-framing uses (the person crop first, whose boxes the
// settings show), its models found as the program finds them, from the
// project root.
std::shared_ptr<ai::facedetector::Detector> FramingDetector() {
  const fs::path old_dir = fs::current_path();
  fs::current_path(fs::path(TESSIK_MODELS_DIR).parent_path());
  auto detector = ai::facedetector::create_default_detector();
  ai::facedetector::append_person_crop_chain(*detector);
  fs::current_path(old_dir);
  return detector;
}

class CameraPicture : public ::testing::Test {
 protected:
  std::vector<FaceDetection> Faces(ai::facedetector::Detector& detector, const cv::Mat& bgr) {
    std::shared_ptr<opencl::Image> frame = opencl::Upload(queue_, image::CVImage(bgr, PixelFormat_BGR));
    std::vector<FaceDetection> faces;
    EXPECT_TRUE(detector.detect(faces, queue_, frame));
    return faces;
  }

  std::shared_ptr<opencl::Context> context_ = std::make_shared<opencl::Context>();
  opencl::Queue queue_{context_, std::make_shared<opencl::BasicAllocator>(context_)};
};

// As auto-framing looks for faces: one face, whole, inside the picture above
// the frame number's band, wherever the portrait has drifted to.
TEST_F(CameraPicture, TheFaceModelFindsTheWholeFaceAtEverySize) {
  auto framing = FramingDetector();
  ASSERT_TRUE(framing->runnable()) << "models/ is missing: run scripts/setup";
  const synthetic::Scene scene = synthetic::DriftingPictureScene(Astronaut());
  for (cv::Size size : {cv::Size(1280, 720), cv::Size(1920, 1080), cv::Size(640, 480), cv::Size(1024, 768)}) {
    for (uint64_t frame : {0, 150, 450}) {  // centred, furthest right, furthest left
      SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + ", frame " + std::to_string(frame));
      const cv::Mat bgr = synthetic::RenderTestPicture(frame, size.width, size.height, scene);
      const double picture_bottom = static_cast<double>(synthetic::FrameNumberBandTop(size.height)) / size.height;
      const std::vector<FaceDetection> faces = Faces(*framing, bgr);
      ASSERT_EQ(faces.size(), 1u);
      const FaceDetection& f = faces[0];
      EXPECT_GT(f.score, 0.7);
      EXPECT_GT(f.box.x1, 0.0);
      EXPECT_LT(f.box.x2, 1.0);
      EXPECT_GT(f.box.y1, 0.0);
      EXPECT_LT(f.box.y2, picture_bottom);
      for (const FaceKeypoint& k : f.keypoints) EXPECT_TRUE(k.valid);
    }
  }
}

struct Frames {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::vector<uint8_t>> frames;
  platform::capture::FrameSink sink() {
    return [this](const uint8_t* data, size_t length) {
      std::lock_guard lock(mutex);
      frames.emplace_back(data, data + length);
      cv.notify_all();
    };
  }
  // The next frame after `count` have come; empty when none comes in time.
  cv::Mat After(size_t count) {
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return frames.size() > count; })) return {};
    return cv::imdecode(frames[count], cv::IMREAD_COLOR);
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return frames.size();
  }
};

// The mean HSV saturation of the picture, the number's band left out.
double Colourfulness(const cv::Mat& bgr) {
  cv::Mat hsv;
  cv::cvtColor(bgr.rowRange(0, synthetic::FrameNumberBandTop(bgr.rows)), hsv, cv::COLOR_BGR2HSV);
  return cv::mean(hsv)[1];
}

// The Raw tab's saturation slider ends at the camera's UVC layer: written
// there, the frames turn grey from the next ones on, and colourful again at
// the default.
TEST_F(CameraPicture, AUvcControlChangesTheFramesTheCameraStreams) {
  auto camera = synthetic::SyntheticCamera::Instance();
  camera->SetScene(synthetic::DriftingPictureScene(Astronaut()));
  // Generous time limits: a loaded machine may start the write's thread late.
  std::shared_ptr<uvc::InterfaceHigh> access = uvc::Create(
      platform::capture::MakeSourceFilter(camera), uvc::WriteLimits{std::chrono::seconds(30), std::chrono::seconds(30)});
  ASSERT_NE(access, nullptr);
  int32_t saturation = 0;
  ASSERT_EQ(access->GetDefault(uvc::kSaturation, saturation), std::nullopt);

  Frames got;
  ASSERT_EQ(camera->Start(camera->capabilities().front(), got.sink(), nullptr), platform::capture::S_OK);
  const double before = Colourfulness(got.After(0));
  ASSERT_EQ(access->Set(uvc::kSaturation, 0), std::nullopt);
  const double grey = Colourfulness(got.After(got.count() + 1));  // the frame in the making may be the old one
  ASSERT_EQ(access->Set(uvc::kSaturation, saturation), std::nullopt);
  const double again = Colourfulness(got.After(got.count() + 1));
  camera->Stop();
  camera->SetScene(nullptr);

  EXPECT_GT(before, 60);
  EXPECT_LT(grey, 2) << "saturation 0 leaves colour in the picture";
  EXPECT_NEAR(again, before, 5);
}

}  // namespace
}  // namespace camera_picture_e2e
