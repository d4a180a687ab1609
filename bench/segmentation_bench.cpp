// Person segmentation on the OpenCL device the settings choose (pocl here):
//  - Segment/720p: PersonSegment::segment on a 1280 x 720 RGB frame (resize
//    and conversion on the device, download, model, mask, padding, upload),
//    against Invoke: the model's run alone, on its own interpreter, in the
//    same run. Target: segment() within 2x of the invoke.
//  - CropKernels/720p: Threshold + FindIdx + Crop at 1280 x 720 (a one-byte
//    mask, an RGB frame), against the OpenCV equivalent: cv::threshold, a
//    host scan for the extreme points and a Mat copy of the rectangle.
//    Target: within 2x of OpenCV.
// The model comes from models/ under the source tree (scripts/setup-models).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ai/segmentation/person_segment.h"
#include "bench/ratio_reporter.h"
#include "image/image.h"
#include "image/pixel_format.h"
#include "opencl/allocator.h"
#include "opencl/context.h"
#include "opencl/crop.h"
#include "opencl/find_idx.h"
#include "opencl/queue.h"
#include "opencl/threshold.h"
#include "opencl/transfer.h"
#include "platform/base/testing/tree_path.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

struct Gpu {
  Gpu()
      : context(std::make_shared<opencl::Context>()),
        allocator(std::make_shared<opencl::LookupAllocator>(std::make_shared<opencl::BasicAllocator>(context))),
        queue(context, allocator) {}
  std::shared_ptr<opencl::Context> context;
  std::shared_ptr<opencl::LookupAllocator> allocator;
  opencl::Queue queue;
};

Gpu& TheGpu() {
  static Gpu gpu;
  return gpu;
}

// The astronaut portrait on a plain wall, RGB.
cv::Mat Frame() {
  cv::Mat frame(kHeight, kWidth, CV_8UC3, cv::Scalar(190, 180, 170));
  const cv::Mat astronaut = cv::imread(std::string(TESSIK_TESTDATA_DIR) + "/astronaut.png", cv::IMREAD_COLOR);
  if (!astronaut.empty()) {
    cv::Mat big, rgb;
    cv::resize(astronaut, big, {512, 512});
    cv::cvtColor(big, rgb, cv::COLOR_BGR2RGB);
    rgb.copyTo(frame(cv::Rect(384, 208, 512, 512)));
  }
  return frame;
}

// A person-shaped mask, high on the background as the segmenter makes it.
cv::Mat Mask() {
  cv::Mat mask(kHeight, kWidth, CV_8UC1, cv::Scalar(240));
  cv::ellipse(mask, {640, 260}, {110, 140}, 0, 0, 360, cv::Scalar(10), cv::FILLED);
  cv::ellipse(mask, {640, 720}, {330, 320}, 0, 0, 360, cv::Scalar(10), cv::FILLED);
  return mask;
}

void Segment(benchmark::State& state) {
  PersonSegment segmenter;
  if (!segmenter.ready()) {
    state.SkipWithError("no usable model: run scripts/setup-models");
    return;
  }
  Gpu& gpu = TheGpu();
  auto frame = opencl::Upload(gpu.queue, image::CVImage(Frame(), PixelFormat_RGB));
  for (auto _ : state) {
    auto mask = segmenter.segment(gpu.queue, frame);  // blocks on its upload
    benchmark::DoNotOptimize(mask);
  }
}

void Invoke(benchmark::State& state) {
  TF::CustomResolver resolver;
  TF::TensorFlow model(TF::load_model(PersonSegment::kModelName), resolver);
  if (!model.allocated()) {
    state.SkipWithError("no usable model: run scripts/setup-models");
    return;
  }
  auto* input = model.interpreter()->input_tensor(0);
  float* data = input->data_as<float>();
  for (size_t i = 0; i < input->bytes / sizeof(float); ++i) data[i] = static_cast<float>(i % 251) / 250.0f;
  for (auto _ : state) {
    if (!model.invoke()) {
      state.SkipWithError("invoke failed");
      return;
    }
  }
}

