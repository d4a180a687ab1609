// The auto-framing node's process() on a 1280 x 720 RGB frame with the
// portrait in it, on the OpenCL device, with the real face and segmentation
// models:
//  - inactive (as built): only the stamp;
//  - active without detection: the framing step and the crop, against a bare
//    opencl::Roi8 of the same rectangle to the same size in the same run;
//  - active with detection on every frame (the tracker with the person crop,
//    which an active node runs every 200 ms).
// Targets: an active frame without detection within 1.2x of the bare Roi8; a
// detection frame under 0.25 of a 33.3 ms frame interval.
// Models from the tree's models/ (scripts/setup-models); the portrait from testdata/.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ai/facedetector/default_detector.h"
#include "ai/facedetector/framing_controller.h"
#include "ai/facedetector/person_crop_filter.h"
#include "bench/ratio_reporter.h"
#include "image/image.h"
#include "image/pixel_format.h"
#include "opencl/allocator.h"
#include "opencl/context.h"
#include "opencl/crop.h"
#include "opencl/queue.h"
#include "opencl/transfer.h"
#include "pipeline/cameraman_filter.h"
#include "pipeline/packet.h"
#include "platform/base/testing/tree_path.h"

namespace {

constexpr double kFrameNs = 1e9 / 30;
constexpr uint32_t kW = 1280, kH = 720;

// Lets every packet go once its image is done.
class Drain : public pipeline::NodeIn {
 public:
  void push(opencl::Queue& upstream, std::shared_ptr<pipeline::Packet>) override { upstream.Finish(); }
};

struct Setup {
  Setup() {
    std::filesystem::current_path(std::filesystem::path(TESSIK_MODELS_DIR).parent_path());
    context = std::make_shared<opencl::Context>();
    allocator = std::make_shared<opencl::BasicAllocator>(context);
    queue = std::make_unique<opencl::Queue>(context, allocator);
    cv::Mat frame(kH, kW, CV_8UC3, cv::Scalar(128, 128, 128));
    const cv::Mat portrait = cv::imread(std::string(TESSIK_TESTDATA_DIR) + "/astronaut.png", cv::IMREAD_COLOR);
    if (!portrait.empty()) {
      cv::Mat rgb, scaled;
      cv::cvtColor(portrait, rgb, cv::COLOR_BGR2RGB);
      cv::resize(rgb, scaled, cv::Size(512, 512), 0, 0, cv::INTER_AREA);
      scaled.copyTo(frame(cv::Rect(440, 160, 512, 512)));
    }
    device = opencl::Upload(*queue, image::CVImage(frame, PixelFormat_RGB));
  }

  // A node on the default detector with the person crop; `tick_step` 100-ns
  // ticks pass at each clock read (0: detection only on the first frame).
  std::shared_ptr<CameramanFilter> Node(bool active, int64_t tick_step) {
    CameramanFilter::Parts parts;
    parts.detector = ai::facedetector::create_default_detector();
    parts.crop = ai::facedetector::append_person_crop_chain(*parts.detector);
    auto ticks = std::make_shared<int64_t>(1'000'000'000'000);
    parts.ticks = [ticks, tick_step] { return *ticks += tick_step; };
    auto node = std::make_shared<CameramanFilter>(nullptr, std::move(parts));
    node->next = std::make_shared<Drain>();
    if (active) {
      node->set_enabled(true);
      node->set_zoom(4);
    }
    // First frames: the models' first runs, the framing initialised.
    for (int i = 0; i < 3; ++i) node->push(*queue, pipeline::Packet::create(device));
    return node;
  }

  std::shared_ptr<opencl::Context> context;
  std::shared_ptr<opencl::Allocator> allocator;
  std::unique_ptr<opencl::Queue> queue;
  std::shared_ptr<opencl::Image> device;
};

Setup& S() {
  static Setup* s = new Setup;
  return *s;
}

void Process(benchmark::State& state, bool active, int64_t tick_step) {
  auto node = S().Node(active, tick_step);
  for (auto _ : state) node->push(*S().queue, pipeline::Packet::create(S().device));
}

// The rectangle the active node settles on: the same framing over its face boxes.
void BareRoi8(benchmark::State& state) {
  auto node = S().Node(true, 0);
  FramingController framing;
  framing.set_scale(node->scale());
  const std::vector<FaceBox> boxes = node->face_boxes();
  FramingController::Rect r{};
  for (int i = 0; i < 3; ++i) r = framing.step(boxes, {0, 0, static_cast<float>(kW), static_cast<float>(kH)});
  const opencl::CropRect rect{static_cast<uint32_t>(r.x1), static_cast<uint32_t>(r.y1), static_cast<uint32_t>(r.x2),
                              static_cast<uint32_t>(r.y2)};
  state.counters["faces"] = static_cast<double>(boxes.size());
  for (auto _ : state) {
    auto out = opencl::Roi8(*S().queue, S().device, rect, kW, kH);
    S().queue->Finish();
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("process/inactive", Process, false, 0)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("process/active", Process, true, 0)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("process/active_detecting", Process, true, 3'000'000)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("roi8/bare", BareRoi8)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const auto active = reporter.real_ns("process/active"), bare = reporter.real_ns("roi8/bare");
  const auto detecting = reporter.real_ns("process/active_detecting");
  const auto inactive = reporter.real_ns("process/inactive");
  std::printf("\n");
  if (inactive) std::printf("%-26s %10.3f ms\n", "process/inactive", *inactive / 1e6);
  if (active && bare && *bare > 0)
    std::printf("%-26s %10.2fx roi8/bare %s\n", "process/active", *active / *bare,
                *active / *bare <= 1.2 ? "(target 1.2 met)" : "(above target 1.2)");
  if (detecting)
    std::printf("%-26s %10.4f of a frame %s\n", "process/active_detecting", *detecting / kFrameNs,
                *detecting / kFrameNs < 0.25 ? "(target 0.25 met)" : "(above target 0.25)");
  benchmark::Shutdown();
  return 0;
}
