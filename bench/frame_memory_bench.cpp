// The per-frame cost of the shared frame memory at 1080p NV12: the writer's
// copy into the next slot with its commit, and the reader's fetch of the
// newest frame, each against a memcpy of the frame's bytes in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "pipeline/vcam/client.h"
#include "pipeline/vcam/server.h"

namespace {

// Times three loops over the same patterned frame: a bare memcpy, a writer that gets a slot, fills
// it and commits, and a reader that fetches what was committed. The writer and reader benchmarks
// each build their own server, and the reader's client finds it through the shared mapping name.
// main then divides each median by the memcpy's.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
const size_t kBytes = vcam::frame_bytes(vcam::kFormatNV12, kWidth, kHeight);

// The process id keeps two runs at the same time from sharing one mapping.
std::string mapping_name() { return "TessikFMO-bench-" + std::to_string(getpid()); }

std::vector<uint8_t> frame() {
  std::vector<uint8_t> f(kBytes);
  // The shifted term breaks the 256-byte repeat: byte 0 is 0, but byte 2048 is 1.
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 31 + (i >> 11));
  return f;
}

void BM_Memcpy(benchmark::State& state) {
  const auto src = frame();
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    // Makes the copied bytes count as observed, so the compiler can't drop the memcpy.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Memcpy);

void BM_WriterFrame(benchmark::State& state) {
  const auto src = frame();
  dshow::Server server(mapping_name());
  for (auto _ : state) {
    vcam::BufferView slot = server.GetBuffer(vcam::kFormatNV12, kWidth, kHeight);
    if (!slot) {
      state.SkipWithError("no slot");
      break;
    }
    std::memcpy(slot.data, src.data(), src.size());
    server.Commit();
  }
}
BENCHMARK(BM_WriterFrame);

void BM_ReaderFrame(benchmark::State& state) {
  const auto src = frame();
  dshow::Server server(mapping_name());
  vcam::BufferView slot = server.GetBuffer(vcam::kFormatNV12, kWidth, kHeight);
  if (slot) std::memcpy(slot.data, src.data(), src.size());
  // The only commit, made before the client exists, so the loop fetches with no writer active.
  server.Commit();
  auto client = vcam::CreateClient(mapping_name());
  for (auto _ : state) {
    auto result = client->GetFrame();
    if (!result.ok() || result.value == nullptr) {
      state.SkipWithError("no frame");
      break;
    }
    benchmark::DoNotOptimize(result.value->pixels.data());
  }
}
BENCHMARK(BM_ReaderFrame);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto copy = reporter.real_ns("BM_Memcpy");
  for (const char* name : {"BM_WriterFrame", "BM_ReaderFrame"}) {
    const auto t = reporter.real_ns(name);
    // A benchmark left out by a command-line filter has no time, so its ratio is not printed.
    if (t && copy) std::printf("%s vs memcpy of the frame: %.2fx\n", name, *t / *copy);
  }
  benchmark::Shutdown();
  return 0;
}
