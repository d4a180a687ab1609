// Each effect kernel at 1920 x 1080 on the OpenCL device (enqueue + finish), in
// both launch shapes (one work item per pixel, as for GPUs; one per row run, as
// for CPU devices), against the OpenCV CPU function that does the nearest job,
// measured in the same run and printed as time ratios (target: within 1.5x,
// most at or below 1x), and as bytes per second against a memcpy of the same
// frame on the same CPUs (the memory-bandwidth floor: bytes read + written by
// the kernel over the copy's bytes per second). Last, the background-blur +
// sharpen + grading chain of one frame (targets: under 10 ms on 8 CPUs, under
// one frame interval, 33 ms, on 2), as the background-blur node runs it: the
// segmenter's mask smoothed at the node's size (512 x 288) and scaled up to
// the frame, the frame sharpened, blurred and blended.
// The masked sharpeners' references filter only the pixels their mask selects
// (bench/masked_reference.h); the shares are printed under the table.
// Like-for-like: the device's worker threads are the CPUs this process may run
// on (opencl/context.cpp caps pocl to them, OpenCV uses them), so a run under
// `taskset -c 0-3` compares both on the same four cores.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <stdlib.h>

#include "bench/masked_reference.h"
#include "bench/ratio_reporter.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "image/image.h"
#include "image/pixel_format.h"
#include "opencl/allocator.h"
#include "opencl/blend.h"
#include "opencl/context.h"
#include "opencl/crop.h"
#include "opencl/extrude.h"
#include "opencl/grading.h"
#include "opencl/kawase.h"
#include "opencl/morphology.h"
#include "opencl/queue.h"
#include "opencl/resize.h"
#include "opencl/sharpen.h"
#include "opencl/sparse_blur.h"
#include "opencl/transfer.h"
#include "opencl/yuv.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

cv::Mat Noise(int channels, uint64_t seed) {
  cv::Mat m(kHeight, kWidth, CV_8UC(channels));
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
  return m;
}

// A person-like mask: a soft ellipse of 255 on 0.
cv::Mat PersonMask() {
  cv::Mat m(kHeight, kWidth, CV_8UC1, cv::Scalar(0));
  cv::ellipse(m, {kWidth / 2, kHeight}, {kWidth / 4, kHeight * 3 / 4}, 0, 0, 360, cv::Scalar(255), -1);
  cv::GaussianBlur(m, m, {31, 31}, 0);
  return m;
}

// The background-blur node's sizes: the segmenter's mask (background 255,
// person 0) and the size the node smooths it at.
constexpr int kSegmentWidth = 256, kSegmentHeight = 144;
constexpr int kSmoothWidth = 512, kSmoothHeight = 288;
// The node's mask blur radii at the default edge strength, (11 - 5) x 3 and x 2.
constexpr float kNodeBlur1 = 18.0f, kNodeBlur2 = 12.0f;

cv::Mat SegmentMask() {
  cv::Mat m;
  cv::resize(255 - PersonMask(), m, {kSegmentWidth, kSegmentHeight}, 0, 0, cv::INTER_AREA);
  return m;
}

// The plain sharpener's four-neighbour step (ratio 0.5) as a filter2D kernel.
cv::Mat Laplace() { return (cv::Mat_<float>(3, 3) << 0, -0.5f, 0, -0.5f, 3.0f, -0.5f, 0, -0.5f, 0); }

cv::Mat Resized(const cv::Mat& m, int width, int height) {
  cv::Mat out;
  cv::resize(m, out, {width, height}, 0, 0, cv::INTER_LINEAR);
  return out;
}

struct Rig {
  std::shared_ptr<opencl::Context> context = std::make_shared<opencl::Context>();
  std::shared_ptr<opencl::LookupAllocator> allocator =
      std::make_shared<opencl::LookupAllocator>(std::make_shared<opencl::BasicAllocator>(context));
  opencl::Queue queue{context, allocator};

