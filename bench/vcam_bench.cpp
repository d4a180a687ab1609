// The virtual camera's per-frame pixel work: the NV12 1080p frame scaled to a
// 720p NV12 or I420 sample, against a memcpy of the 720p output size in the
// same run (target: the scaler within 3x of the copy). The other sizes the
// camera serves are measured for the record.
#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "components/TessikCamera/core/nv12_scaler.h"

namespace {

std::vector<uint8_t> Frame(int w, int h) {
  std::vector<uint8_t> f(Yuv420FrameBytes(w, h));
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 31 + (i >> 11));
  return f;
}

void BM_Memcpy720p(benchmark::State& state) {
  const auto src = Frame(1280, 720);
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_Memcpy720p);

void BM_Scale(benchmark::State& state, int sw, int sh, int dw, int dh, int kind) {
  const auto src = Frame(sw, sh);
  std::vector<uint8_t> dst(Yuv420FrameBytes(dw, dh));
  NV12Scaler scaler;
  scaler.kind = kind;
  scaler.src_width = sw;
  scaler.src_height = sh;
  scaler.dst_width = dw;
  scaler.dst_height = dh;
  for (auto _ : state) {
    scaler.Scale(dst.data(), src.data());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dst.size()));
}
BENCHMARK_CAPTURE(BM_Scale, nv12_1080p_to_720p, 1920, 1080, 1280, 720, NV12Scaler::kNV12);
BENCHMARK_CAPTURE(BM_Scale, i420_1080p_to_720p, 1920, 1080, 1280, 720, NV12Scaler::kI420);
BENCHMARK_CAPTURE(BM_Scale, i420_720p_same_size, 1280, 720, 1280, 720, NV12Scaler::kI420);
BENCHMARK_CAPTURE(BM_Scale, nv12_720p_to_4k, 1280, 720, 3840, 2160, NV12Scaler::kNV12);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto copy = reporter.real_ns("BM_Memcpy720p");
  for (const char* name : {"BM_Scale/nv12_1080p_to_720p", "BM_Scale/i420_1080p_to_720p"}) {
    const auto scale = reporter.real_ns(name);
    if (!copy || !scale) continue;
    const double ratio = *scale / *copy;
    std::printf("%s vs memcpy of the 720p frame: %.2fx %s\n", name, ratio,
                ratio <= 3.0 ? "(target met)" : "(above target 3.00x)");
  }
  benchmark::Shutdown();
  return 0;
}
