// The synthetic camera at 1080p30 feeds the whole effect chain, wired by hand:
// camera -> blur -> colour correction -> grading -> overlay ->
// animation -> virtual camera. A reader in another process checks that frames
// arrive, that the background around the stand-in mask is blurred and the
// person is not; the writer checks every frame's stage stamps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QtGui/QFont>
#include <QtGui/QGuiApplication>
#include <opencv2/core.hpp>

#include "opencl/allocator.h"
#include "opencl/context.h"
#include "pipeline/animation_node.h"
#include "pipeline/blur_node.h"
#include "pipeline/camera_node.h"
#include "pipeline/color_correction_node.h"
#include "pipeline/color_grading_node.h"
#include "pipeline/overlay_node.h"
#include "pipeline/testing/synthetic_feed.h"
#include "pipeline/vcam/client.h"
#include "pipeline/vcam/testing/reader_process.h"
#include "pipeline/virtual_camera_node.h"
#include "platform/capture/synthetic/frame_number.h"
#include "platform/capture/synthetic/synthetic_camera.h"
#include "platform/testing/test_home.h"
#include "platform/base/testing/tree_path.h"

namespace {

namespace synthetic = platform::capture::synthetic;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr double kReadSeconds = 4.0;

// Inside the stand-in mask's ellipse (centre 960, 540; half-axes 480, 360),
// clear of the frame number's band edges and the animation; and two corners
// far outside it, clear of the badge.
const cv::Rect kPerson(760, 380, 400, 320);
const cv::Rect kBackground[] = {{0, 0, 300, 200}, {1620, 0, 300, 200}};

struct ReaderReport {
  vcam::testing::ReadSpan span;
  int measured = 0;       // frames whose number could be read and compared
  int backwards = 0;      // frame numbers lower than the one before
  int not_nv12 = 0;       // frames of another format or size
  double person = 0;      // mean gradient energy, received / camera picture
  double background = 0;  // the same over the background corners
};

// Sum of squared horizontal and vertical luma steps.
double Energy(const cv::Mat& luma, const cv::Rect& r) {
  double e = 0;
  for (int y = r.y; y < r.y + r.height - 1; ++y) {
    const uint8_t* row = luma.ptr(y);
    const uint8_t* below = luma.ptr(y + 1);
    for (int x = r.x; x < r.x + r.width - 1; ++x) {
      const double dx = row[x + 1] - row[x], dy = below[x] - row[x];
      e += dx * dx + dy * dy;
    }
  }
  return e;
}

// The luma the virtual camera writes for the camera's own picture.
cv::Mat PictureLuma(uint32_t number) {
  const cv::Mat bgr = synthetic::RenderTestPicture(number, kWidth, kHeight);
  cv::Mat luma(kHeight, kWidth, CV_8UC1);
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* p = bgr.ptr(y);
    for (int x = 0; x < kWidth; ++x, p += 3)
      luma.at<uint8_t>(y, x) = static_cast<uint8_t>((19595 * p[2] + 38470 * p[1] + 7471 * p[0] + 32768) >> 16);
  }
  return luma;
}

ReaderReport ReadFrames(const std::string& name) {
  ReaderReport r;
  std::optional<uint32_t> last_drawn;
  double person = 0, background = 0;
  r.span = vcam::testing::ReadNewFrames(name, std::chrono::seconds(90), kReadSeconds, [&](const vcam::Frame& f) {
    if (f.format != vcam::kFormatNV12 || f.width != kWidth || f.height != kHeight) {
      ++r.not_nv12;
      return true;
    }
    const auto drawn = synthetic::DecodeFrameNumberFromLuma(f.pixels.data(), f.width, f.height, f.width);
    if (!drawn) return true;
    if (last_drawn && *drawn < *last_drawn) ++r.backwards;
    last_drawn = drawn;
    if (r.measured >= 6) return true;  // a few comparisons are enough
    const cv::Mat got_luma(kHeight, kWidth, CV_8UC1, const_cast<uint8_t*>(f.pixels.data()));
    const cv::Mat want = PictureLuma(*drawn);
    person += Energy(got_luma, kPerson) / Energy(want, kPerson);
    double g = 0, w = 0;
    for (const cv::Rect& b : kBackground) g += Energy(got_luma, b), w += Energy(want, b);
    background += g / w;
    ++r.measured;
    return true;
  });
  if (r.measured) r.person = person / r.measured, r.background = background / r.measured;
  return r;
}

// Passes every packet on and keeps it, to read its stamps once the chain is gone.
class Tap : public pipeline::NodeIn, public pipeline::NodeOut {
 public:
  void push(opencl::Queue& upstream, std::shared_ptr<pipeline::Packet> packet) override {
    {
      std::lock_guard lock(mutex);
      if (packets.size() < 2000) packets.push_back(packet);
    }
    emit(upstream, std::move(packet));
  }
  std::mutex mutex;
  std::vector<std::shared_ptr<pipeline::Packet>> packets;
};