  cv::Mat rgb = Noise(3, 1);
  cv::Mat rgb2 = Noise(3, 2);
  cv::Mat rgba = Noise(4, 3);
  cv::Mat rgba2 = Noise(4, 4);
  cv::Mat mask = PersonMask();
  cv::Mat segment = SegmentMask();
  cv::Mat mask512 = Resized(segment, kSmoothWidth, kSmoothHeight);
  // An overlay layer (RGBA) at 720p, scaled to the frame by the overlay node.
  cv::Mat overlay = Resized(Noise(4, 5), 1280, 720);

  std::shared_ptr<opencl::Image> d_rgb = Up(rgb, PixelFormat_RGB);
  std::shared_ptr<opencl::Image> d_rgb2 = Up(rgb2, PixelFormat_RGB);
  std::shared_ptr<opencl::Image> d_rgba = Up(rgba, PixelFormat_RGBA);
  std::shared_ptr<opencl::Image> d_rgba2 = Up(rgba2, PixelFormat_RGBA);
  std::shared_ptr<opencl::Image> d_mask = Up(mask, PixelFormat_Mono);
  // The segmenter's polarity, (1 - person) x 255: high on the background,
  // which the masked sharpener leaves alone.
  cv::Mat background = 255 - mask;
  std::shared_ptr<opencl::Image> d_background = Up(background, PixelFormat_Mono);
  std::shared_ptr<opencl::Image> d_segment = Up(segment, PixelFormat_Mono);
  std::shared_ptr<opencl::Image> d_mask512 = Up(mask512, PixelFormat_Mono);
  std::shared_ptr<opencl::Image> d_overlay = Up(overlay, PixelFormat_RGBA);
  // A 16 x 16 mask: a launch with next to no work, so its time is the launch's.
  std::shared_ptr<opencl::Image> d_tiny = Up(mask(cv::Rect(0, 0, 16, 16)).clone(), PixelFormat_Mono);

  std::shared_ptr<opencl::Image> Up(const cv::Mat& m, uint32_t format) {
    return opencl::Upload(queue, image::CVImage(m, format));
  }

  static Rig& Get() {
    static Rig* rig = new Rig;
    return *rig;
  }
};

template <typename Op>
void RunGpu(benchmark::State& state, opencl::LaunchShape shape, Op op) {
  Rig& rig = Rig::Get();
  rig.queue.set_shape(shape);
  op(rig);  // warm-up: kernel objects, allocator buckets, the device's compilation
  rig.queue.Finish();
  for (auto _ : state) {
    auto out = op(rig);
    rig.queue.Finish();
    benchmark::DoNotOptimize(out);
  }
}

// The bandwidth floor: a frame copied by as many threads as OpenCV uses.
void RunMemcpy(benchmark::State& state, size_t bytes) {
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  const int parts = std::max(cv::getNumThreads(), 1) * 4;
  auto copy = [&] {
    cv::parallel_for_(cv::Range(0, parts), [&](const cv::Range& r) {
      const size_t begin = bytes * r.start / parts, end = bytes * r.end / parts;
      std::memcpy(to.data() + begin, from.data() + begin, end - begin);
    });
  };
  copy();
  for (auto _ : state) {
    copy();
    benchmark::DoNotOptimize(to.data());
  }
}

template <typename Op>
void RunCv(benchmark::State& state, Op op) {
  Rig& rig = Rig::Get();
  cv::Mat out;
  op(rig, out);
  for (auto _ : state) {
    op(rig, out);
    benchmark::DoNotOptimize(out.data);
  }
}

