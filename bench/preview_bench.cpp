// The preview feed's cost. Per frame: allocate, map, copy plane by plane,
// unmap and hand to a sink, against a memcpy of the frame's bytes in the same
// run (target: within 1.5x at 1080p NV12). Per second: the feed polling a
// writer that commits 1080p at 30 fps, against a loop that copies each
// committed frame once; both as CPU time of the reading thread over 5 s.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QTimer>
#include <QVideoSink>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/ratio_reporter.h"
#include "controllers/preview_feed.h"
#include "image/plain/image.h"
#include "pipeline/vcam/client.h"
#include "pipeline/vcam/server.h"

namespace {

using Tessik::Preview::kFrameCodeNV12;

// image is built over bytes.data(), so bytes has to stay declared before it: members are
// initialised in declaration order. A 1920x1080 frame takes 1920 * 1080 * 3 / 2 = 3110400 bytes.
struct Nv12 {
  int w, h;
  std::vector<uint8_t> bytes;
  image::Unsafe image;
  Nv12(int width, int height)
      : w(width), h(height), bytes(size_t(width) * height * 3 / 2, 0x5a),
        image(bytes.data(), kFrameCodeNV12, uint32_t(width), uint32_t(height), int64_t{width} * 6) {}
};

void BM_PreviewFrame(benchmark::State& state) {
  Nv12 src(int(state.range(0)), int(state.range(1)));
  QVideoSink sink;
  for (auto _ : state) {
    QVideoFrame frame;
    if (!Tessik::Preview::copyToVideoFrame(src.image, frame)) state.SkipWithError("copy refused");
    sink.setVideoFrame(frame);
  }
  // Both benchmarks count the same src.bytes.size() per iteration, so their throughput compares
  // directly as well as their times.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.bytes.size()));
}

void BM_Memcpy(benchmark::State& state) {
  Nv12 src(int(state.range(0)), int(state.range(1)));
  std::vector<uint8_t> dst(src.bytes.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.bytes.data(), src.bytes.size());
    // Nothing reads dst, so without these two barriers the compiler could drop the copy and time
    // an empty loop.
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.bytes.size()));
}

// The arguments become part of the run name, as in BM_PreviewFrame/1920/1080. main() looks results
// up by those names, so a size has to match there and in both registrations.
BENCHMARK(BM_PreviewFrame)->Args({1920, 1080})->Args({3840, 2160})->Args({1366, 768});
BENCHMARK(BM_Memcpy)->Args({1920, 1080})->Args({3840, 2160})->Args({1366, 768});

// Counts the calling thread alone: the Writer's thread adds nothing to a figure taken on the main
// thread, nor does time spent asleep.
double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Commits 1080p NV12 frames at 30 fps until stopped.
class Writer {
 public:
  explicit Writer(const std::string& name) : server_(name) {
    // Started in the constructor body, when server_ and stop_ are already initialised for the loop
    // to use.
    thread_ = std::thread([this] {
      auto next = std::chrono::steady_clock::now();
      uint8_t value = 0;
      while (!stop_.load()) {
        if (auto buffer = server_.GetBuffer(kFrameCodeNV12, 1920, 1080)) {
          std::memset(buffer.data, value++, size_t(1920) * 1080 * 3 / 2);
          server_.Commit();
        }
        // The deadline moves by a fixed step instead of being taken from the current time, so a
        // late wake-up shortens the next sleep and the rate stays near 30 fps: about 150 frames in
        // 5 s.
        next += std::chrono::microseconds(33333);
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~Writer() {
    // Set before the join, which would otherwise wait forever. The loop sees the flag after its
    // current sleep, so this can take about 33 ms; server_ is destroyed only once the thread has
    // ended.
    stop_.store(true);
    thread_.join();
  }
  bool ok() const { return server_.has_view(); }

 private:
  dshow::Server server_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One writer serves both measurements, which run one after the other for the same length of time,
// so the two readers never overlap. The process id in the name keeps parallel runs apart.
void feedCpuRatio() {
  const std::string name = "TessikFMO_preview_bench_" + std::to_string(::getpid());
  Writer writer(name);
  if (!writer.ok()) {
    std::printf("feed CPU ratio: no shared memory\n");
    return;
  }
  constexpr int kSeconds = 5;
  // The feed as the preview runs it.
  int delivered = 0;
  double feedCpu = 0;
  {
    // Declared before feed, so that feed, which is handed a pointer to it, is destroyed first.
    QVideoSink sink;
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, [&] { ++delivered; });
    Tessik::Preview::VcamHandler feed(nullptr, Tessik::Preview::sharedMemoryReaders(name));
    feed.setVideoSink(&sink);
    const double start = threadCpuSeconds();
    feed.setEnabled(true);
    // exec() blocks until this timer quits it after 5 * 1000 ms. The clock is already running, so
    // enabling the feed is part of its cost.
    QTimer::singleShot(kSeconds * 1000, qApp, &QCoreApplication::quit);
    qApp->exec();
    feedCpu = threadCpuSeconds() - start;
  }
  // Each committed frame read and copied once.
  int copied = 0;
  double onceCpu = 0;
  {
    auto client = vcam::CreateClient(name);
    std::vector<uint8_t> dst(size_t(1920) * 1080 * 3 / 2);
    int32_t last = -1;
    const double start = threadCpuSeconds();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
    while (std::chrono::steady_clock::now() < end) {
      auto frame = client->GetFrame();
      // Polling every 5 ms meets the same frame about six times at 30 fps; comparing numbers makes
      // only the first sight of it a copy. The repeated GetFrame calls still count as CPU time.
      if (frame.ok() && frame.value != nullptr && frame.value->number != last) {
        last = frame.value->number;
        std::memcpy(dst.data(), frame.value->pixels.data(), std::min(dst.size(), frame.value->pixels.size()));
        ++copied;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    onceCpu = threadCpuSeconds() - start;
  }
  std::printf("feed: %.3f s CPU in %d s (%d frames delivered); once-per-frame copy: %.3f s CPU (%d frames); "
              "ratio %.2fx\n",
              feedCpu, kSeconds, delivered, onceCpu, copied, onceCpu > 0 ? feedCpu / onceCpu : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing here is drawn: no display is needed, as for every benchmark.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* size : {"1920/1080", "3840/2160", "1366/768"}) {
    const auto frame = reporter.real_ns(std::string("BM_PreviewFrame/") + size);
    const auto copy = reporter.real_ns(std::string("BM_Memcpy/") + size);
    // A benchmark filter can leave either row out; that size then gets no ratio.
    if (!frame || !copy) continue;
    const double ratio = *frame / *copy;
    // Only 1080p is held to the target: 280000 ns against 200000 ns prints 1.40x and meets it.
    if (std::strcmp(size, "1920/1080") == 0) {
      std::printf("delivered frame vs memcpy at %s: %.2fx %s\n", size, ratio,
                  ratio <= 1.5 ? "(target met)" : "(above target 1.50x)");
    } else {
      std::printf("delivered frame vs memcpy at %s: %.2fx (for the record)\n", size, ratio);
    }
  }
  feedCpuRatio();
  benchmark::Shutdown();
  return 0;
}
