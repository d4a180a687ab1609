// One colour-card detection run on a generated frame: cold (a fresh detector,
// so the full candidate search) and warm (the code region of the last decode),
// with the time inside zbar and the rest reported apart, against
// cv::QRCodeDetector::detectAndDecode on the same frame. Target: a cold 1080p
// run within one 33 ms frame interval on one core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <opencv2/core/utility.hpp>
#include <opencv2/objdetect.hpp>

#include "ai/colorcorrection/color_card_detector.h"
#include "ai/colorcorrection/testing/card_generator.h"
#include "bench/ratio_reporter.h"

namespace {

using ai::colorcorrection::ColorCardDetection;
using ai::colorcorrection::ColorCardDetector;

// The card scales with the frame, so both sizes pose the same scene: at 1920 x 1080 its side is
// about 154 px and its centre (1056, 302.4), at 1280 x 720 about 103 px and (704, 201.6).
cv::Mat Frame(int width, int height) {
  cv::Mat frame = ai::colorcorrection::testing::grey_frame(width, height);
  ai::colorcorrection::testing::CardSpec spec;
  spec.centre = {width * 0.55, height * 0.28};
  spec.side = height / 7.0;
  spec.degrees = 8;
  ai::colorcorrection::testing::draw_card(frame, spec);
  return frame;
}

// Both arguments are nanosecond sums over the whole loop and must cover the same runs, or the rest
// comes out wrong. With 2 iterations, 30e6 ns in zbar and 40e6 in total give 15 ms and 5 ms.
void Report(benchmark::State& state, int64_t zbar_ns, int64_t total_ns) {
  const double n = static_cast<double>(state.iterations());
  state.counters["zbar_ms"] = zbar_ns / n / 1e6;
  state.counters["rest_ms"] = (total_ns - zbar_ns) / n / 1e6;
}

// Building the detector falls outside the inner timer but inside the benchmark's own, so zbar_ms
// and rest_ms add up to slightly less than the reported time.
void BM_Cold(benchmark::State& state) {
  const cv::Mat frame = Frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  int64_t zbar = 0, total = 0;
  for (auto _ : state) {
    ColorCardDetector detector(std::make_shared<platform::base::SimulatedClock>());
    std::optional<ColorCardDetection> result;
    const auto start = std::chrono::steady_clock::now();
    detector.detect(frame, result, nullptr);
    total += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    // Added whole, since this detector has made just one run.
    zbar += detector.zbar_ns();
    if (!result) state.SkipWithError("no card");
  }
  Report(state, zbar, total);
}

void BM_Warm(benchmark::State& state) {
  const cv::Mat frame = Frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  auto clock = std::make_shared<platform::base::SimulatedClock>();
  ColorCardDetector detector(clock);
  std::optional<ColorCardDetection> result;
  detector.detect(frame, result, nullptr);
  if (!result) state.SkipWithError("no card");
  // The counter keeps growing over the detector's life; taking this baseline off leaves the
  // untimed priming run out of the split.
  const int64_t zbar_before = detector.zbar_ns();
  int64_t total = 0;
  for (auto _ : state) {
    // Simulated time moves only here, and before the start is read, so the step stays out of
    // total.
    clock->Advance(std::chrono::milliseconds(150));
    const auto start = std::chrono::steady_clock::now();
    detector.detect(frame, result, nullptr);
    total += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    if (!result) state.SkipWithError("no card");
  }
  Report(state, detector.zbar_ns() - zbar_before, total);
}

// The grey conversion is done once ahead of the loop, so only detectAndDecode is timed, while
// detect() above is handed the colour frame.
void BM_OpenCvQr(benchmark::State& state) {
  const cv::Mat frame = Frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  cv::Mat grey;
  cv::cvtColor(frame, grey, cv::COLOR_RGB2GRAY);
  cv::QRCodeDetector detector;
  for (auto _ : state) {
    const std::string text = detector.detectAndDecode(grey);
    benchmark::DoNotOptimize(text);
  }
}

// Args and UseRealTime shape the reported name, as in BM_Cold/1920/1080/real_time. main looks
// results up by that text, so change both together.
BENCHMARK(BM_Cold)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Warm)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvQr)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // One core, as the node's worker has.
  cv::setNumThreads(1);
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\nagainst cv::QRCodeDetector::detectAndDecode on the same frame:\n");
  for (const char* size : {"1280/720", "1920/1080"}) {
    const auto qr = reporter.real_ns(std::string("BM_OpenCvQr/") + size + "/real_time");
    for (const char* kind : {"Cold", "Warm"}) {
      const auto ours = reporter.real_ns(std::string("BM_") + kind + "/" + size + "/real_time");
      // A benchmark left out by a filter has no result, and its line is skipped.
      if (ours && qr && *qr > 0) {
        std::printf("  %s %s: %.2f ms, %.2fx the OpenCV time\n", kind, size, *ours / 1e6, *ours / *qr);
      }
    }
    const auto cold = reporter.real_ns(std::string("BM_Cold/") + size + "/real_time");
    if (cold && std::string(size) == "1920/1080") {
      // This judges the mean time per iteration, and a NO still leaves the exit code at 0.
      std::printf("  cold 1080p within 33 ms: %s\n", *cold <= 33e6 ? "yes" : "NO");
    }
  }
  return 0;
}
