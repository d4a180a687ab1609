// Upload + RGB->NV12 + download of one frame at 1080p and 2160p, and the core
// kernels (ColorConvert, RGB->NV12, Resize) on the OpenCL device against the
// OpenCV CPU function doing the same job, measured in the same run and printed
// as time ratios (target: within 1.5x, most at or below 1x). Each kernel is timed two ways:
// "single" is one launch and a finish per frame (launch cost and wake-up of the
// device threads included); "pipelined" is a batch of back-to-back launches with
// one finish at the end, per launch, which is how the pipeline drives the queue
// (it enqueues and flushes, and only a later blocking read waits). A third line
// compares the CPU time of the whole process (device threads included) per
// frame, which a machine busy with other work disturbs far less than wall time.
// Last, alternating rounds of device and OpenCV give the same ratios with both
// sides measured under the same load.
// Each device kernel runs in both launch shapes (one work item per pixel, as for
// GPUs, and one per row run, as for CPU devices; opencl/queue.h), and each figure
// is also given as bytes per second against a memcpy of the same frame on the
// same CPUs (the memory-bandwidth floor: a kernel's frames read and written, each
// once, over the copy's bytes per second).
// Like-for-like: the device's worker threads are the CPUs this process may run
// on (opencl/context.cpp caps pocl to them, OpenCV uses them), so a run under
// `taskset -c 0,1` compares both on the same two cores.
#include <benchmark/benchmark.h>


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/ratio_reporter.h"
#include "image/image.h"
#include "opencl/allocator.h"
#include "opencl/context.h"
#include "opencl/queue.h"
#include "opencl/resize.h"
#include "opencl/transfer.h"
#include "opencl/yuv.h"
#include "platform/base/processors.h"

namespace {

struct Gpu {
  Gpu()
      : context(std::make_shared<opencl::Context>()),
        allocator(std::make_shared<opencl::LookupAllocator>(
            std::make_shared<opencl::BasicAllocator>(context))),
        queue(context, allocator) {}
  std::shared_ptr<opencl::Context> context;
  std::shared_ptr<opencl::LookupAllocator> allocator;
  opencl::Queue queue;
};

Gpu& gpu() {
  static Gpu* g = new Gpu;
  return *g;
}

cv::Mat Frame(int width, int height) {
  cv::Mat m(height, width, CV_8UC3);
  cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(256));
  return m;
}

std::shared_ptr<opencl::Image> DeviceFrame(const cv::Mat& m, uint32_t format) {
  return opencl::Upload(gpu().queue, image::CVImage(m, format));
}

// Launches per batch in the pipelined figures.
constexpr int kBatch = 8;

// Times `launch` both ways: one launch and a finish per iteration (range 0 = 0),
// or kBatch launches and one finish (range 0 = 1; the printed figure is per
// launch). One untimed round first, so that the device's one-off work (the
// kernel's compilation for its work-group size, the first allocation of the
// output blocks a round keeps in flight) is never timed.
template <typename F>
void TimeLaunches(benchmark::State& state, F launch) {
  auto& q = gpu().queue;
  q.set_shape(state.range(1) == 0 ? opencl::LaunchShape::kPixels : opencl::LaunchShape::kRows);
  const int per_iteration = state.range(0) == 0 ? 1 : kBatch;
  for (int i = 0; i < per_iteration; ++i) launch();
  q.Finish();
  for (auto _ : state) {
    for (int i = 0; i < per_iteration; ++i) launch();
    q.Finish();
  }
  state.SetItemsProcessed(state.iterations() * per_iteration);
}

