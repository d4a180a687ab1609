// Auto-framing end to end: the synthetic camera at 720p shows the astronaut
// portrait, the pipeline owner's chain runs under a backend loop with the real
// face and segmentation models, and the frames a reader takes from the shared
// frame memory are searched for the face with a detector of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ai/facedetector/default_detector.h"
#include "ai/facedetector/person_crop_filter.h"
#include "backend/owner_road.h"
#include "backend/testing/pipeline_parts.h"
#include "bus/test_endpoint.h"
#include "image/image.h"
#include "image/pixel_format.h"
#include "opencl/queue.h"
#include "opencl/transfer.h"
#include "pipeline/cameraman_filter.h"
#include "pipeline/vcam/client.h"
#include "platform/capture/synthetic/synthetic_camera.h"
#include "platform/testing/test_home.h"
#include "platform/vandrel/vandrel_testapi.h"
#include "platform/base/testing/tree_path.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace synthetic = platform::capture::synthetic;
namespace vt = platform::vandrel::testing;
using backend::testing::PipelineParts;
constexpr int kWidth = 1280, kHeight = 720;

// The portrait on the left or the right, its face clear of the edges.
const cv::Rect kLeft(120, 100, 400, 400), kRight(760, 100, 400, 400);

struct Found {
  double cx = 0, cy = 0, side = 0;  // in frame pixels
};

class CameramanChain : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = fs::current_path();
    // The models are found beside the sources.
    fs::current_path(fs::path(TESSIK_MODELS_DIR).parent_path());
  }
  void TearDown() override {
    synthetic::SyntheticCamera::Instance()->SetScene(nullptr);
    fs::current_path(old_dir_);
  }

  // The face in one of the next frames of the shared memory that satisfies
  // `wanted`, by the test's own detector; a frame it finds no face in, or one
  // not yet where the framing is heading (the chain runs on a busy CPU, and
  // the framing moves per frame), is followed by the next, for up to 60 s.
  template <typename Wanted>
  std::optional<Found> FaceInOutput(vcam::Client& client, opencl::Queue& queue, ai::facedetector::Detector& d,
                                    Wanted wanted) {
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    std::optional<Found> last;
    while (Clock::now() < give_up) {
      std::optional<Found> f = FaceInNextFrame(client, queue, d);
      if (f && wanted(*f)) return f;
      if (f) last = f;
    }
    return last;
  }
  std::optional<Found> FaceInOutput(vcam::Client& client, opencl::Queue& queue, ai::facedetector::Detector& d) {
    return FaceInOutput(client, queue, d, [](const Found&) { return true; });
  }

  // The face in the next new frame of the shared memory.
  std::optional<Found> FaceInNextFrame(vcam::Client& client, opencl::Queue& queue, ai::facedetector::Detector& d) {
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < give_up) {
      auto got = client.GetFrame();
      if (!got.ok() || got.value == nullptr || got.value->number == seen_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      const vcam::Frame& f = *got.value;
      seen_ = f.number;
      if (f.width != kWidth || f.height != kHeight) return std::nullopt;
      // NV12 rows are the width long; the frame's stride is no real stride for it.
      if (f.pixels.size() < static_cast<size_t>(kWidth) * kHeight * 3 / 2) return std::nullopt;
      cv::Mat nv12(kHeight * 3 / 2, kWidth, CV_8UC1, const_cast<uint8_t*>(f.pixels.data()));
      cv::Mat rgb;
      cv::cvtColor(nv12, rgb, cv::COLOR_YUV2RGB_NV12);
      auto device = opencl::Upload(queue, std::make_shared<image::CVImage>(rgb, PixelFormat_RGB));
      std::vector<FaceDetection> faces;
      if (!d.detect(faces, queue, device) || faces.empty()) {
        if (const char* dump = std::getenv("TESSIK_E2E_DUMP")) {
          cv::Mat bgr;
          cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
          cv::imwrite(dump, bgr);
        }
        return std::nullopt;
      }
      const FaceBox& b = faces.front().box;
      return Found{(b.x1 + b.x2) / 2 * kWidth, (b.y1 + b.y2) / 2 * kHeight,
                   std::max((b.x2 - b.x1) * kWidth, (b.y2 - b.y1) * kHeight)};
    }
    return std::nullopt;
  }

  fs::path old_dir_;
  int32_t seen_ = 0;
};

