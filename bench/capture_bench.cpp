// The sample callback turning camera samples into delivered images, against
// the plain OpenCV call on the same bytes in the same run.
//
// MJPG samples are decoded on the callback's decoding threads, so its cost per
// frame is the time between delivered frames while the camera keeps every
// decoding thread busy (targets: at most 0.6x the plain imdecode at 1080p, and
// a 2160p camera paced at 30 fps delivered whole). The single-thread figures
// show the decoder alone. Run under `taskset -c 0-3` for the four-core figures.
//
// The raw camera's frame receiver (pacing, the camera node's weak lock, the
// empty snapshot-queue drain) per admitted frame, against calling the camera
// node directly in the same run (target: under 1 us added per frame); the
// same pair over a receiver that does nothing isolates the added cost.
#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <tuple>

#include "capture/callback.h"
#include "capture/capture.h"
#include "capture/decode_pool.h"
#include "capture/mjpg.h"
#include "image/image.h"
#include "image/plain/pixel_format.h"
#include "platform/capture/synthetic/synthetic_camera.h"
#include "backend/raw_frames.h"
#include "opencl/allocator.h"
#include "opencl/context.h"
#include "opencl/queue.h"
#include "pipeline/node.h"
#include "pipeline/packet.h"
#include "pipeline/camera_node.h"
#include "platform/base/clock.h"

namespace {

namespace pc = platform::capture;

// Holds the latest frame only, like a receiver that hands frames on, and
// counts what it was given.
class Sink : public capture::Delegate {
 public:
  void on_frame(std::shared_ptr<image::Image> image) override {
    std::lock_guard lock(mutex_);
    last_ = std::move(image);
    ++count_;
    cv_.notify_all();
  }
  void WaitFor(int64_t n) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return count_ >= n; });
  }
  int64_t count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::shared_ptr<image::Image> last_;
  int64_t count_ = 0;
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

pc::MediaSample SampleOf(const std::vector<uint8_t>& bytes) {
  pc::MediaSample sample;
  sample.data = bytes.data();
  sample.length = static_cast<int32_t>(bytes.size());
  return sample;
}

// Counts the decodes the callback finishes (the real decoder underneath).
class CountingDecoder {
 public:
  cv::Mat operator()(const uint8_t* data, size_t length) {
    cv::Mat bgr = capture::DecodeMjpg(data, length);
    std::lock_guard lock(mutex_);
    ++decoded_;
    cv_.notify_all();
    return bgr;
  }
  void WaitFor(int64_t n) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return decoded_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int64_t decoded_ = 0;
};

// MJPG frames through the callback as fast as its decoding threads take them:
// each iteration hands one sample in and waits until the one `threads` samples
// older is decoded, so every thread stays busy and no sample waits to be
// replaced. The time per iteration is the time between frames; "dropped"
// counts frames that a newer one overtook on the way to the receiver.
void RunMjpg(benchmark::State& state, int threads) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto bytes = Mjpg(w, h);
  auto sink = std::make_shared<Sink>();
  auto decoder = std::make_shared<CountingDecoder>();
  capture::DecodeOptions options;
  options.threads = threads;
  options.decode_mjpg = [decoder](const uint8_t* data, size_t length) { return (*decoder)(data, length); };
  capture::DShowCallback callback(sink, pc::MakeVideoMediaType(pc::MEDIASUBTYPE_MJPG, w, h, 333333), options);
  const int in_flight = callback.decode_threads();
  int64_t handed_in = 0;
  // Untimed: the frame buffers are made and faulted in once, as at the start
  // of a stream, and every thread is given its first sample.
  for (int i = 0; i < 4 * in_flight; ++i) {
    pc::MediaSample sample = SampleOf(bytes);
    callback.SampleCB(0, &sample);
    ++handed_in;
    if (handed_in > in_flight) decoder->WaitFor(handed_in - in_flight);
  }
  for (auto _ : state) {
    pc::MediaSample sample = SampleOf(bytes);
    callback.SampleCB(0, &sample);
    ++handed_in;
    decoder->WaitFor(handed_in - in_flight);
  }
  callback.Drain();
  state.counters["threads"] = in_flight;
  state.counters["dropped"] = static_cast<double>(handed_in - sink->count());
}

void BM_CallbackMjpg(benchmark::State& state) { RunMjpg(state, capture::DefaultDecodeThreads()); }
void BM_CallbackMjpgOneThread(benchmark::State& state) { RunMjpg(state, 1); }

