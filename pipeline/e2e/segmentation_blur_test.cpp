// The person mask end to end: the synthetic camera at 720p with the astronaut
// portrait in its scene, the blur node with the segmentation model on each of
// its workers, the virtual camera node, and a reader in another process that
// compares the frames it gets with the camera's own pictures: the background
// loses its detail, the face keeps it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ai/segmentation/person_segment.h"
#include "opencl/allocator.h"
#include "opencl/context.h"
#include "pipeline/blur_node.h"
#include "pipeline/camera_node.h"
#include "pipeline/testing/synthetic_feed.h"
#include "pipeline/vcam/client.h"
#include "pipeline/vcam/testing/reader_process.h"
#include "pipeline/virtual_camera_node.h"
#include "platform/capture/synthetic/frame_number.h"
#include "platform/capture/synthetic/synthetic_camera.h"
#include "platform/testing/test_home.h"
#include "platform/base/testing/tree_path.h"

namespace {

namespace fs = std::filesystem;
namespace synthetic = platform::capture::synthetic;

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kMeasured = 6;

// The portrait, 400 x 400 at the top of the frame, its face clear of the
// frame number's band; the regions compared, in frame pixels.
const cv::Rect kPortrait(440, 0, 400, 400);
const cv::Rect kFace(580, 60, 60, 80);
const cv::Rect kCorners[] = {{0, 0, 250, 200}, {1030, 0, 250, 200}};

synthetic::Scene AstronautScene() {
  const cv::Mat astronaut = cv::imread(std::string(TESSIK_TESTDATA_DIR) + "/astronaut.png", cv::IMREAD_COLOR);
  return synthetic::PictureScene(astronaut, [](uint64_t, cv::Size) { return kPortrait; });
}

struct ReaderReport {
  vcam::testing::ReadSpan span;
  int measured = 0;     // frames compared with the camera's picture
  double face = 0;      // Laplacian energy, received / camera picture
  double corners = 0;   // the same over the background corners
};

double LaplacianEnergy(const cv::Mat& luma, const cv::Rect& r) {
  cv::Mat lap;
  cv::Laplacian(luma(r), lap, CV_32F);
  return cv::sum(lap.mul(lap))[0];
}

cv::Mat PictureLuma(uint32_t number, const synthetic::Scene& scene) {
  cv::Mat luma;
  cv::cvtColor(synthetic::RenderTestPicture(number, kWidth, kHeight, scene), luma, cv::COLOR_BGR2GRAY);
  return luma;
}

ReaderReport ReadFrames(const std::string& name) {
  ReaderReport r;
  const synthetic::Scene scene = AstronautScene();
  // Four workers build their interpreters and pocl compiles on first use.
  r.span = vcam::testing::ReadNewFrames(name, std::chrono::seconds(120), std::nullopt, [&](const vcam::Frame& f) {
    if (f.format != vcam::kFormatNV12 || f.width != kWidth || f.height != kHeight) return true;
    const auto drawn = synthetic::DecodeFrameNumberFromLuma(f.pixels.data(), f.width, f.height, f.width);
    if (!drawn) return true;
    const cv::Mat got_luma(kHeight, kWidth, CV_8UC1, const_cast<uint8_t*>(f.pixels.data()));
    const cv::Mat want = PictureLuma(*drawn, scene);
    r.face += LaplacianEnergy(got_luma, kFace) / LaplacianEnergy(want, kFace);
    double g = 0, w = 0;
    for (const cv::Rect& c : kCorners) g += LaplacianEnergy(got_luma, c), w += LaplacianEnergy(want, c);
    r.corners += g / w;
    return ++r.measured < kMeasured;
  });
  if (r.measured) r.face /= r.measured, r.corners /= r.measured;
  return r;
}

TEST(SegmentationBlur, TheBackgroundAroundTheAstronautLosesDetailAndHerFaceKeepsIt) {
  const fs::path model = fs::path(TESSIK_MODELS_DIR) / PersonSegment::kModelName;
  if (!fs::exists(model)) GTEST_SKIP() << "scripts/setup-models installs " << model;

  const std::string name = "TessikFMOTest-segmentation-" + std::to_string(getpid());
  vcam::testing::ReaderProcess<ReaderReport> reader([&] { return ReadFrames(name); });
  ASSERT_TRUE(reader.started());

  // The segmenters find their model in the current directory.
  platform::testing::TempHome home;
  const fs::path old_dir = fs::current_path();
  const fs::path program = fs::path(home.path()) / "program";
  fs::create_directories(program);
  fs::create_symlink(model, program / PersonSegment::kModelName);
  fs::current_path(program);

  setenv("TESSIK_CAMERA", "synthetic", 1);
  setenv("TESSIK_SYNTHETIC_FORMAT", "yuy2", 1);  // luma as drawn, no JPEG loss
  synthetic::SyntheticCamera::Instance()->SetScene(AstronautScene());

  auto context = std::make_shared<opencl::Context>();
  auto allocator =
      std::make_shared<opencl::LookupAllocator>(std::make_shared<opencl::BasicAllocator>(context));
  auto camera = std::make_shared<CameraNode>(context, allocator);
  auto blur = std::make_shared<BlurNode>(std::make_shared<pipeline::testing::SilentBus>(), context,
                                         allocator, 4);
  auto output = std::make_shared<VirtualCameraNode>(context, allocator, name);
  camera->next = blur;
  blur->BufferNodeOut::next = output;
  blur->BufferNode::start();
  output->BufferNode::start();

  std::optional<ReaderReport> report;
  ASSERT_NO_FATAL_FAILURE(
      pipeline::testing::FeedUntilRead(camera, kWidth, kHeight, reader, report));
  output.reset();
  blur.reset();
  camera.reset();
  synthetic::SyntheticCamera::Instance()->SetScene(nullptr);
  fs::current_path(old_dir);
  ASSERT_TRUE(report.has_value()) << "the reader sent no report";
  const ReaderReport& r = *report;

  ASSERT_FALSE(r.span.timed_out) << "no frame reached the reader";
  ASSERT_EQ(r.measured, kMeasured) << "frames without a readable number";
  EXPECT_LT(r.corners, 0.3) << "the background is not blurred";
  EXPECT_GT(r.face, 0.7) << "the face is blurred";
  std::printf("reader: %d frames; Laplacian energy vs camera: face %.2f, corners %.2f\n", r.span.frames, r.face,
              r.corners);
}

}  // namespace