TEST_F(CameramanChain, TheCropCentresTheFaceFollowsItAndStandsAsideForColourCorrection) {
  const cv::Mat astronaut = cv::imread(std::string(TESSIK_TESTDATA_DIR) + "/astronaut.png", cv::IMREAD_COLOR);
  ASSERT_FALSE(astronaut.empty());
  auto on_right = std::make_shared<std::atomic<bool>>(false);
  synthetic::SyntheticCamera::Instance()->SetScene(synthetic::PictureScene(
      astronaut, [on_right](uint64_t, cv::Size) { return on_right->load() ? kRight : kLeft; }));

  platform::testing::TempHome home;
  setenv("TESSIK_CAMERA", "synthetic", 1);
  vt::reset();
  auto watcher = running_endpoint("watch");
  const std::string name = "TessikFMOTest-cameraman-e2e-" + std::to_string(getpid());
  backend::OwnerRoadOptions options;
  options.width = kWidth;
  options.height = kHeight;
  options.pipeline.mapping_name = name;
  auto road = backend::OwnerRoad::Open(running_endpoint(), options);
  ASSERT_TRUE(road.ok()) << road.status();
  backend::Pipeline& pipeline = (*road)->backend();
  CameramanFilter& node = *PipelineParts::cameraman(pipeline);

  auto detector = ai::facedetector::create_default_detector();
  ai::facedetector::append_person_crop_chain(*detector);
  opencl::Queue queue(PipelineParts::context(pipeline), PipelineParts::allocator(pipeline));
  auto client = vcam::CreateClient(name);

  vt::inject_event("image_pipe", "set_cameraman", R"({"toggle":true,"zoom":4})");
  auto wait_for = [](auto done, int seconds) {
    const auto give_up = Clock::now() + std::chrono::seconds(seconds);
    while (!done() && Clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done();
  };
  ASSERT_TRUE(wait_for([&] { return node.is_active() && !node.face_boxes().empty(); }, 60));
  std::this_thread::sleep_for(std::chrono::seconds(3));  // frames framed before the face was seen are gone

  // Scale 0.6: the window is two face sides, so the face spans about half the
  // height, centred across, at about 0.7 of the height (offset_y -0.2). The
  // framing moves per frame, so a slow machine takes longer to get there.
  const auto centred = [](const Found& f) {
    return std::abs(f.side / kHeight - 0.5) <= 0.15 && std::abs(f.cx / kWidth - 0.5) <= 0.08 &&
           std::abs(f.cy / kHeight - 0.7) <= 0.1;
  };
  auto framed = FaceInOutput(*client, queue, *detector, centred);
  ASSERT_TRUE(framed.has_value()) << "no face in the framed output";
  EXPECT_NEAR(framed->side / kHeight, 0.5, 0.15);
  EXPECT_NEAR(framed->cx / kWidth, 0.5, 0.08);
  EXPECT_NEAR(framed->cy / kHeight, 0.7, 0.1);

  // The picture moves the face to the other side; the crop follows.
  on_right->store(true);
  ASSERT_TRUE(wait_for(
      [&] {
        auto boxes = node.face_boxes();
        return !boxes.empty() && (boxes[0].x1 + boxes[0].x2) / 2 > 0.5;
      },
      30));
  std::this_thread::sleep_for(std::chrono::seconds(3));  // frames framed on the old side are gone
  auto followed = FaceInOutput(*client, queue, *detector,
                               [](const Found& f) { return std::abs(f.cx / kWidth - 0.5) <= 0.08; });
  ASSERT_TRUE(followed.has_value());
  EXPECT_NEAR(followed->cx / kWidth, 0.5, 0.08) << "the crop did not follow";

  // The poller's calls are answered and come back as rpc_result events.
  vt::set_face_color_polling(true);
  int reports = 0;
  ASSERT_TRUE(wait_for(
      [&] {
        Event::EventPtr e;
        while (watcher->queue()->pop(e)) {
          if (e->topic == "rpc_result" && e->event == "cameraman.get_face_color" && e->data.is_array() &&
              !e->data.empty())
            ++reports;
        }
        return reports >= 3;
      },
      20));
  vt::set_face_color_polling(false);

  // Colour correction enabled: the frames pass uncropped, the face where the picture has it.
  vt::inject_event("color_correction", "status", R"({"enabled":true})");
  ASSERT_TRUE(wait_for([&] { return !node.is_active(); }, 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto uncropped = FaceInOutput(*client, queue, *detector, [](const Found& f) { return f.side / kHeight < 0.3; });
  ASSERT_TRUE(uncropped.has_value());
  EXPECT_GT(uncropped->cx, kRight.x);
  EXPECT_LT(uncropped->cx, kRight.x + kRight.width);
  EXPECT_LT(uncropped->side / kHeight, 0.3) << "still cropped";

  road->reset();
}

}  // namespace