// A camera paced at 30 frames a second for three seconds: how many frames a
// second reach the receiver, and how many the callback dropped.
void BM_CallbackMjpgAt30Fps(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto bytes = Mjpg(w, h);
  constexpr int kFrames = 90;
  const auto interval = std::chrono::microseconds(33333);
  double delivered_fps = 0, dropped = 0;
  int threads = 0;
  for (auto _ : state) {
    auto sink = std::make_shared<Sink>();
    capture::DShowCallback callback(sink, pc::MakeVideoMediaType(pc::MEDIASUBTYPE_MJPG, w, h, 333333));
    threads = callback.decode_threads();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) {
      std::this_thread::sleep_until(start + i * interval);
      pc::MediaSample sample = SampleOf(bytes);
      callback.SampleCB(0, &sample);
    }
    callback.Drain();
    const double camera_seconds = std::chrono::duration<double>(kFrames * interval).count();
    delivered_fps = static_cast<double>(sink->count()) / camera_seconds;
    dropped = kFrames - static_cast<double>(sink->count());
  }
  state.counters["threads"] = threads;
  state.counters["delivered_fps"] = delivered_fps;
  state.counters["dropped"] = dropped;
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
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto bytes = Yuy2(w, h);
  auto sink = std::make_shared<Sink>();
  capture::DShowCallback callback(sink, pc::MakeVideoMediaType(pc::MEDIASUBTYPE_YUY2, w, h, 333333));
  for (auto _ : state) {
    pc::MediaSample sample = SampleOf(bytes);
    callback.SampleCB(0, &sample);
  }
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

BENCHMARK(BM_CallbackMjpg)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_CallbackMjpgOneThread)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_PlainImdecode)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallbackMjpgAt30Fps)->Args({3840, 2160})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CallbackYuy2)->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCvtColor)->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// The frame receiver's cost per frame. Every frame moves the pacer's clock by
// 34 ms, so each one is admitted and takes the whole path; the direct runs
// move the clock too, so the difference is the receiver alone.
std::shared_ptr<image::Image> CameraFrame(int w, int h) {
  return image::MakeCVImage(pc::synthetic::RenderTestPicture(1, w, h), PixelFormat_BGR);
}

std::shared_ptr<opencl::Context> SharedContext() {
  static std::shared_ptr<opencl::Context> context = std::make_shared<opencl::Context>();
  return context;
}

class Noop : public capture::Delegate {
 public:
  void on_frame(std::shared_ptr<image::Image> image) override { benchmark::DoNotOptimize(image.get()); }
};

constexpr auto kAdmit = std::chrono::milliseconds(34);

// The end of the road: waits for the camera node's upload and conversion, so
// each frame is timed whole.
class FinishingSink : public pipeline::NodeIn {
 public:
  void push(opencl::Queue& upstream, std::shared_ptr<pipeline::Packet> packet) override {
    upstream.Finish();
    benchmark::DoNotOptimize(packet.get());
  }
};

template <bool kThroughReceiver>
void RunCameraNode(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  auto context = SharedContext();
  auto allocator = std::make_shared<opencl::LookupAllocator>(std::make_shared<opencl::BasicAllocator>(context));
  auto node = std::make_shared<CameraNode>(context, allocator);
  node->next = std::make_shared<FinishingSink>();
  auto clock = std::make_shared<platform::base::SimulatedClock>();
  backend::internal::raw_event_delegate receiver("backend", clock);
  receiver.frame_delegate = node;
  capture::Delegate& entry = kThroughReceiver ? static_cast<capture::Delegate&>(receiver) : *node;
  auto frame = CameraFrame(w, h);
  for (int i = 0; i < 3; ++i) {  // untimed: the first frames of a size clear the buffer caches
    clock->Advance(kAdmit);
    entry.on_frame(frame);
  }
  for (auto _ : state) {
    clock->Advance(kAdmit);
    entry.on_frame(frame);
  }
  opencl::LookupAllocator::ClearAll();
}
void BM_CameraNodeDirect(benchmark::State& state) { RunCameraNode<false>(state); }
void BM_CameraNodeThroughReceiver(benchmark::State& state) { RunCameraNode<true>(state); }

