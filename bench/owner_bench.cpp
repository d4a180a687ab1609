// The pipeline owner's chain (camera -> auto-framing -> blur -> colour
// correction -> grading -> overlay -> animation -> virtual camera, every effect
// at its start values) against the main road alone (camera node -> virtual
// camera node), at 1080p on the OpenCL device, in the same run.
//
// Latency/<road>: one BGR camera frame into the camera node, up to its commit
//   in the shared frame memory; one frame at a time, so the time per
//   iteration is the camera-callback-to-commit latency.
// Stream/<road>: a second of 30 fps input per iteration; fps is what the road
//   sustains with its drop rules, frame_cpu_ms the process's CPU time per
//   committed frame.
// Printed at the end: the chain's latency and CPU time per frame as ratios to
// the main road's, and the chain's sustained fps.
// Target: 30 fps sustained on 2 cores (taskset -c 0,1); the latency ratio is
// printed for the record.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <opencv2/core.hpp>

#include "backend/pipeline.h"
#include "backend/testing/pipeline_parts.h"
#include "bench/ratio_reporter.h"
#include "bus/event.h"
#include "image/image.h"
#include "image/pixel_format.h"
#include "opencl/allocator.h"
#include "opencl/context.h"
#include "pipeline/camera_node.h"
#include "pipeline/virtual_camera_node.h"
#include "platform/capture/synthetic/synthetic_camera.h"

namespace {

using backend::testing::PipelineParts;

constexpr int kWidth = 1920, kHeight = 1080;

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

std::string mapping_name(const char* what) {
  return std::string("TessikFMOBench-owner-") + what + "-" + std::to_string(getpid());
}

std::shared_ptr<image::Image> camera_frame() {
  cv::Mat bgr = platform::capture::synthetic::RenderTestPicture(7, kWidth, kHeight);
  return image::MakeCVImage(std::move(bgr), PixelFormat_BGR);
}

std::shared_ptr<opencl::Context> shared_context() {
  static std::shared_ptr<opencl::Context> context = std::make_shared<opencl::Context>();
  return context;
}

// Counts commits into the shared frame memory.
struct Commits {
  void add() {
    std::lock_guard lock(mutex);
    ++count;
    changed.notify_all();
  }
  bool wait_for(uint64_t n, std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return count >= n; });
  }
  uint64_t value() {
    std::lock_guard lock(mutex);
    return count;
  }
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t count = 0;
};

// Either road: the camera node to feed, commits counted at the output.
class Road {
 public:
  virtual ~Road() = default;
  virtual CameraNode& camera() = 0;
  Commits commits;
};

class MainRoad final : public Road {
 public:
  MainRoad() {
    auto context = shared_context();
    auto allocator =
        std::make_shared<opencl::LookupAllocator>(std::make_shared<opencl::BasicAllocator>(context));
    camera_ = std::make_shared<CameraNode>(context, allocator);
    output_ = std::make_shared<VirtualCameraNode>(context, allocator, mapping_name("main"));
    output_->set_on_output([this] { commits.add(); });
    camera_->next = output_;
    output_->BufferNode::start();
  }
  ~MainRoad() override {
    output_.reset();
    camera_.reset();
  }
  CameraNode& camera() override { return *camera_; }

 private:
  std::shared_ptr<CameraNode> camera_;
  std::shared_ptr<VirtualCameraNode> output_;
};

class OwnerChain final : public Road {
 public:
  OwnerChain() {
    backend::PipelineOptions options;
    options.mapping_name = mapping_name("chain");
    options.context = shared_context();
    pipeline_ = std::make_unique<backend::Pipeline>(Event::Endpoint::create("bench-backend"), options);
    // The owner's own callback still runs; the count rides along with it.
    backend::Pipeline* p = pipeline_.get();
    PipelineParts::virtual_camera(*p)->set_on_output([this, p] {
      PipelineParts::on_virtual_camera_output(*p);
      commits.add();
    });
    pipeline_->start();
  }
  CameraNode& camera() override { return *PipelineParts::camera(*pipeline_); }

