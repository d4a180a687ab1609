// The main road of a frame against a plain CPU baseline of the same work.
//
// MainRoad/H: one BGR camera frame (what the MJPG decoder hands over) into the
//   camera node, up to its commit in the shared frame memory; one frame at a
//   time, so the time per iteration is the camera-callback-to-commit latency.
// MainRoadStream/H: frames handed over back to back for a second's worth of
//   30 fps input; fps is what the road sustains with its drop rules.
// CpuBaseline/H: the same work on the CPU without any upload: BGR -> RGB,
//   RGB -> YUV 4:2:0 with OpenCV and the copy into a slot.
// Counters: fps, latency_ms (per frame), cpu_ms_per_frame (the whole process,
// every thread), and for MainRoad latency_per_interval (latency over the 33 ms
// frame interval) and cpu_x_baseline (CPU time against the baseline's).
// Target: 1080p30 sustained (MainRoadStream fps 30, nothing dropped) with
// latency_per_interval below 1 on 2 cores.
// ChainRoad/H and ChainRoadStream/H: the same with the background-blur +
// sharpen + grading chain between the camera node and the virtual camera (a
// four-worker node, as the blur stage has; the person mask is a fixed soft
// ellipse uploaded with every frame, standing in for the segmentation's).
// Target: 1080p30 sustained with latency_per_interval below 1 on 4 cores.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "image/image.h"
#include "image/pixel_format.h"
#include "opencl/allocator.h"
#include "opencl/blend.h"
#include "opencl/context.h"
#include "opencl/grading.h"
#include "opencl/kawase.h"
#include "opencl/morphology.h"
#include "opencl/sharpen.h"
#include "opencl/sparse_blur.h"
#include "opencl/transfer.h"
#include "pipeline/camera_node.h"
#include "pipeline/vcam/server.h"
#include "pipeline/virtual_camera_node.h"
#include "platform/capture/synthetic/synthetic_camera.h"

namespace {

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

std::string mapping_name(const char* what) {
  return std::string("TessikFMOBench-") + what + "-" + std::to_string(getpid());
}

int width_for(int height) { return height * 16 / 9; }

std::shared_ptr<image::Image> camera_frame(int height) {
  cv::Mat bgr = platform::capture::synthetic::RenderTestPicture(7, width_for(height), height);
  return image::MakeCVImage(std::move(bgr), PixelFormat_BGR);
}

std::shared_ptr<opencl::Context> shared_context() {
  static std::shared_ptr<opencl::Context> context = std::make_shared<opencl::Context>();
  return context;
}

// The blur + sharpen + grading chain on each frame (kernels_bench times the
// same chain on its own).
class ChainNode : public BufferNode, public BufferNodeOut {
 public:
  ChainNode(std::shared_ptr<opencl::Context> context, std::shared_ptr<opencl::Allocator> allocator, int height)
      : BufferNode(std::move(context), std::move(allocator), 4, "bench-chain") {
    const int width = width_for(height);
    cv::Mat m(height, width, CV_8UC1, cv::Scalar(0));
    cv::ellipse(m, {width / 2, height}, {width / 4, height * 3 / 4}, 0, 0, 360, cv::Scalar(255), -1);
    cv::GaussianBlur(m, m, {31, 31}, 0);
    mask_ = image::MakeCVImage(std::move(m), PixelFormat_Mono);
  }
  ~ChainNode() override { stop_workers(); }

  void process(const Ticket& ticket, opencl::Queue& q, std::shared_ptr<pipeline::Packet> packet) override {
    auto person = opencl::Upload(q, mask_);
    auto mask = opencl::Blur16(q, person, 24.0f, person, 150);
    mask = opencl::Blur16(q, mask, 16.0f, mask, 150);
    mask = opencl::Erosion(q, opencl::Dilation(q, mask, 3), 3);
    auto sharp = opencl::AdaptiveSharpenWithMask(q, packet->image, mask, 1.0f);
    auto background = packet->image;
    for (int i = 1; i < 3; ++i) background = opencl::KawaseBlur(q, background, i, 0.83f);
    auto frame = opencl::AlphaBlending(q, sharp, background, mask);
    packet->stamp("chain", opencl::ColorGrading(q, frame, 0.05f, 0.02f, 0.1f, 0.1f));
    emit(ticket, q, std::move(packet));
  }

 private:
  std::shared_ptr<image::Image> mask_;
};

// Camera node -> (chain ->) virtual camera node, counting commits.
struct Road {
  explicit Road(const char* name, int chain_height = 0) {
    auto context = shared_context();
    auto allocator = std::make_shared<opencl::LookupAllocator>(
        std::make_shared<opencl::BasicAllocator>(context));
    camera = std::make_shared<CameraNode>(context, allocator);
    output = std::make_shared<VirtualCameraNode>(context, allocator, mapping_name(name));
    output->set_on_output([this] {
      std::lock_guard lock(mutex);
      ++commits;
      committed.notify_all();
    });
    if (chain_height > 0) {
      chain = std::make_shared<ChainNode>(context, allocator, chain_height);
      chain->next = output;
      camera->next = chain;
      chain->start();
    } else {
      camera->next = output;
    }
    output->BufferNode::start();
  }
  ~Road() {
    camera.reset();
    chain.reset();
    output.reset();
  }
  void wait_commits(uint64_t n) {
    std::unique_lock lock(mutex);
    committed.wait(lock, [&] { return commits >= n; });
  }
  // False when the commit has not come within the time (a dropped frame).
  bool wait_commits_for(uint64_t n, std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    return committed.wait_for(lock, limit, [&] { return commits >= n; });
  }
  uint64_t commit_count() {
    std::lock_guard lock(mutex);
    return commits;
  }