void CropKernels(benchmark::State& state) {
  Gpu& gpu = TheGpu();
  auto mask = opencl::Upload(gpu.queue, image::CVImage(Mask(), PixelFormat_Mono));
  auto frame = opencl::Upload(gpu.queue, image::CVImage(Frame(), PixelFormat_RGB));
  for (auto _ : state) {
    auto person = opencl::Threshold(gpu.queue, mask, 105, true);
    const std::vector<cv::Point> p = opencl::FindIdx(gpu.queue, person);  // blocks
    const uint32_t right = static_cast<uint32_t>(std::max(p[3].x + 1, p[2].x + 1));
    const uint32_t bottom = static_cast<uint32_t>(p[1].y + 1);
    auto crop = opencl::Crop(gpu.queue, frame, static_cast<uint32_t>(p[2].x), right,
                             static_cast<uint32_t>(p[0].y), bottom);
    gpu.queue.Finish();
    benchmark::DoNotOptimize(crop);
  }
}

// The same on the host: the first foreground column of every row and the
// first foreground row of every column, found in one pass over the rows.
std::vector<cv::Point> HostExtremePoints(const cv::Mat& binary) {
  std::vector<int16_t> index(static_cast<size_t>(binary.cols + binary.rows), -1);
  int16_t* columns = index.data();
  int16_t* rows = index.data() + binary.cols;
  for (int y = 0; y < binary.rows; ++y) {
    const uint8_t* row = binary.ptr<uint8_t>(y);
    const uint8_t* first = std::find_if(row, row + binary.cols, [](uint8_t v) { return v > 0; });
    if (first == row + binary.cols) continue;
    rows[y] = static_cast<int16_t>(first - row);
    for (int x = static_cast<int>(first - row); x < binary.cols; ++x)
      if (columns[x] < 0 && row[x] > 0) columns[x] = static_cast<int16_t>(y);
  }
  return opencl::ExtremePoints(index.data(), static_cast<uint32_t>(binary.cols), static_cast<uint32_t>(binary.rows));
}

void CropOpenCv(benchmark::State& state) {
  const cv::Mat mask = Mask();
  const cv::Mat frame = Frame();
  cv::Mat person;
  for (auto _ : state) {
    cv::threshold(mask, person, 105, 255, cv::THRESH_BINARY_INV);
    const std::vector<cv::Point> p = HostExtremePoints(person);
    const int right = std::max(p[3].x + 1, p[2].x + 1);
    const cv::Mat crop = frame(cv::Range(p[0].y, p[1].y + 1), cv::Range(p[2].x, right)).clone();
    benchmark::DoNotOptimize(crop.data);
  }
}

std::optional<double> RealNs(const bench::RatioReporter& reporter, const std::string& name) {
  for (const auto& [key, runs] : reporter.runs())
    if (key == name || key.rfind(name + "/", 0) == 0) return bench::Median(runs.real_ns);
  return std::nullopt;
}

void Verdict(const char* what, const std::optional<double>& ns, const std::optional<double>& ref, double target) {
  if (!ns || !ref) {
    std::printf("%-34s (not measured)\n", what);
    return;
  }
  const double ratio = *ns / *ref;
  std::printf("%-34s %9.3f ms vs %9.3f ms: %5.2fx %s\n", what, *ns / 1e6, *ref / 1e6, ratio,
              ratio <= target ? "(target met)" : "(above target)");
}

}  // namespace

int main(int argc, char** argv) {
  // PersonSegment looks for its model in the current directory, then models/.
  std::filesystem::current_path(TESSIK_SOURCE_DIR);
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("Segment/720p", Segment)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("Invoke", Invoke)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("CropKernels/720p", CropKernels)->Unit(benchmark::kMicrosecond)->UseRealTime();
  benchmark::RegisterBenchmark("CropOpenCV/720p", CropOpenCv)->Unit(benchmark::kMicrosecond)->UseRealTime();
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  Verdict("segment() vs invoke alone (<= 2x)", RealNs(reporter, "Segment/720p"), RealNs(reporter, "Invoke"), 2.0);
  Verdict("crop kernels vs OpenCV (<= 2x)", RealNs(reporter, "CropKernels/720p"), RealNs(reporter, "CropOpenCV/720p"),
          2.0);
  benchmark::Shutdown();
  return 0;
}