// Each pair: the device kernel, its OpenCV counterpart, and the bytes the
// kernel reads and writes (each frame once; RGB 3 bytes, RGBA 4, masks 1 per
// pixel; intermediates of two-pass kernels counted both ways; kernels at
// other sizes by their share of a frame's pixels).
struct Pair {
  const char* kernel;
  const char* cv;
  double frame_bytes_per_pixel;
};
const Pair kPairs[] = {
    {"AlphaBlending", "Cv/AlphaBlending:blendLinear", 3 + 3 + 1 + 3},
    {"AlphaBlending2", "Cv/AlphaBlending2:blendLinear", 4 + 4 + 4},
    {"Roi8", "Cv/Roi8:resize", 3 * 0.5625 + 3},
    {"ResizeBilinear", "Cv/ResizeBilinear:resize", 4 * 0.4444 + 4},
    {"MaskUpscale", "Cv/MaskUpscale:resize", 1 * 0.0711 + 1},
    {"Blur16", "Cv/Blur16:blur", 3 + 3},
    {"Blur16Mask", "Cv/Blur16Mask:blur", 1 + 1},
    {"Blur16MaskThr", "Cv/Blur16MaskThr:blur", 1 + 1 + 1},
    {"Blur8", "Cv/Blur8:blur", 3 + 3},
    {"Blur16@512x288", "Cv/Blur16@512x288:blur", (1 + 1) * 0.0711},
    {"Closing@512x288", "Cv/Closing@512x288:dilate+erode", 4 * 0.0711},
    {"ClosingTwoOps@512x288", "Cv/ClosingTwoOps@512x288:dilate+erode", 4 * 0.0711},
    {"SmoothMask@512x288", "Cv/MaskSmoothing@512x288:blur+blur+dilate+erode", (2 + 2 + 4) * 0.0711},
    {"SmoothMask3Ops@512x288", "Cv/MaskSmoothing@512x288:blur+blur+dilate+erode",
     (2 + 2 + 4) * 0.0711},
    {"Erosion", "Cv/Erosion:erode", 4 * 1},
    {"Dilation", "Cv/Dilation:dilate", 4 * 1},
    {"ErosionTwoLaunches", "Cv/ErosionTwoLaunches:erode", 4 * 1},
    {"Sharpen", "Cv/Sharpen:filter2D", 3 + 3},
    {"SharpenWithMask", "Cv/SharpenWithMask:masked filter2D", 3 + 1 + 3},
    {"AdaptiveSharpen", "Cv/AdaptiveSharpen:filter2D", 3 + 3},
    {"AdaptiveSharpenWithMask", "Cv/AdaptiveSharpenWithMask:masked filter2D", 3 + 1 + 3},
    {"KawaseBlur", "Cv/KawaseBlur:blur", 3 + 3},
    {"KawaseBlurWithMask", "Cv/KawaseBlurWithMask:blur", 3 + 1 + 3},
    {"Extrude", "Cv/Extrude:copyMakeBorder", 3 + 3},
    {"KernelMult1D", "Cv/KernelMult1D:sepFilter2D", 4 * 3},
    {"ColorGrading", "Cv/ColorGrading:LUT", 3 + 3},
    {"ColorConvertRGBToYUV420", "Cv/ColorConvertRGBToYUV420:cvtColor", 3 + 1.5},
};

// The background-blur node's work on one frame at its default settings
// (pipeline/blur_node.cpp: edge strength 5, iteration 3, sharpening 0.6 of the
// 1080p curve), then the grading node's. The segmenter's mask is given. `lap`,
// when given, is called after each step.
constexpr int kChainSteps = 7;
const char* const kChainStepNames[kChainSteps] = {"mask to 512x288", "SmoothMask (Blur16 x2, Closing)",
                                                  "mask to 1080p",   "AdaptiveSharpenWithMask", "KawaseBlur x2",
                                                  "AlphaBlending",   "ColorGrading"};