// The virtual camera's road out: RGB frame in, NV12 into a frame slot.
void BM_UploadNV12Download(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const cv::Mat frame = Frame(w, h);
  image::CVImage host(frame, PixelFormat_RGB);
  std::vector<uint8_t> slot(static_cast<size_t>(w) * h * 3 / 2);
  image::NV12 nv12(slot.data(), w, h);
  auto& q = gpu().queue;
  auto pass = [&] {
    auto device = opencl::Upload(q, host);
    auto planes = opencl::ColorConvertRGBToYUV420(q, device);
    auto y = planes->plane(PixelFormat_Mono);
    auto uv = planes->plane(PixelFormat_UV);
    y->buffer().Read(q, nv12.plane(PixelFormat_Y)->data(), 0, y->size());
    uv->buffer().Read(q, nv12.plane(PixelFormat_UV)->data(), 0, uv->size());
  };
  pass();  // untimed: first allocations of the buckets, the kernel's compilation
  for (auto _ : state) pass();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(w) * h * 3);
}
BENCHMARK(BM_UploadNV12Download)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GpuColorConvert(benchmark::State& state) {
  auto src = DeviceFrame(Frame(1920, 1080), PixelFormat_BGR);
  TimeLaunches(state, [&] { opencl::ColorConvert(gpu().queue, src, PixelFormat_RGB); });
}
BENCHMARK(BM_GpuColorConvert)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The bandwidth floor: a 1080p RGB frame copied by as many threads as OpenCV uses.
void BM_Memcpy(benchmark::State& state) {
  const size_t bytes = size_t{1920} * 1080 * 3;
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  const int parts = std::max(cv::getNumThreads(), 1) * 4;
  auto copy = [&] {
    cv::parallel_for_(cv::Range(0, parts), [&](const cv::Range& r) {
      const size_t begin = bytes * r.start / parts, end = bytes * r.end / parts;
      std::memcpy(to.data() + begin, from.data() + begin, end - begin);
    });
  };
  copy();
  for (auto _ : state) copy();
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_CvColorConvert(benchmark::State& state) {
  const cv::Mat src = Frame(1920, 1080);
  cv::Mat dst;
  for (auto _ : state) cv::cvtColor(src, dst, cv::COLOR_BGR2RGB);
}
BENCHMARK(BM_CvColorConvert)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_GpuRGBToNV12(benchmark::State& state) {
  auto src = DeviceFrame(Frame(1920, 1080), PixelFormat_RGB);
  TimeLaunches(state, [&] { opencl::ColorConvertRGBToYUV420(gpu().queue, src); });
}
BENCHMARK(BM_GpuRGBToNV12)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_CvRGBToNV12(benchmark::State& state) {
  const cv::Mat src = Frame(1920, 1080);
  cv::Mat dst;
  for (auto _ : state) cv::cvtColor(src, dst, cv::COLOR_RGB2YUV_I420);
}
BENCHMARK(BM_CvRGBToNV12)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_GpuResize(benchmark::State& state) {
  auto src = DeviceFrame(Frame(1920, 1080), PixelFormat_RGB);
  TimeLaunches(state, [&] { opencl::Resize(gpu().queue, src, 1280, 720); });
}
BENCHMARK(BM_GpuResize)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_CvResize(benchmark::State& state) {
  const cv::Mat src = Frame(1920, 1080);
  cv::Mat dst;
  for (auto _ : state) cv::resize(src, dst, {1280, 720}, 0, 0, cv::INTER_NEAREST);
}
BENCHMARK(BM_CvResize)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_GpuResizeBilinear(benchmark::State& state) {
  auto src = DeviceFrame(Frame(1920, 1080), PixelFormat_RGB);
  TimeLaunches(state, [&] { opencl::ResizeBilinear(gpu().queue, src, 1280, 720); });
}
BENCHMARK(BM_GpuResizeBilinear)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_CvResizeBilinear(benchmark::State& state) {
  const cv::Mat src = Frame(1920, 1080);
  cv::Mat dst;
  for (auto _ : state) cv::resize(src, dst, {1280, 720}, 0, 0, cv::INTER_LINEAR);
}
BENCHMARK(BM_CvResizeBilinear)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_GpuScaleDown8(benchmark::State& state) {
  auto src = DeviceFrame(Frame(1920, 1080), PixelFormat_RGB);
  TimeLaunches(state, [&] { opencl::ScaleDown8(gpu().queue, src, 512, 288); });
}
BENCHMARK(BM_GpuScaleDown8)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_CvScaleDown8(benchmark::State& state) {
  const cv::Mat src = Frame(1920, 1080);
  cv::Mat dst;
  for (auto _ : state) cv::resize(src, dst, {512, 288}, 0, 0, cv::INTER_AREA);
}
BENCHMARK(BM_CvScaleDown8)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The auto-framing crop filter's step: the 256x144 person mask up to 720p.
cv::Mat Mask(int width, int height) {
  cv::Mat m(height, width, CV_8UC1);
  cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(256));
  return m;
}