TEST(EffectsChain, AReaderElsewhereGetsBlurredFramesThatPassedEveryStageInOrder) {
  const std::string name = "TessikFMOTest-effects-" + std::to_string(getpid());
  vcam::testing::ReaderProcess<ReaderReport> reader([&] { return ReadFrames(name); });
  ASSERT_TRUE(reader.started());

  platform::testing::TempHome home;
  setenv("TESSIK_CAMERA", "synthetic", 1);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char arg0[] = "pipeline_e2e_test";
  char* argv[] = {arg0, nullptr};
  QGuiApplication app(argc, argv);  // the badge paints text
  QFont font = QGuiApplication::font();
  font.setFamily("Inter");
  QGuiApplication::setFont(font);

  auto context = std::make_shared<opencl::Context>();
  auto allocator = std::make_shared<opencl::LookupAllocator>(std::make_shared<opencl::BasicAllocator>(context));
  auto bus = std::make_shared<pipeline::testing::SilentBus>();
  auto camera = std::make_shared<CameraNode>(context, allocator);
  // The stand-in mask: this test is about the chain, not the model.
  auto blur = std::make_shared<BlurNode>(bus, context, allocator, 4,
                                         [] { return std::make_unique<EllipseMaskSegmenter>(); });
  auto correction = std::make_shared<ColorCorrectionNode>(bus, context, allocator, 1);
  auto grading = std::make_shared<ColorGradingNode>(context, allocator);
  auto overlay = std::make_shared<OverlayNode>(context, allocator);
  auto animation = std::make_shared<Animation>(context, allocator, 1);
  auto tap = std::make_shared<Tap>();
  auto output = std::make_shared<VirtualCameraNode>(context, allocator, name);
  camera->next = blur;
  blur->BufferNodeOut::next = correction;
  correction->next = grading;
  grading->next = overlay;
  overlay->next = animation;
  animation->next = tap;
  tap->next = output;

  grading->set_curve_lift(0.02f);  // grade every frame
  overlay->badge().set_name("Effects Chain");
  overlay->badge().set_enabled(true);
  ASSERT_TRUE(animation->load("square", std::string(TESSIK_TESTDATA_DIR) + "/red_square.json"));
  ASSERT_TRUE(animation->show("square", 0.25f, 0.5f, 1.0f));

  blur->BufferNode::start();
  correction->BufferNode::start();
  animation->BufferNode::start();
  output->BufferNode::start();

  std::optional<ReaderReport> report;
  ASSERT_NO_FATAL_FAILURE(
      pipeline::testing::FeedUntilRead(camera, kWidth, kHeight, reader, report));
  output.reset();
  animation.reset();
  overlay.reset();
  grading.reset();
  correction.reset();
  blur.reset();
  camera.reset();  // the chain goes from the camera downstream, the tap aside
  std::vector<std::shared_ptr<pipeline::Packet>> packets = std::move(tap->packets);
  tap.reset();
  ASSERT_TRUE(report.has_value()) << "the reader sent no report";
  const ReaderReport& r = *report;

  // Each published frame passed every stage, in chain order; the animation
  // (2.5 s long) marks the first frames only.
  const std::vector<std::string_view> chain{"blur", "color_correction", "color_grading", "overlay", "animation", "vcam"};
  int published = 0, animated = 0;
  for (const auto& p : packets) {
    std::vector<std::string_view> labels;
    for (const auto& s : p->stamps) labels.push_back(s.label);
    if (labels.empty() || labels.back() != "vcam") continue;  // dropped before the output
    ++published;
    std::vector<std::string_view> want = chain;
    if (std::find(labels.begin(), labels.end(), "animation") == labels.end()) {
      want.erase(std::find(want.begin(), want.end(), "animation"));
    } else {
      ++animated;
    }
    EXPECT_EQ(labels, want) << "frame " << published;
  }
  EXPECT_GE(published, r.span.frames) << "every frame read was published";
  EXPECT_GE(animated, 1);

  ASSERT_FALSE(r.span.timed_out) << "no frame reached the reader";
  EXPECT_GE(r.span.frames, 3);
  EXPECT_EQ(r.not_nv12, 0);
  EXPECT_EQ(r.backwards, 0);
  ASSERT_GE(r.measured, 1) << "no frame number could be read";
  EXPECT_LT(r.background, 0.5) << "the background is not blurred";
  EXPECT_GT(r.person, 0.7) << "the person is blurred";
  std::printf("reader: %d frames in %.2f s (%.1f fps); gradient energy vs camera: person %.2f, "
              "background %.2f\n",
              r.span.frames, r.span.seconds, r.span.frames > 1 ? (r.span.frames - 1) / r.span.seconds : 0.0, r.person,
              r.background);
}

}  // namespace