std::shared_ptr<opencl::Image> Chain(Rig& r, const std::function<void()>& lap) {
  auto step = [&] {
    if (lap) lap();
  };
  auto mask = opencl::ScaleDown8(r.queue, r.d_segment, kSmoothWidth, kSmoothHeight);
  step();
  mask = opencl::SmoothMask(r.queue, mask, kNodeBlur1, kNodeBlur2, 3);
  step();
  mask = opencl::ScaleDown8(r.queue, mask, kWidth, kHeight);
  step();
  auto sharp = opencl::AdaptiveSharpenWithMask(r.queue, r.d_rgb, mask, 1.2f);
  step();
  auto background = r.d_rgb;
  for (int i = 1; i < 3; ++i) background = opencl::KawaseBlur(r.queue, background, i, 0.83f);
  step();
  auto frame = opencl::AlphaBlending(r.queue, sharp, background, mask);
  step();
  auto graded = opencl::ColorGrading(r.queue, frame, 0.05f, 0.02f, 0.1f, 0.1f);
  step();
  return graded;
}

void RegisterAll() {
  using R = Rig;
  using M = cv::Mat;
  // Each device operation twice: "Pixels/<name>" and "Rows/<name>".
  auto gpu = [](const char* name, auto op) {
    const std::string base = std::string(name).substr(4);  // without "Gpu/"
    for (const auto& [prefix, shape] : {std::pair{"Pixels/", opencl::LaunchShape::kPixels},
                                        std::pair{"Rows/", opencl::LaunchShape::kRows}}) {
      const opencl::LaunchShape sh = shape;
      benchmark::RegisterBenchmark((prefix + base).c_str(), [op, sh](benchmark::State& s) { RunGpu(s, sh, op); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  };
  benchmark::RegisterBenchmark("Memcpy/frame", [](benchmark::State& s) { RunMemcpy(s, size_t{kWidth} * kHeight * 3); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  auto cpu = [](const char* name, auto op) {
    benchmark::RegisterBenchmark(name, [op](benchmark::State& s) { RunCv(s, op); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  };

  // Per-pixel alpha blend; OpenCV's weighted blend takes the weights as floats.
  static const M w_fore = [] {
    M w;
    PersonMask().convertTo(w, CV_32F, 1.0 / 255);
    return w;
  }();
  static const M w_back = 1.0f - w_fore;
  gpu("Gpu/AlphaBlending", [](R& r) { return opencl::AlphaBlending(r.queue, r.d_rgb, r.d_rgb2, r.d_mask); });
  cpu("Cv/AlphaBlending:blendLinear", [](R& r, M& o) { cv::blendLinear(r.rgb, r.rgb2, w_back, w_fore, o); });
  gpu("Gpu/AlphaBlending2", [](R& r) { return opencl::AlphaBlending2(r.queue, r.d_rgba, r.d_rgba2); });
  cpu("Cv/AlphaBlending2:blendLinear", [](R& r, M& o) { cv::blendLinear(r.rgba, r.rgba2, w_back, w_fore, o); });

  // The auto-framing zoom: a 1440 x 810 window back to the full frame.
  gpu("Gpu/Roi8", [](R& r) { return opencl::Roi8(r.queue, r.d_rgb, {240, 135, 1680, 945}); });
  cpu("Cv/Roi8:resize",
      [](R& r, M& o) { cv::resize(r.rgb(cv::Rect(240, 135, 1440, 810)), o, {kWidth, kHeight}, 0, 0, cv::INTER_LINEAR); });

  // The overlay node's layers to the frame's size.
  gpu("Gpu/ResizeBilinear", [](R& r) { return opencl::ResizeBilinear(r.queue, r.d_overlay, kWidth, kHeight); });
  cpu("Cv/ResizeBilinear:resize", [](R& r, M& o) { cv::resize(r.overlay, o, {kWidth, kHeight}, 0, 0, cv::INTER_LINEAR); });
  // The blur node's smoothed mask back to the frame's size.
  gpu("Gpu/MaskUpscale", [](R& r) { return opencl::ScaleDown8(r.queue, r.d_mask512, kWidth, kHeight); });
  cpu("Cv/MaskUpscale:resize", [](R& r, M& o) { cv::resize(r.mask512, o, {kWidth, kHeight}, 0, 0, cv::INTER_LINEAR); });

  gpu("Gpu/Blur16", [](R& r) { return opencl::Blur16(r.queue, r.d_rgb, 30.0f); });
  cpu("Cv/Blur16:blur", [](R& r, M& o) { cv::blur(r.rgb, o, {31, 31}); });
  gpu("Gpu/Blur16Mask", [](R& r) { return opencl::Blur16(r.queue, r.d_mask, 24.0f); });
  // The chain's form: the person mask softened with itself as the tap mask.
  gpu("Gpu/Blur16MaskThr", [](R& r) { return opencl::Blur16(r.queue, r.d_mask, 24.0f, r.d_mask, 150); });
  cpu("Cv/Blur16MaskThr:blur", [](R& r, M& o) { cv::blur(r.mask, o, {25, 25}); });
  cpu("Cv/Blur16Mask:blur", [](R& r, M& o) { cv::blur(r.mask, o, {25, 25}); });
  // The node's mask blur at its size (no tap mask: its threshold is then off).
  gpu("Gpu/Blur16@512x288", [](R& r) { return opencl::Blur16(r.queue, r.d_mask512, kNodeBlur1, nullptr, 150); });
  cpu("Cv/Blur16@512x288:blur", [](R& r, M& o) { cv::blur(r.mask512, o, {19, 19}); });
  gpu("Gpu/Blur8", [](R& r) { return opencl::Blur8(r.queue, r.d_rgb, 30.0f); });
  cpu("Cv/Blur8:blur", [](R& r, M& o) { cv::blur(r.rgb, o, {31, 31}); });

  static const M square7 = cv::getStructuringElement(cv::MORPH_RECT, {7, 7});
  gpu("Gpu/Erosion", [](R& r) { return opencl::Erosion(r.queue, r.d_mask, 3); });
  cpu("Cv/Erosion:erode", [](R& r, M& o) { cv::erode(r.mask, o, square7); });
  gpu("Gpu/Dilation", [](R& r) { return opencl::Dilation(r.queue, r.d_mask, 3); });
  // What one launch for both passes buys: the same erosion as two launches.
  gpu("Gpu/ErosionTwoLaunches", [](R& r) {
    return opencl::MorphologyPass(r.queue, "erosion", opencl::MorphologyPass(r.queue, "erosion", r.d_mask, -3), 3);
  });
  cpu("Cv/ErosionTwoLaunches:erode", [](R& r, M& o) { cv::erode(r.mask, o, square7); });
  cpu("Cv/Dilation:dilate", [](R& r, M& o) { cv::dilate(r.mask, o, square7); });
  gpu("Gpu/ErosionTiny", [](R& r) { return opencl::Erosion(r.queue, r.d_tiny, 3); });
  // The node's closing of its smoothed mask.
  gpu("Gpu/Closing@512x288",
      [](R& r) { return opencl::Closing(r.queue, r.d_mask512, 3); });
  // The same as two operations, two launches.
  gpu("Gpu/ClosingTwoOps@512x288",
      [](R& r) { return opencl::Erosion(r.queue, opencl::Dilation(r.queue, r.d_mask512, 3), 3); });
  cpu("Cv/ClosingTwoOps@512x288:dilate+erode", [](R& r, M& o) {
    cv::Mat dilated;
    cv::dilate(r.mask512, dilated, square7);
    cv::erode(dilated, o, square7);
  });
  cpu("Cv/Closing@512x288:dilate+erode", [](R& r, M& o) {
    cv::Mat dilated;
    cv::dilate(r.mask512, dilated, square7);
    cv::erode(dilated, o, square7);
  });

  // The node's whole mask smoothing (both blurs and the closing): one launch,
  // and the same as its three operations.
  gpu("Gpu/SmoothMask@512x288", [](R& r) { return opencl::SmoothMask(r.queue, r.d_mask512, kNodeBlur1, kNodeBlur2, 3); });
  gpu("Gpu/SmoothMask3Ops@512x288", [](R& r) {
    auto blurred = opencl::Blur16(r.queue, opencl::Blur16(r.queue, r.d_mask512, kNodeBlur1), kNodeBlur2);
    return opencl::Closing(r.queue, blurred, 3);
  });
  cpu("Cv/MaskSmoothing@512x288:blur+blur+dilate+erode", [](R& r, M& o) {
    cv::Mat blurred, dilated;
    cv::blur(r.mask512, o, {19, 19});
    cv::blur(o, blurred, {13, 13});
    cv::dilate(blurred, dilated, square7);
    cv::erode(dilated, o, square7);
  });

  static const M laplace = Laplace();
  gpu("Gpu/Sharpen", [](R& r) { return opencl::Sharpen(r.queue, r.d_rgb, 0.5f); });
  cpu("Cv/Sharpen:filter2D", [](R& r, M& o) { cv::filter2D(r.rgb, o, -1, laplace); });
  // The masked kernels' references filter only where the mask selects, on
  // the same mask (the plain one sharpens below 150: the background here).
  gpu("Gpu/SharpenWithMask", [](R& r) { return opencl::SharpenWithMask(r.queue, r.d_rgb, r.d_mask, 0.5f); });
  cpu("Cv/SharpenWithMask:masked filter2D",
      [](R& r, M& o) { bench::MaskedFilter(r.rgb, r.mask, laplace, bench::kSharpenSelects, o); });
  // The adaptive sharpener reads 25 pixels of a 7 x 7 footprint; its OpenCV
  // counterpart filters with the same 25 taps.
  gpu("Gpu/AdaptiveSharpen", [](R& r) { return opencl::AdaptiveSharpen(r.queue, r.d_rgb, 1.0f); });
  cpu("Cv/AdaptiveSharpen:filter2D",
      [](R& r, M& o) { cv::filter2D(r.rgb, o, -1, bench::AdaptiveSharpenFootprint()); });
  gpu("Gpu/AdaptiveSharpenWithMask",
      [](R& r) { return opencl::AdaptiveSharpenWithMask(r.queue, r.d_rgb, r.d_background, 1.0f); });
  cpu("Cv/AdaptiveSharpenWithMask:masked filter2D", [](R& r, M& o) {
    bench::MaskedFilter(r.rgb, r.background, bench::AdaptiveSharpenFootprint(), bench::kAdaptiveSharpenSelects, o);
  });

  gpu("Gpu/KawaseBlur", [](R& r) { return opencl::KawaseBlur(r.queue, r.d_rgb, 1, 0.83f); });
  cpu("Cv/KawaseBlur:blur", [](R& r, M& o) { cv::blur(r.rgb, o, {5, 5}); });
  gpu("Gpu/KawaseBlurWithMask", [](R& r) { return opencl::KawaseBlurWithMask(r.queue, r.d_rgb, r.d_mask, 1, 0.83f); });
  cpu("Cv/KawaseBlurWithMask:blur", [](R& r, M& o) { cv::blur(r.rgb, o, {5, 5}); });

  gpu("Gpu/Extrude", [](R& r) { return opencl::Extrude(r.queue, r.d_rgb, 3); });
  cpu("Cv/Extrude:copyMakeBorder", [](R& r, M& o) { cv::copyMakeBorder(r.rgb, o, 3, 3, 3, 3, cv::BORDER_REFLECT_101); });

  // A 7-tap Gaussian over the extruded frame, rows then columns.
  static std::vector<float> gauss = [] {
    std::vector<float> g(7);
    opencl::FillGaussian(g, 1.5f);
    return g;
  }();
  gpu("Gpu/KernelMult1D", [](R& r) {
    static const opencl::Vector<float> kern(r.queue, gauss);
    static const auto grown = opencl::Extrude(r.queue, r.d_rgb, 3);
    auto rows = opencl::KernelMult1D(r.queue, grown, kern, false);
    return opencl::KernelMult1D(r.queue, rows, kern, true);
  });
  cpu("Cv/KernelMult1D:sepFilter2D", [](R& r, M& o) {
    static const M k(gauss, true);
    cv::sepFilter2D(r.rgb, o, -1, k, k, {-1, -1}, 0, cv::BORDER_REFLECT_101);
  });

  static const M lut = [] {
    M l(1, 256, CV_8UC1);
    for (int v = 0; v < 256; ++v) l.at<uint8_t>(v) = cv::saturate_cast<uint8_t>(v * 1.1 + 10);
    return l;
  }();
  gpu("Gpu/ColorGrading", [](R& r) { return opencl::ColorGrading(r.queue, r.d_rgb, 0.05f, 0.02f, 0.1f, 0.1f); });
  cpu("Cv/ColorGrading:LUT", [](R& r, M& o) { cv::LUT(r.rgb, lut, o); });

  // The output frame into the virtual camera's NV12 (a luma plane and a plane
  // of interleaved chroma pairs); OpenCV's I420 writes as many bytes, its
  // chroma as two planes.
  gpu("Gpu/ColorConvertRGBToYUV420",
      [](R& r) { return opencl::ColorConvertRGBToYUV420(r.queue, r.d_rgb); });
  cpu("Cv/ColorConvertRGBToYUV420:cvtColor",
      [](R& r, M& o) { cv::cvtColor(r.rgb, o, cv::COLOR_RGB2YUV_I420); });

  // One frame through the background-blur stage and the grading stage.
  gpu("Gpu/Chain:blur+sharpen+grading", [](R& r) { return Chain(r, nullptr); });
}

// The chain step by step in each shape, each step finished before the next:
// medians over rounds, so that the chain's figure can be read as its parts.
void PrintChainSteps() {
  Rig& r = Rig::Get();
  using Clock = std::chrono::steady_clock;
  for (const auto shape : {opencl::LaunchShape::kPixels, opencl::LaunchShape::kRows}) {
    r.queue.set_shape(shape);
    std::vector<std::vector<double>> t(kChainSteps);
    for (int round = 0; round < 9; ++round) {
      int i = 0;
      auto t0 = Clock::now();
      benchmark::DoNotOptimize(Chain(r, [&] {
        r.queue.Finish();
        const auto now = Clock::now();
        t[i++].push_back(std::chrono::duration<double, std::milli>(now - t0).count());
        t0 = now;
      }));
    }
    std::printf("chain steps, %s shape (ms):", shape == opencl::LaunchShape::kPixels ? "pixels" : "rows");
    for (int i = 0; i < kChainSteps; ++i) std::printf(" %s %.2f;", kChainStepNames[i], bench::Median(t[i]));
    std::printf("\n");
  }
}

int AllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 0;
  return CPU_COUNT(&set);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RegisterAll();
  Rig::Get();  // build the program (and start the device) before anything is timed
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  const int cpus = AllowedCpus();
  std::printf("CPUs allowed %d, OpenCV threads %d, load average %.2f %.2f %.2f\n", cpus, cv::getNumThreads(),
              load[0], load[1], load[2]);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::map<std::string, double> t;  // ms per iteration
  for (const auto& [name, runs] : reporter.runs()) t[name.substr(0, name.find("/real_time"))] = bench::Median(runs.real_ns) / 1e6;
  const double frame_bytes = double{kWidth} * kHeight;
  // The copy reads and writes each byte once.
  const double copy_gbps = t.count("Memcpy/frame") ? 2 * 3 * frame_bytes / (t["Memcpy/frame"] * 1e6) : 0.0;
  std::printf("\nmemcpy of a 1080p RGB frame: %.3f ms, %.2f GB/s (read + written)\n",
              t.count("Memcpy/frame") ? t["Memcpy/frame"] : 0.0, copy_gbps);
  std::printf("%-24s %9s %9s %9s %7s %7s %8s %8s %8s %10s %s\n", "kernel (1920x1080)", "pixels ms", "rows ms",
              "OpenCV ms", "pix/cv", "rows/cv", "pix GB/s", "rows GB/s", "floor ms", "rows/floor", "");
  for (const Pair& p : kPairs) {
    const std::string pix = std::string("Pixels/") + p.kernel, rows = std::string("Rows/") + p.kernel;
    if (!t.count(rows) || !t.count(p.cv)) continue;
    const double bytes = p.frame_bytes_per_pixel * frame_bytes;
    const double gbps = bytes / (t[rows] * 1e6);
    const double pix_gbps = t.count(pix) ? bytes / (t[pix] * 1e6) : 0.0;
    const double floor_ms = copy_gbps > 0 ? bytes / (copy_gbps * 1e6) : 0.0;
    const double ratio = t[rows] / t[p.cv];
    std::printf("%-24s %9.3f %9.3f %9.3f %6.2fx %6.2fx %8.2f %9.2f %8.3f %9.2fx %s\n", p.kernel,
                t.count(pix) ? t[pix] : 0.0, t[rows], t[p.cv], t.count(pix) ? t[pix] / t[p.cv] : 0.0, ratio, pix_gbps,
                gbps, floor_ms, floor_ms > 0 ? t[rows] / floor_ms : 0.0,
                ratio <= 1.0 ? "(at or below 1x)" : ratio <= 1.5 ? "(within 1.5x)" : "(above target 1.5x)");
  }
  // What the masked pairs work on: the share of the frame the kernel's mask
  // selects, and the share its reference filters (whole bands of rows).
  {
    Rig& r = Rig::Get();
    static const cv::Mat laplace = Laplace();
    cv::Mat out;
    const struct {
      const char* kernel;
      const cv::Mat& mask;
      const cv::Mat& taps;
      int selects;
    } masked[] = {{"SharpenWithMask", r.mask, laplace, bench::kSharpenSelects},
                  {"AdaptiveSharpenWithMask", r.background, bench::AdaptiveSharpenFootprint(),
                   bench::kAdaptiveSharpenSelects}};
    for (const auto& m : masked) {
      const double filtered = bench::MaskedFilter(r.rgb, m.mask, m.taps, m.selects, out);
      std::printf("%s: the mask selects %.1f%% of the frame, its reference filters %.1f%%\n", m.kernel,
                  100 * bench::SelectedShare(m.mask, m.selects), 100 * filtered);
    }
  }
  // How much of a small kernel's time is the launch: the same launcher on a
  // 16 x 16 mask, whose work is negligible.
  for (const char* shape : {"Pixels", "Rows"}) {
    const std::string tiny = std::string(shape) + "/ErosionTiny", full = std::string(shape) + "/Erosion";
    if (!t.count(tiny) || !t.count(full)) continue;
    std::printf("%s shape: Erosion of a 16x16 mask (launch + finish) %.3f ms, of the 1080p mask %.3f ms (%.0f%% launch)\n",
                shape, t[tiny], t[full], 100.0 * t[tiny] / t[full]);
  }
  if (t.count("Rows/Chain:blur+sharpen+grading")) PrintChainSteps();
  for (const char* shape : {"Pixels", "Rows"}) {
    const std::string chain = std::string(shape) + "/Chain:blur+sharpen+grading";
    if (!t.count(chain)) continue;
    const double target = cpus >= 8 ? 10.0 : cpus <= 2 ? 33.0 : 0.0;
    std::printf("blur + sharpen + grading chain, %s shape, %d CPUs: %.3f ms", shape, cpus, t[chain]);
    if (target > 0) std::printf(" %s\n", t[chain] < target ? "(target met)" : target == 10.0 ? "(above target 10 ms)" : "(above target 33 ms)");
    else std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