template <bool kThroughReceiver>
void RunNoop(benchmark::State& state) {
  auto next = std::make_shared<Noop>();
  auto clock = std::make_shared<platform::base::SimulatedClock>();
  backend::internal::raw_event_delegate receiver("backend", clock);
  receiver.frame_delegate = next;
  capture::Delegate& entry = kThroughReceiver ? static_cast<capture::Delegate&>(receiver) : *next;
  auto frame = CameraFrame(64, 36);
  for (auto _ : state) {
    clock->Advance(kAdmit);
    entry.on_frame(frame);
  }
}
void BM_NoopDirect(benchmark::State& state) { RunNoop<false>(state); }
void BM_NoopThroughReceiver(benchmark::State& state) { RunNoop<true>(state); }

// A frame the pacer turns away: one clock read.
void BM_ReceiverSkippedFrame(benchmark::State& state) {
  auto next = std::make_shared<Noop>();
  auto clock = std::make_shared<platform::base::SimulatedClock>();
  backend::internal::raw_event_delegate receiver("backend", clock);
  receiver.frame_delegate = next;
  auto frame = CameraFrame(64, 36);
  receiver.on_frame(frame);
  for (auto _ : state) receiver.on_frame(frame);
}

BENCHMARK(BM_CameraNodeDirect)->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CameraNodeThroughReceiver)->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NoopDirect);
BENCHMARK(BM_NoopThroughReceiver);
BENCHMARK(BM_ReceiverSkippedFrame);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const struct {
    const char* label;
    std::string ours, plain;
    double target;  // 0: no target, for information
  } pairs[] = {
      {"MJPG 1080p -> BGR", "BM_CallbackMjpg/1920/1080/process_time/real_time", "BM_PlainImdecode/1920/1080", 0.60},
      {"MJPG 2160p -> BGR", "BM_CallbackMjpg/3840/2160/process_time/real_time", "BM_PlainImdecode/3840/2160", 0},
      {"MJPG 1080p -> BGR, one decoding thread", "BM_CallbackMjpgOneThread/1920/1080/process_time/real_time",
       "BM_PlainImdecode/1920/1080", 0},
      {"MJPG 2160p -> BGR, one decoding thread", "BM_CallbackMjpgOneThread/3840/2160/process_time/real_time",
       "BM_PlainImdecode/3840/2160", 0},
      {"YUY2 1080p -> RGB", "BM_CallbackYuy2/1920/1080", "BM_PlainCvtColor/1920/1080", 1.10},
  };
  for (const auto& p : pairs) {
    const auto ours = reporter.real_ns(p.ours), plain = reporter.real_ns(p.plain);
    if (!ours || !plain) continue;
    const double ratio = *ours / *plain;
    const auto threads = reporter.counter(p.ours, "threads");
    std::printf("%s: sample callback / plain OpenCV = %.3fx", p.label, ratio);
    if (threads) std::printf(" (%.0f decoding threads, %.2f ms a frame)", *threads, *ours / 1e6);
    if (p.target > 0)
      std::printf(ratio <= p.target ? " (target %.2fx met)" : " (above target %.2fx)", p.target);
    std::printf("\n");
  }
  const std::string paced = "BM_CallbackMjpgAt30Fps/3840/2160/iterations:1/real_time";
  if (auto fps = reporter.counter(paced, "delivered_fps")) {
    const double dropped = reporter.counter(paced, "dropped").value_or(0);
    const double threads = reporter.counter(paced, "threads").value_or(0);
    std::printf("MJPG 2160p camera at 30 fps: %.1f fps delivered, %.0f of 90 dropped, %.0f decoding threads %s\n", *fps,
                dropped, threads, dropped == 0 ? "(target met)" : "(target 30 fps missed)");
  }
  for (const auto& [label, ours, plain] :
       {std::tuple<const char*, const char*, const char*>{"camera node 1080p", "BM_CameraNodeThroughReceiver/1920/1080",
                                                          "BM_CameraNodeDirect/1920/1080"},
        {"receiver alone", "BM_NoopThroughReceiver", "BM_NoopDirect"}}) {
    const auto through = reporter.real_ns(ours), direct = reporter.real_ns(plain);
    if (!through || !direct) continue;
    const double added = *through - *direct;
    std::printf("frame receiver, %s: %.0f ns added per frame (%.3fx)%s\n", label, added, *through / *direct,
                added < 1000 ? " (target under 1 us met)" : " (above target 1 us)");
  }
  benchmark::Shutdown();
  return 0;
}