void BM_GpuScaleDown8MaskUp(benchmark::State& state) {
  auto src = opencl::Upload(gpu().queue, image::CVImage(Mask(256, 144), PixelFormat_Mono));
  TimeLaunches(state, [&] { opencl::ScaleDown8(gpu().queue, src, 1280, 720); });
}
BENCHMARK(BM_GpuScaleDown8MaskUp)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_CvScaleDown8MaskUp(benchmark::State& state) {
  const cv::Mat src = Mask(256, 144);
  cv::Mat dst;
  for (auto _ : state) cv::resize(src, dst, {1280, 720}, 0, 0, cv::INTER_AREA);
}
BENCHMARK(BM_CvScaleDown8MaskUp)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Milliseconds per launch from a figure per iteration: an iteration of the
// pipelined form (first argument 1) is a batch of kBatch launches.
std::optional<double> PerLaunchMs(const std::string& name, std::optional<double> ns_per_iteration) {
  if (!ns_per_iteration) return std::nullopt;
  const size_t slash = name.find('/');
  const bool batched = slash != std::string::npos && name.compare(slash, 3, "/1/") == 0;
  return *ns_per_iteration / 1e6 / (batched ? kBatch : 1);
}

// Bytes per second of the memcpy floor (read + written), 0 until measured.
double g_copy_bytes_per_ms = 0;

void PrintRatio(const char* name, const char* how, double device_ms, double cv_ms, double bytes = 0) {
  const double ratio = device_ms / cv_ms;
  std::printf("%-26s %-16s %10.3f %10.3f %6.2fx", name, how, device_ms, cv_ms, ratio);
  if (bytes > 0 && g_copy_bytes_per_ms > 0) {
    std::printf(" %6.2f GB/s %6.2fx floor", bytes / device_ms / 1e6, device_ms / (bytes / g_copy_bytes_per_ms));
  }
  std::printf(" %s\n", ratio <= 1.0 ? "(at or below 1x)" : ratio <= 1.5 ? "(within 1.5x)" : "(above target 1.5x)");
}

// The same comparison in alternating rounds: each round times the device
// (single, then a pipelined batch) and OpenCV back to back, so both see the same
// load from the rest of the machine; the medians of the rounds are printed.
void PrintPaired(const char* name, const std::function<void()>& launch,
                 const std::function<void()>& cv_call) {
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  auto& q = gpu().queue;
  for (const auto shape : {opencl::LaunchShape::kPixels, opencl::LaunchShape::kRows}) {
  q.set_shape(shape);
  const char* shape_name = shape == opencl::LaunchShape::kPixels ? "pixels" : "rows";
  for (int i = 0; i < kBatch; ++i) launch();  // untimed, as in TimeLaunches
  q.Finish();
  cv_call();
  std::vector<double> single, pipelined, cv;
  for (int round = 0; round < 31; ++round) {
    const auto t0 = Clock::now();
    launch();
    q.Finish();
    const auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) launch();
    q.Finish();
    const auto t2 = Clock::now();
    for (int i = 0; i < kBatch; ++i) cv_call();
    const auto t3 = Clock::now();
    single.push_back(ms(t0, t1));
    pipelined.push_back(ms(t1, t2) / kBatch);
    cv.push_back(ms(t2, t3) / kBatch);
  }
  PrintRatio(name, (std::string(shape_name) + " single").c_str(), bench::Median(single), bench::Median(cv));
  PrintRatio(name, (std::string(shape_name) + " pipelined").c_str(), bench::Median(pipelined), bench::Median(cv));
  }
}

