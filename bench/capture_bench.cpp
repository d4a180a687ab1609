// Cost of the capture layer around each decode: the sample callback turning a
// camera sample into a delivered image, against the plain OpenCV call on the
// same bytes in the same run. Prints the overhead ratio per case (target:
// within 10% of the plain call).
#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"

#include <cstdio>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "capture/callback.h"
#include "capture/capture.h"
#include "image/image.h"
#include "platform/capture/synthetic/synthetic_camera.h"

namespace {

namespace pc = platform::capture;

// Holds the latest frame only, like a receiver that hands frames on.
class Sink : public capture::Delegate {
 public:
  void on_frame(std::shared_ptr<image::Image> image) override { last = std::move(image); }
  std::shared_ptr<image::Image> last;
};

std::vector<uint8_t> Mjpg(int width, int height) {
  std::vector<uint8_t> bytes;
  cv::imencode(".jpg", pc::synthetic::RenderTestPicture(1, width, height), bytes, {cv::IMWRITE_JPEG_QUALITY, 85});
  return bytes;
}

std::vector<uint8_t> Yuy2(int width, int height) {
  std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 2);
  pc::synthetic::BgrToYuy2(pc::synthetic::RenderTestPicture(1, width, height), bytes.data());
  return bytes;
}

// The sample callback's whole job per frame on the given bytes.
void RunCallback(benchmark::State& state, const pc::Guid& subtype, const std::vector<uint8_t>& bytes) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  auto sink = std::make_shared<Sink>();
  capture::DShowCallback callback(sink, pc::MakeVideoMediaType(subtype, w, h, 333333));
  for (auto _ : state) {
    pc::MediaSample sample;
    sample.data = bytes.data();
    sample.length = static_cast<int32_t>(bytes.size());
    callback.SampleCB(0, &sample);
    benchmark::DoNotOptimize(sink->last);
  }
}

void BM_CallbackMjpg(benchmark::State& state) {
  RunCallback(state, pc::MEDIASUBTYPE_MJPG, Mjpg(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
}

void BM_PlainImdecode(benchmark::State& state) {
  const auto bytes = Mjpg(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    cv::Mat bgr = cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<uint8_t*>(bytes.data())),
                               cv::IMREAD_COLOR);
    benchmark::DoNotOptimize(bgr.data);
  }
}

void BM_CallbackYuy2(benchmark::State& state) {
  RunCallback(state, pc::MEDIASUBTYPE_YUY2, Yuy2(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
}

void BM_PlainCvtColor(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  auto bytes = Yuy2(w, h);
  for (auto _ : state) {
    cv::Mat rgb;
    cv::cvtColor(cv::Mat(h, w, CV_8UC2, bytes.data()), rgb, cv::COLOR_YUV2RGB_YUY2);
    benchmark::DoNotOptimize(rgb.data);
  }
}

BENCHMARK(BM_CallbackMjpg)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainImdecode)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallbackYuy2)->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCvtColor)->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const struct {
    const char* label;
    std::string ours, plain;
  } pairs[] = {
      {"MJPG 1080p -> BGR", "BM_CallbackMjpg/1920/1080", "BM_PlainImdecode/1920/1080"},
      {"MJPG 2160p -> BGR", "BM_CallbackMjpg/3840/2160", "BM_PlainImdecode/3840/2160"},
      {"YUY2 1080p -> RGB", "BM_CallbackYuy2/1920/1080", "BM_PlainCvtColor/1920/1080"},
  };
  for (const auto& p : pairs) {
    const auto ours = reporter.real_ns(p.ours), plain = reporter.real_ns(p.plain);
    if (!ours || !plain) continue;
    const double ratio = *ours / *plain;
    std::printf("%s: sample callback / plain OpenCV = %.3fx %s\n", p.label, ratio,
                ratio <= 1.10 ? "(target met)" : "(above target 1.10x)");
  }
  benchmark::Shutdown();
  return 0;
}