  std::shared_ptr<CameraNode> camera;
  std::shared_ptr<ChainNode> chain;
  std::shared_ptr<VirtualCameraNode> output;
  std::mutex mutex;
  std::condition_variable committed;
  uint64_t commits = 0;
};

double baseline_cpu_ms(int height);

void BM_MainRoad(benchmark::State& state) {
  const int height = static_cast<int>(state.range(0));
  Road road("latency", state.range(1) ? height : 0);
  auto frame = camera_frame(height);
  // Warm-up: kernels, buffer caches. A buffered node's ordered hand-over lets
  // its very first packet go, so a frame may have to be handed over again.
  for (int i = 0; i < 3;) {
    road.camera->on_frame(frame);
    if (road.wait_commits_for(i + 1, std::chrono::seconds(10))) ++i;
  }
  uint64_t done = road.commit_count();
  const double cpu0 = process_cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    road.camera->on_frame(frame);
    road.wait_commits(++done);
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = process_cpu_seconds() - cpu0;
  const double n = static_cast<double>(state.iterations());
  state.counters["fps"] = n / wall;
  state.counters["latency_ms"] = 1000.0 * wall / n;
  state.counters["cpu_ms_per_frame"] = 1000.0 * cpu / n;
  // Below 1: the frame is in the shared memory before the next one arrives.
  state.counters["latency_per_interval"] = (1000.0 * wall / n) / 33.333;
  state.counters["cpu_x_baseline"] = (1000.0 * cpu / n) / baseline_cpu_ms(height);
}

void BM_MainRoadStream(benchmark::State& state) {
  const int height = static_cast<int>(state.range(0));
  Road road("stream", state.range(1) ? height : 0);
  auto frame = camera_frame(height);
  do road.camera->on_frame(frame);
  while (!road.wait_commits_for(1, std::chrono::seconds(10)));
  double wall = 0, cpu = 0;
  uint64_t frames = 0, commits = 0;
  for (auto _ : state) {
    const uint64_t before = road.commit_count();
    const double cpu0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    // A second of 30 fps input, each frame handed over on the camera's schedule
    // or as soon as the camera thread is free again.
    for (int i = 0; i < 30; ++i) {
      road.camera->on_frame(frame);
      std::this_thread::sleep_until(t0 + std::chrono::microseconds(33333 * (i + 1)));
    }
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += process_cpu_seconds() - cpu0;
    frames += 30;
    commits += road.commit_count() - before;
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last frame drains
    state.ResumeTiming();
  }
  state.counters["fps"] = commits / wall;
  state.counters["dropped"] = static_cast<double>(frames - commits) / state.iterations();
  state.counters["cpu_ms_per_frame"] = 1000.0 * cpu / static_cast<double>(commits ? commits : 1);
}

// The baseline's work on one frame: BGR -> RGB -> YUV 4:2:0 on the CPU and
// the copy into the next slot.
struct Baseline {
  explicit Baseline(int height)
      : width(width_for(height)), height(height), frame(camera_frame(height)),
        server(mapping_name("baseline")) {}
  void run_once() {
    cv::cvtColor(image::ToMat(frame), rgb, cv::COLOR_BGR2RGB);
    cv::cvtColor(rgb, i420, cv::COLOR_RGB2YUV_I420);
    vcam::BufferView slot = server.GetBuffer(vcam::kFormatNV12, width, height);
    const size_t luma = static_cast<size_t>(width) * height;
    std::memcpy(slot.data, i420.data, luma);
    const uint8_t* u = i420.data + luma;
    const uint8_t* v = u + luma / 4;
    uint8_t* uv = slot.data + luma;
    for (size_t k = 0; k < luma / 4; ++k) {
      uv[2 * k] = u[k];
      uv[2 * k + 1] = v[k];
    }
    server.Commit();
  }

  int width, height;
  std::shared_ptr<image::Image> frame;
  dshow::Server server;
  cv::Mat rgb, i420;
};

// CPU milliseconds per frame of the baseline, measured once per size so the
// road's figures can be given as a ratio to it.
double baseline_cpu_ms(int height) {
  static std::map<int, double> measured;
  auto it = measured.find(height);
  if (it != measured.end()) return it->second;
  Baseline b(height);
  b.run_once();
  const int n = 20;
  const double cpu0 = process_cpu_seconds();
  for (int i = 0; i < n; ++i) b.run_once();
  return measured[height] = 1000.0 * (process_cpu_seconds() - cpu0) / n;
}

void BM_CpuBaseline(benchmark::State& state) {
  Baseline b(static_cast<int>(state.range(0)));
  const double cpu0 = process_cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    b.run_once();
    benchmark::ClobberMemory();
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = process_cpu_seconds() - cpu0;
  const double n = static_cast<double>(state.iterations());
  state.counters["fps"] = n / wall;
  state.counters["latency_ms"] = 1000.0 * wall / n;
  state.counters["cpu_ms_per_frame"] = 1000.0 * cpu / n;
}

// Second argument 1: with the chain between camera and output.
BENCHMARK(BM_MainRoad)->Args({1080, 0})->Args({2160, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MainRoadStream)->Args({1080, 0})->Args({2160, 0})->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MainRoad)->Name("ChainRoad")->Args({1080, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MainRoadStream)->Name("ChainRoadStream")->Args({1080, 1})->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpuBaseline)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
