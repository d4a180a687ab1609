// Upload + RGB->NV12 + download of one frame at 1080p and 2160p, and the core
// kernels (ColorConvert, RGB->NV12, Resize) on the OpenCL device (enqueue +
// finish) against the OpenCV CPU function doing the same job, measured in the
// same run and printed as time ratios (target: each kernel within 2x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "image/image.h"
#include "opencl/allocator.h"
#include "opencl/context.h"
#include "opencl/queue.h"
#include "opencl/resize.h"
#include "opencl/transfer.h"
#include "opencl/yuv.h"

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

// The virtual camera's road out: RGB frame in, NV12 into a frame slot.
void BM_UploadNV12Download(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const cv::Mat frame = Frame(w, h);
  image::CVImage host(frame, PixelFormat_RGB);
  std::vector<uint8_t> slot(static_cast<size_t>(w) * h * 3 / 2);
  image::NV12 nv12(slot.data(), w, h);
  auto& q = gpu().queue;
  for (auto _ : state) {
    auto device = opencl::Upload(q, host);
    auto planes = opencl::ColorConvertRGBToYUV420(q, device);
    auto y = planes->plane(PixelFormat_Mono);
    auto uv = planes->plane(PixelFormat_UV);
    y->buffer().Read(q, nv12.plane(PixelFormat_Y)->data(), 0, y->size());
    uv->buffer().Read(q, nv12.plane(PixelFormat_UV)->data(), 0, uv->size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(w) * h * 3);
}
BENCHMARK(BM_UploadNV12Download)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GpuColorConvert(benchmark::State& state) {
  auto src = DeviceFrame(Frame(1920, 1080), PixelFormat_BGR);
  for (auto _ : state) {
    auto out = opencl::ColorConvert(gpu().queue, src, PixelFormat_RGB);
    gpu().queue.Finish();
  }
}
BENCHMARK(BM_GpuColorConvert)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CvColorConvert(benchmark::State& state) {
  const cv::Mat src = Frame(1920, 1080);
  cv::Mat dst;
  for (auto _ : state) cv::cvtColor(src, dst, cv::COLOR_BGR2RGB);
}
BENCHMARK(BM_CvColorConvert)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GpuRGBToNV12(benchmark::State& state) {
  auto src = DeviceFrame(Frame(1920, 1080), PixelFormat_RGB);
  for (auto _ : state) {
    auto out = opencl::ColorConvertRGBToYUV420(gpu().queue, src);
    gpu().queue.Finish();
  }
}
BENCHMARK(BM_GpuRGBToNV12)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CvRGBToNV12(benchmark::State& state) {
  const cv::Mat src = Frame(1920, 1080);
  cv::Mat dst;
  for (auto _ : state) cv::cvtColor(src, dst, cv::COLOR_RGB2YUV_I420);
}
BENCHMARK(BM_CvRGBToNV12)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GpuResize(benchmark::State& state) {
  auto src = DeviceFrame(Frame(1920, 1080), PixelFormat_RGB);
  for (auto _ : state) {
    auto out = opencl::Resize(gpu().queue, src, 1280, 720);
    gpu().queue.Finish();
  }
}
BENCHMARK(BM_GpuResize)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CvResize(benchmark::State& state) {
  const cv::Mat src = Frame(1920, 1080);
  cv::Mat dst;
  for (auto _ : state) cv::resize(src, dst, {1280, 720}, 0, 0, cv::INTER_NEAREST);
}
BENCHMARK(BM_CvResize)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GpuResizeBilinear(benchmark::State& state) {
  auto src = DeviceFrame(Frame(1920, 1080), PixelFormat_RGB);
  for (auto _ : state) {
    auto out = opencl::ResizeBilinear(gpu().queue, src, 1280, 720);
    gpu().queue.Finish();
  }
}
BENCHMARK(BM_GpuResizeBilinear)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CvResizeBilinear(benchmark::State& state) {
  const cv::Mat src = Frame(1920, 1080);
  cv::Mat dst;
  for (auto _ : state) cv::resize(src, dst, {1280, 720}, 0, 0, cv::INTER_LINEAR);
}
BENCHMARK(BM_CvResizeBilinear)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GpuScaleDown8(benchmark::State& state) {
  auto src = DeviceFrame(Frame(1920, 1080), PixelFormat_RGB);
  for (auto _ : state) {
    auto out = opencl::ScaleDown8(gpu().queue, src, 512, 288);
    gpu().queue.Finish();
  }
}
BENCHMARK(BM_GpuScaleDown8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CvScaleDown8(benchmark::State& state) {
  const cv::Mat src = Frame(1920, 1080);
  cv::Mat dst;
  for (auto _ : state) cv::resize(src, dst, {512, 288}, 0, 0, cv::INTER_AREA);
}
BENCHMARK(BM_CvScaleDown8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each run's time per iteration so main can print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.iterations > 0) {
        ms_per_op[run.benchmark_name()] =
            run.real_accumulated_time * 1e3 / static_cast<double>(run.iterations);
      }
    }
  }
  std::map<std::string, double> ms_per_op;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  gpu();  // build the program before anything is timed
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  struct Pair {
    const char* name;
    const char* gpu;
    const char* cv;
  };
  const Pair pairs[] = {
      {"ColorConvert BGR->RGB", "BM_GpuColorConvert/real_time", "BM_CvColorConvert/real_time"},
      {"RGB->NV12 (I420 on CPU)", "BM_GpuRGBToNV12/real_time", "BM_CvRGBToNV12/real_time"},
      {"Resize nearest to 720p", "BM_GpuResize/real_time", "BM_CvResize/real_time"},
      {"ResizeBilinear to 720p", "BM_GpuResizeBilinear/real_time", "BM_CvResizeBilinear/real_time"},
      {"ScaleDown8 to 512x288", "BM_GpuScaleDown8/real_time", "BM_CvScaleDown8/real_time"},
  };
  std::printf("\n%-28s %10s %10s %7s\n", "kernel (1920x1080)", "device ms", "OpenCV ms", "ratio");
  auto& t = reporter.ms_per_op;
  for (const Pair& p : pairs) {
    if (!t.count(p.gpu) || !t.count(p.cv)) continue;
    const double ratio = t[p.gpu] / t[p.cv];
    std::printf("%-28s %10.3f %10.3f %6.2fx %s\n", p.name, t[p.gpu], t[p.cv], ratio,
                ratio <= 2.0 ? "(target met)" : "(above target 2.00x)");
  }
  benchmark::Shutdown();
  return 0;
}
