// The face detector's detect() on a 1280 x 720 BGR frame on the OpenCL device,
// with the default detector and with the auto-framing chain (person crop with
// its segmentation, keypoint box, mapping back), and its parts:
//  - the input stage (resize, colour conversion, float conversion and the read
//    into the model's input) against cv::resize + cv::cvtColor + convertTo on
//    the host, in the same run;
//  - the chain's crop filter, its segmentation and each of its GPU steps;
//  - the model run (invoke);
//  - decoding the 896 anchors against a plain pass over the same rows (score
//    and threshold only).
// Each is printed as a fraction of a 33.3 ms frame interval. Target, on one
// core (`taskset -c 0`): the default detector under 0.1 of a frame, the chain
// (with its segmentation) under 0.25.
// Models from the tree's models/ (scripts/setup-models); the portrait from testdata/.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ai/facedetector/blazeface.h"
#include "ai/facedetector/default_detector.h"
#include "ai/facedetector/person_crop_filter.h"
#include "bench/ratio_reporter.h"
#include "image/image.h"
#include "image/pixel_format.h"
#include "opencl/allocator.h"
#include "opencl/context.h"
#include "opencl/queue.h"
#include "opencl/resize.h"
#include "opencl/to_float.h"
#include "opencl/transfer.h"
#include "opencl/crop.h"
#include "opencl/find_idx.h"
#include "opencl/threshold.h"
#include "platform/base/testing/tree_path.h"

namespace {

using ai::facedetector::Detector;

constexpr double kFrameNs = 1e9 / 30;

struct Setup {
  Setup() {
    std::filesystem::current_path(std::filesystem::path(TESSIK_MODELS_DIR).parent_path());
    context = std::make_shared<opencl::Context>();
    // The basic allocator: the lookup allocator reports every new buffer on
    // standard output, which would break into the table.
    allocator = std::make_shared<opencl::BasicAllocator>(context);
    queue = std::make_unique<opencl::Queue>(context, allocator);
    plain = ai::facedetector::create_default_detector();
    chain = ai::facedetector::create_default_detector();
    ai::facedetector::append_person_crop_chain(*chain);
    // A grey 1280 x 720 frame with the portrait, 600 pixels high, in it.
    frame = cv::Mat(720, 1280, CV_8UC3, cv::Scalar(128, 128, 128));
    const cv::Mat portrait = cv::imread(std::string(TESSIK_TESTDATA_DIR) + "/astronaut.png", cv::IMREAD_COLOR);
    if (!portrait.empty()) {
      cv::Mat scaled;
      cv::resize(portrait, scaled, cv::Size(600, 600), 0, 0, cv::INTER_AREA);
      scaled.copyTo(frame(cv::Rect(340, 60, 600, 600)));
    }
    device = opencl::Upload(*queue, image::CVImage(frame, PixelFormat_BGR));
  }
  bool ok() const { return plain && plain->runnable() && chain->runnable(); }

  std::shared_ptr<opencl::Context> context;
  std::shared_ptr<opencl::Allocator> allocator;
  std::unique_ptr<opencl::Queue> queue;
  std::shared_ptr<Detector> plain, chain;
  cv::Mat frame;
  std::shared_ptr<opencl::Image> device;
};

Setup& setup() {
  static Setup* s = new Setup;
  return *s;
}

void Detect(benchmark::State& state, bool with_chain) {
  Setup& s = setup();
  if (!s.ok()) return state.SkipWithError("models missing: run scripts/setup-models");
  Detector& d = with_chain ? *s.chain : *s.plain;
  std::vector<FaceDetection> faces;
  for (auto _ : state) {
    std::shared_ptr<opencl::Image> frame = s.device;
    if (!d.detect(faces, *s.queue, frame)) return state.SkipWithError("detect failed");
  }
  state.counters["faces"] = static_cast<double>(faces.size());
}

void InputStageDevice(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok()) return state.SkipWithError("models missing");
  const std::shared_ptr<image::Tensor> tensor = s.plain->input_tensor();
  for (auto _ : state) {
    auto image = opencl::Resize(*s.queue, s.device, tensor->width(), tensor->height());
    image = opencl::ColorConvert(*s.queue, image, PixelFormat_RGB);
    s.queue->Finish();
    opencl::ToFloat(*s.queue, image, 0.0f, 1.0f)->Read(*s.queue, *tensor);
  }
}

void InputStageHost(benchmark::State& state) {
  Setup& s = setup();
  cv::Mat small, rgb, floats;
  for (auto _ : state) {
    cv::resize(s.frame, small, cv::Size(128, 128), 0, 0, cv::INTER_NEAREST);
    cv::cvtColor(small, rgb, cv::COLOR_BGR2RGB);
    rgb.convertTo(floats, CV_32FC3, 1.0 / 255);
    benchmark::DoNotOptimize(floats.data);
  }
}