void PairedRounds() {
  const cv::Mat bgr = Frame(1920, 1080);
  const cv::Mat rgb = Frame(1920, 1080);
  auto dev_bgr = DeviceFrame(bgr, PixelFormat_BGR);
  auto dev_rgb = DeviceFrame(rgb, PixelFormat_RGB);
  auto& q = gpu().queue;
  cv::Mat dst;
  std::printf("\npaired rounds (medians of 31)\n");
  PrintPaired("ColorConvert BGR->RGB", [&] { opencl::ColorConvert(q, dev_bgr, PixelFormat_RGB); },
              [&] { cv::cvtColor(bgr, dst, cv::COLOR_BGR2RGB); });
  PrintPaired("RGB->NV12 (I420 on CPU)", [&] { opencl::ColorConvertRGBToYUV420(q, dev_rgb); },
              [&] { cv::cvtColor(rgb, dst, cv::COLOR_RGB2YUV_I420); });
  PrintPaired("Resize nearest to 720p", [&] { opencl::Resize(q, dev_rgb, 1280, 720); },
              [&] { cv::resize(rgb, dst, {1280, 720}, 0, 0, cv::INTER_NEAREST); });
  PrintPaired("ResizeBilinear to 720p", [&] { opencl::ResizeBilinear(q, dev_rgb, 1280, 720); },
              [&] { cv::resize(rgb, dst, {1280, 720}, 0, 0, cv::INTER_LINEAR); });
  PrintPaired("ScaleDown8 to 512x288", [&] { opencl::ScaleDown8(q, dev_rgb, 512, 288); },
              [&] { cv::resize(rgb, dst, {512, 288}, 0, 0, cv::INTER_AREA); });
  const cv::Mat mask = Mask(256, 144);
  auto dev_mask = opencl::Upload(q, image::CVImage(mask, PixelFormat_Mono));
  PrintPaired("ScaleDown8 mask up to 720p", [&] { opencl::ScaleDown8(q, dev_mask, 1280, 720); },
              [&] { cv::resize(mask, dst, {1280, 720}, 0, 0, cv::INTER_AREA); });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // pocl's thread count follows the allowed CPUs (opencl/context.cpp).
  const int cpus = platform::base::AllowedCpus();
  gpu();  // build the program before anything is timed
  cl_device_id device = nullptr;
  cl_uint units = 0;
  if (clGetContextInfo(gpu().context->context()(), CL_CONTEXT_DEVICES, sizeof(device), &device,
                       nullptr) == CL_SUCCESS) {
    clGetDeviceInfo(device, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof(units), &units, nullptr);
  }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("CPUs allowed %d, OpenCV threads %d, OpenCL compute units %u, load average %.2f %.2f %.2f\n", cpus,
              cv::getNumThreads(), units, load[0], load[1], load[2]);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  struct Pair {
    const char* name;
    const char* gpu;
    const char* cv;
    double bytes;  // frames read and written, each once
  };
  const double frame = 1920.0 * 1080;
  const Pair pairs[] = {
      {"ColorConvert BGR->RGB", "BM_GpuColorConvert", "BM_CvColorConvert", frame * 6},
      {"RGB->NV12 (I420 on CPU)", "BM_GpuRGBToNV12", "BM_CvRGBToNV12", frame * 4.5},
      {"Resize nearest to 720p", "BM_GpuResize", "BM_CvResize", frame * 3 + 1280.0 * 720 * 3},
      {"ResizeBilinear to 720p", "BM_GpuResizeBilinear", "BM_CvResizeBilinear", frame * 3 + 1280.0 * 720 * 3},
      {"ScaleDown8 to 512x288", "BM_GpuScaleDown8", "BM_CvScaleDown8", frame * 3 + 512.0 * 288 * 3},
      {"ScaleDown8 mask up to 720p", "BM_GpuScaleDown8MaskUp", "BM_CvScaleDown8MaskUp", 256.0 * 144 + 1280.0 * 720},
  };
  const char* const kSuffix = "/process_time/real_time";
  auto real_ms = [&](const std::string& name) { return PerLaunchMs(name, reporter.real_ns(name)); };
  auto cpu_ms = [&](const std::string& name) { return PerLaunchMs(name, reporter.cpu_ns(name)); };
  if (auto copy_ms = real_ms(std::string("BM_Memcpy") + kSuffix)) {
    g_copy_bytes_per_ms = 2 * frame * 3 / *copy_ms;
    std::printf("\nmemcpy of a 1080p RGB frame: %.3f ms, %.2f GB/s (read + written)\n", *copy_ms,
                g_copy_bytes_per_ms / 1e6);
  }
  std::printf("\n%-26s %-16s %10s %10s %7s\n", "kernel (1920x1080)", "device", "device ms", "OpenCV ms",
              "ratio");
  for (const Pair& p : pairs) {
    const std::string cv = std::string(p.cv) + kSuffix;
    const auto cv_ms = real_ms(cv);
    if (!cv_ms) continue;
    for (const char* shape : {"0", "1"}) {
      const std::string tag = shape[0] == '0' ? "pixels " : "rows ";
      const std::string single = std::string(p.gpu) + "/0/" + shape + kSuffix;
      const std::string pipelined = std::string(p.gpu) + "/1/" + shape + kSuffix;
      if (auto ms = real_ms(single)) PrintRatio(p.name, (tag + "single").c_str(), *ms, *cv_ms, p.bytes);
      if (auto ms = real_ms(pipelined)) PrintRatio(p.name, (tag + "pipelined").c_str(), *ms, *cv_ms, p.bytes);
      if (auto ms = cpu_ms(pipelined)) PrintRatio(p.name, (tag + "cpu time").c_str(), *ms, *cpu_ms(cv));
    }
  }
  PairedRounds();
  benchmark::Shutdown();
  return 0;
}