 private:
  std::unique_ptr<backend::Pipeline> pipeline_;
};

std::unique_ptr<Road> make_road(int64_t which) {
  if (which == 0) return std::make_unique<MainRoad>();
  return std::make_unique<OwnerChain>();
}

// Kernels built, buffer caches filled. The blur node's ordered hand-over lets
// its very first packet go, so a frame may have to be handed over again.
void warm_up(Road& road, const std::shared_ptr<image::Image>& frame) {
  for (uint64_t i = 0; i < 3;) {
    road.camera().on_frame(frame);
    if (road.commits.wait_for(i + 1, std::chrono::seconds(10))) ++i;
  }
}

void BM_Latency(benchmark::State& state) {
  auto road = make_road(state.range(0));
  auto frame = camera_frame();
  warm_up(*road, frame);
  uint64_t done = road->commits.value();
  const double cpu0 = process_cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    road->camera().on_frame(frame);
    // A frame the drop rules let go is handed over again.
    while (!road->commits.wait_for(done + 1, std::chrono::seconds(2))) road->camera().on_frame(frame);
    done = road->commits.value();
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double n = static_cast<double>(state.iterations());
  state.counters["latency_ms"] = 1000.0 * wall / n;
  state.counters["frame_cpu_ms"] = 1000.0 * (process_cpu_seconds() - cpu0) / n;
}

void BM_Stream(benchmark::State& state) {
  auto road = make_road(state.range(0));
  auto frame = camera_frame();
  warm_up(*road, frame);
  double wall = 0, cpu = 0;
  uint64_t frames = 0, committed = 0;
  for (auto _ : state) {
    const uint64_t before = road->commits.value();
    const double cpu0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 30; ++i) {
      road->camera().on_frame(frame);
      std::this_thread::sleep_until(t0 + std::chrono::microseconds(33333 * (i + 1)));
    }
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += process_cpu_seconds() - cpu0;
    frames += 30;
    committed += road->commits.value() - before;
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last frames drain
    state.ResumeTiming();
  }
  state.counters["fps"] = committed / wall;
  state.counters["dropped"] = static_cast<double>(frames - committed) / state.iterations();
  state.counters["frame_cpu_ms"] = 1000.0 * cpu / static_cast<double>(committed ? committed : 1);
}

BENCHMARK(BM_Latency)->Name("Latency/main_road")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Latency)->Name("Latency/owner_chain")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stream)->Name("Stream/main_road")->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stream)->Name("Stream/owner_chain")->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  shared_context();  // the program is built before anything is timed
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names as the table prints them.
  const char* kMainLatency = "Latency/main_road/0/real_time";
  const char* kChainLatency = "Latency/owner_chain/1/real_time";
  const char* kMainStream = "Stream/main_road/0/iterations:3/real_time";
  const char* kChainStream = "Stream/owner_chain/1/iterations:3/real_time";
  if (reporter.runs().empty()) return 0;
  auto ratio = [&](const char* chain, const char* main, const char* counter) {
    auto a = reporter.counter(chain, counter), b = reporter.counter(main, counter);
    return a && b && *b > 0 ? *a / *b : 0.0;
  };
  std::printf("owner chain / main road at 1080p: latency x%.2f, CPU per frame x%.2f (streamed x%.2f)\n",
              ratio(kChainLatency, kMainLatency, "latency_ms"), ratio(kChainLatency, kMainLatency, "frame_cpu_ms"),
              ratio(kChainStream, kMainStream, "frame_cpu_ms"));
  if (auto fps = reporter.counter(kChainStream, "fps")) {
    std::printf("owner chain sustains %.1f fps of 30 (target 30 on 2 cores)\n", *fps);
  }
  return 0;
}