// The chain's own input stage: segmentation, mask resize, threshold, extreme
// points and the cut; and the segmentation alone.
void CropFilter(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok()) return state.SkipWithError("models missing");
  ai::facedetector::PersonSegmentCropFilter crop;
  for (auto _ : state) {
    std::shared_ptr<opencl::Image> frame = s.device;
    crop.filter(*s.queue, frame);
    s.queue->Finish();
  }
}

void Segment(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok()) return state.SkipWithError("models missing");
  PersonSegment segment;
  for (auto _ : state) {
    benchmark::DoNotOptimize(segment.segment(*s.queue, s.device).get());
    s.queue->Finish();
  }
}

// One step of the crop filter after the segmentation: the mask scaled to the
// frame (0), its threshold (1), the extreme points (2), the cut (3).
void Step(benchmark::State& state, int step) {
  Setup& s = setup();
  if (!s.ok()) return state.SkipWithError("models missing");
  PersonSegment segment;
  auto mask = segment.segment(*s.queue, s.device);
  auto scaled = opencl::ScaleDown8(*s.queue, mask, 1280, 720);
  auto person = opencl::Threshold(*s.queue, scaled, 105, true);
  for (auto _ : state) {
    if (step == 0) benchmark::DoNotOptimize(opencl::ScaleDown8(*s.queue, mask, 1280, 720).get());
    if (step == 1) benchmark::DoNotOptimize(opencl::Threshold(*s.queue, scaled, 105, true).get());
    if (step == 2) benchmark::DoNotOptimize(opencl::FindIdx(*s.queue, person).size());
    if (step == 3) benchmark::DoNotOptimize(opencl::Crop(*s.queue, s.device, 340, 940, 60, 660).get());
    s.queue->Finish();
  }
}

void Invoke(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok()) return state.SkipWithError("models missing");
  for (auto _ : state)
    if (!s.plain->invoke()) return state.SkipWithError("invoke failed");
}

void Decode(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok()) return state.SkipWithError("models missing");
  std::vector<FaceDetection> faces;
  std::shared_ptr<opencl::Image> frame = s.device;
  s.chain->detect(faces, *s.queue, frame);  // outputs of a frame with a face
  faces.reserve(16);
  for (auto _ : state) {
    faces.clear();
    s.chain->decode(faces);
    benchmark::DoNotOptimize(faces.data());
  }
  state.counters["faces"] = static_cast<double>(faces.size());
}

// Score and threshold of every row, nothing else: the least a decoder must do.
void PlainPass(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok()) return state.SkipWithError("models missing");
  const std::span<const float> scores = s.chain->output(1);
  const std::span<const float> regressors = s.chain->output(0);
  for (auto _ : state) {
    double kept = 0;
    for (size_t i = 0; i < scores.size(); ++i) {
      const double score = 1.0 / (1.0 + std::exp(-static_cast<double>(scores[i])));
      if (score >= 0.75) kept += regressors[i * 16];
    }
    benchmark::DoNotOptimize(kept);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("detect/default", Detect, false)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("detect/chain", Detect, true)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("input/device", InputStageDevice)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("input/opencv", InputStageHost)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("chain/crop_filter", CropFilter)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("chain/segment", Segment)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("chain/mask_scale", Step, 0)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("chain/threshold", Step, 1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("chain/find_idx", Step, 2)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("chain/crop", Step, 3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("invoke", Invoke)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("decode", Decode)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("decode/plain_pass", PlainPass)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-20s %10s %14s\n", "part", "ms", "of a frame");
  for (const char* name : {"detect/default", "detect/chain", "chain/crop_filter", "chain/segment", "chain/mask_scale",
                           "chain/threshold", "chain/find_idx", "chain/crop",
                           "input/device", "input/opencv", "invoke", "decode",
                           "decode/plain_pass"}) {
    const auto ns = reporter.real_ns(name);
    if (!ns) continue;
    std::printf("%-20s %10.3f %14.4f", name, *ns / 1e6, *ns / kFrameNs);
    if (std::string(name) == "detect/default")
      std::printf("  %s", *ns / kFrameNs < 0.1 ? "(target 0.1 met)" : "(above target 0.1)");
    if (std::string(name) == "detect/chain")
      std::printf("  %s", *ns / kFrameNs < 0.25 ? "(target 0.25 met)" : "(above target 0.25)");
    std::printf("\n");
  }
  auto ratio = [&](const char* a, const char* b) {
    const auto x = reporter.real_ns(a), y = reporter.real_ns(b);
    if (x && y && *y > 0) std::printf("%-20s %10.2fx %s\n", a, *x / *y, b);
  };
  ratio("input/device", "input/opencv");
  ratio("decode", "decode/plain_pass");
  benchmark::Shutdown();
  return 0;
}
