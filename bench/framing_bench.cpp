// The framing work that runs inline on the camera thread: one
// FramingController::step per frame with 1, 4 and 16 faces, and the tracker's
// pairing (FaceTracker::match) at 4 x 4 and 16 x 16, each in microseconds and
// as a fraction of a 33.3 ms frame interval, beside a plain loop that forms
// only the union box and the crop window of the same faces. Target: a step
// with 4 faces under 10 us.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ai/facedetector/face_tracker.h"
#include "ai/facedetector/framing_controller.h"
#include "ai/facedetector/testing/scripted_model.h"
#include "bench/ratio_reporter.h"
#include "image/pixel_format.h"
#include "opencl/allocator.h"
#include "opencl/context.h"
#include "opencl/queue.h"
#include "opencl/transfer.h"

namespace {

constexpr double kFrameIntervalUs = 1e6 / 30;
const FramingController::Frame kFrame{0, 0, 1280, 720};

// 64 frames of `count` faces spread over the picture, each jittered a little
// from frame to frame as a detector's boxes are.
std::vector<std::vector<FaceBox>> Faces(int count) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> jitter(-0.004, 0.004);
  std::vector<std::vector<FaceBox>> frames(64);
  for (auto& faces : frames) {
    for (int i = 0; i < count; ++i) {
      const double cx = 0.15 + 0.7 * ((i * 37) % 16) / 15.0 + jitter(random);
      const double cy = 0.3 + 0.4 * ((i * 11) % 16) / 15.0 + jitter(random);
      faces.push_back({cx - 0.04, cy - 0.07, cx + 0.04, cy + 0.07});
    }
  }
  return frames;
}

void BM_Step(benchmark::State& state) {
  const auto frames = Faces(static_cast<int>(state.range(0)));
  FramingController framing;
  framing.set_scale(0.6f);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(framing.step(frames[i++ % frames.size()], kFrame));
  }
}

// Only the union of the faces and the crop window around its square.
void BM_UnionAndWindow(benchmark::State& state) {
  const auto frames = Faces(static_cast<int>(state.range(0)));
  const double W = kFrame.width, H = kFrame.height, scale = 0.6;
  size_t i = 0;
  for (auto _ : state) {
    const auto& faces = frames[i++ % frames.size()];
    FaceBox u = faces.front();
    for (const FaceBox& b : faces) {
      u.x1 = std::min(u.x1, b.x1), u.y1 = std::min(u.y1, b.y1);
      u.x2 = std::max(u.x2, b.x2), u.y2 = std::max(u.y2, b.y2);
    }
    const double cx = (u.x1 + u.x2) / 2, cy = (u.y1 + u.y2) / 2;
    const double half = std::max((u.x2 - u.x1) * W, (u.y2 - u.y1) * H) / 2;
    const double side = std::max(2 * half / W, 2 * half / H);
    const double h = std::max(scale * side / 0.3, 1.5 * side) / 2;
    FramingController::Rect rect{std::clamp(cx - h, 0.0, 1.0) * W, std::clamp(cy - h, 0.0, 1.0) * H,
                                 std::clamp(cx + h, 0.0, 1.0) * W, std::clamp(cy + h, 0.0, 1.0) * H};
    benchmark::DoNotOptimize(rect);
  }
}

// A tracker holding `n` tracks, seeded through one scripted detection.
struct TrackerRig {
  std::shared_ptr<opencl::Context> context = std::make_shared<opencl::Context>();
  std::shared_ptr<opencl::LookupAllocator> allocator =
      std::make_shared<opencl::LookupAllocator>(std::make_shared<opencl::BasicAllocator>(context));
  opencl::Queue queue{context, allocator};
  std::shared_ptr<ai::facedetector::testing::ScriptedDetector> detector =
      std::make_shared<ai::facedetector::testing::ScriptedDetector>();
  std::shared_ptr<platform::base::SimulatedClock> clock = std::make_shared<platform::base::SimulatedClock>();
  FaceTracker tracker{detector, clock};

  void seed(const std::vector<FaceBox>& boxes) {
    tracker.clear();
    detector->detections.clear();
    for (const FaceBox& b : boxes) {
      FaceDetection d;
      d.score = 0.9;
      d.box = b;
      detector->detections.push_back(d);
    }
    auto host = std::make_shared<image::Heap>(PixelFormat_RGB, 128u, 128u, int64_t{0});
    std::fill_n(host->data(), host->stride() * 128, uint8_t{90});
    tracker.update(queue, opencl::Upload(queue, host));
  }
};

TrackerRig& Rig() {
  static TrackerRig* rig = new TrackerRig;
  return *rig;
}

void BM_Match(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto frames = Faces(n);
  TrackerRig& rig = Rig();
  rig.seed(frames[0]);
  std::vector<std::vector<FaceDetection>> fresh(frames.size());
  for (size_t f = 0; f < frames.size(); ++f) {
    // The same faces, found in another order.
    for (int i = n - 1; i >= 0; --i) fresh[f].push_back(FaceDetection{0.9, frames[f][static_cast<size_t>(i)], {}});
  }
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(rig.tracker.match(fresh[i++ % fresh.size()]));
}

}  // namespace

BENCHMARK(BM_Step)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_UnionAndWindow)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_Match)->Arg(4)->Arg(16);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-22s %10s %14s %22s\n", "hot path", "us", "of a frame", "vs union and window");
  auto row = [&](const std::string& name, const std::string& reference, const char* note) {
    const double ns = reporter.real_ns(name).value_or(0.0);
    if (ns <= 0.0) return;
    const double reference_ns = reporter.real_ns(reference).value_or(0.0);
    std::printf("%-22s %10.3f %14.6f", name.c_str(), ns / 1e3, ns / 1e3 / kFrameIntervalUs);
    if (reference_ns > 0.0) std::printf(" %21.1fx", ns / reference_ns);
    else std::printf(" %22s", "");
    std::printf("  %s\n", note);
  };
  row("BM_Step/1", "BM_UnionAndWindow/1", "");
  const auto four = reporter.real_ns("BM_Step/4");
  row("BM_Step/4", "BM_UnionAndWindow/4", four && *four < 10e3 ? "(target met: < 10 us)" : "(above target 10 us)");
  row("BM_Step/16", "BM_UnionAndWindow/16", "");
  row("BM_Match/4", "BM_UnionAndWindow/4", "");
  row("BM_Match/16", "BM_UnionAndWindow/16", "");
  benchmark::Shutdown();
  return 0;
}
