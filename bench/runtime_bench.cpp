// One invoke of the face model and of the segmentation model, on the fast
// path (XNNPACK and the runtime's own kernels) with 1 and 4 threads and on the reference kernels (which run
// on the calling thread), measured in the same run, beside the core's
// multiply-add peak: a loop of independent 8-lane fused multiply-adds (4-lane
// multiplies and adds where the processor has no FMA). Prints time, GFLOP/s
// from each model's multiply-add count, that as a share of the peak (both in
// processor time) and the fast path's speed-up over the reference. Targets
// on one core: the fast path under 1.5 ms per model and at half the peak or
// more.
// Models from TESSIK_MODELS_DIR (default: the tree's models/, see scripts/setup-models).
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ai/runtime/interpreter.h"
#include "ai/runtime/tensorflow.h"
#include "bench/ratio_reporter.h"
#include "platform/base/testing/tree_path.h"

namespace {

struct ModelFile {
  const char* label;
  const char* file;
};
constexpr ModelFile kModels[] = {{"face", "facedetector/blazeface_short_range.tflite"},
                                 {"segmentation", "selfie_segmentation_landscape.tflite"}};

std::string ModelsDir() {
  const char* dir = std::getenv("TESSIK_MODELS_DIR");
  return dir && *dir ? std::string(dir) : TESSIK_MODELS_DIR;
}

struct Loaded {
  std::unique_ptr<ai::runtime::Model> model;
  std::unique_ptr<ai::runtime::Interpreter> interpreter;
  double mflops = 0;
};

std::unique_ptr<Loaded> Load(const ModelFile& m, bool fast, int threads) {
  auto l = std::make_unique<Loaded>();
  l->model = ai::runtime::Model::BuildFromFile((ModelsDir() + "/" + m.file).c_str());
  if (!l->model) return nullptr;
  TF::CustomResolver resolver;
  ai::runtime::InterpreterBuilder(*l->model, resolver)(&l->interpreter);
  l->interpreter->SetUseFastPath(fast);
  l->interpreter->SetNumThreads(threads);
  if (l->interpreter->AllocateTensors() != ai::runtime::kOpOk) return nullptr;
  auto* input = l->interpreter->input_tensor(0);
  float* data = input->data_as<float>();
  for (size_t i = 0; i < input->bytes / sizeof(float); ++i) data[i] = static_cast<float>(i % 251) / 250.0f;
  int64_t flops = 0;
  for (size_t i = 0; i < l->interpreter->nodes_size(); ++i) flops += l->interpreter->node_flops(i);
  l->mflops = static_cast<double>(flops) / 1e6;
  return l;
}

std::string Name(const ModelFile& m, bool fast, int threads) {
  return std::string(m.label) + (fast ? "/fast/threads:" + std::to_string(threads) : "/reference");
}

std::map<std::string, double> g_mflops;

// The multiply-add peak of one core: enough independent chains to keep every
// FMA unit busy whatever its latency (two units of latency four or five need
// ten), all in registers. Each step is a * 0.999 + 0.001, which stays near 1.
constexpr int kChains = 12;
constexpr int64_t kPeakSteps = 1 << 16;

__attribute__((target("avx2,fma"))) void FmaSteps(int64_t steps) {
  __m256 acc[kChains];
  for (int i = 0; i < kChains; ++i) acc[i] = _mm256_set1_ps(1.0f + 0.01f * i);
  const __m256 m = _mm256_set1_ps(0.999f), a = _mm256_set1_ps(0.001f);
  for (int64_t s = 0; s < steps; ++s) {
    for (int i = 0; i < kChains; ++i) acc[i] = _mm256_fmadd_ps(acc[i], m, a);
  }
  __m256 sum = acc[0];
  for (int i = 1; i < kChains; ++i) sum = _mm256_add_ps(sum, acc[i]);
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, sum);
  benchmark::DoNotOptimize(lanes);
}

void MulAddSteps(int64_t steps) {
  __m128 acc[kChains];
  for (int i = 0; i < kChains; ++i) acc[i] = _mm_set1_ps(1.0f + 0.01f * i);
  const __m128 m = _mm_set1_ps(0.999f), a = _mm_set1_ps(0.001f);
  for (int64_t s = 0; s < steps; ++s) {
    for (int i = 0; i < kChains; ++i) acc[i] = _mm_add_ps(_mm_mul_ps(acc[i], m), a);
  }
  __m128 sum = acc[0];
  for (int i = 1; i < kChains; ++i) sum = _mm_add_ps(sum, acc[i]);
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, sum);
  benchmark::DoNotOptimize(lanes);
}

const bool kHasFma = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
const double kPeakFlops = 2.0 * (kHasFma ? 8 : 4) * kChains * static_cast<double>(kPeakSteps);  // per iteration
const char* const kPeakKind = kHasFma ? "8-lane FMA" : "4-lane multiply + add";
constexpr const char* kPeakName = "peak/fma";

void Peak(benchmark::State& state) {
  for (auto _ : state) {
    if (kHasFma) {
      FmaSteps(kPeakSteps);
    } else {
      MulAddSteps(kPeakSteps);
    }
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(kPeakFlops * static_cast<double>(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
  state.SetLabel(kPeakKind);
}

void RegisterAll() {
  benchmark::RegisterBenchmark(kPeakName, Peak)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5);
  for (const ModelFile& m : kModels) {
    for (int variant = 0; variant < 3; ++variant) {
      const bool fast = variant > 0;
      const int threads = variant == 2 ? 4 : 1;
      const std::string name = Name(m, fast, threads);
      benchmark::RegisterBenchmark(name.c_str(), [m, fast, threads, name](benchmark::State& state) {
        auto l = Load(m, fast, threads);
        if (!l) {
          state.SkipWithError("model missing or not runnable: run scripts/setup-models");
          return;
        }
        g_mflops[name] = l->mflops;
        for (auto _ : state) {
          if (l->interpreter->Invoke() != ai::runtime::kOpOk) {
            state.SkipWithError("invoke failed");
            return;
          }
        }
        state.counters["GFLOP/s"] =
            benchmark::Counter(l->mflops * 1e6 * static_cast<double>(state.iterations()) / 1e9,
                               benchmark::Counter::kIsRate);
      })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(fast ? 0.5 : 1.0);
    }
  }
}

// The median wall (or, with cpu, this thread's processor) time of the
// benchmark registered as `name` (the library adds suffixes such as
// "/min_time:0.500/real_time" to the name it reports).
std::optional<double> Ns(const bench::RatioReporter& reporter, const std::string& name, bool cpu = false) {
  for (const auto& [key, runs] : reporter.runs())
    if (key == name || key.rfind(name + "/", 0) == 0) return bench::Median(cpu ? runs.cpu_ns : runs.real_ns);
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RegisterAll();
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Shares of the peak come from processor time, the loop's and a one-thread
  // run's alike, so that other work on the same core (a loaded machine)
  // leaves them be; the wall times are printed beside them.
  const auto peak_ns = Ns(reporter, kPeakName, true);
  const double peak = peak_ns && *peak_ns > 0 ? kPeakFlops / *peak_ns : 0;
  std::printf("\none core's peak (%s): %.2f GFLOP/s of processor time\n", kPeakKind, peak);
  std::printf("\n%-14s %-18s %10s %8s %8s %9s %8s %12s\n", "model", "path", "ms/invoke", "cpu ms", "MFLOP",
              "GFLOP/s", "of peak", "vs reference");
  for (const ModelFile& m : kModels) {
    const auto ref = Ns(reporter, Name(m, false, 1));
    for (int variant = 0; variant < 3; ++variant) {
      const bool fast = variant > 0;
      const int threads = variant == 2 ? 4 : 1;
      const std::string name = Name(m, fast, threads);
      const auto ns = Ns(reporter, name), cpu_ns = Ns(reporter, name, true);
      if (!ns || !cpu_ns || !g_mflops.count(name)) continue;
      const double ms = *ns / 1e6, cpu_ms = *cpu_ns / 1e6;
      // GFLOP/s of processor time for one thread, of wall time for several.
      const double gflops = g_mflops[name] / 1e3 / ((threads == 1 ? cpu_ms : ms) / 1e3);
      std::printf("%-14s %-18s %10.3f %8.3f %8.1f %9.2f", m.label, name.c_str() + std::string(m.label).size() + 1,
                  ms, cpu_ms, g_mflops[name], gflops);
      if (peak > 0 && threads == 1) std::printf(" %7.0f%%", 100 * gflops / peak);
      else std::printf(" %8s", "");
      if (fast && ref) std::printf(" %11.1fx", *ref / *ns);
      else std::printf(" %12s", "");
      if (fast && threads == 1) {
        std::printf("  %s", ms < 1.5 ? "(target 1.5 ms met)" : "(above target 1.5 ms)");
        if (peak > 0) std::printf(" %s", gflops >= 0.5 * peak ? "(half the peak met)" : "(below half the peak)");
      }
      std::printf("\n");
    }
  }
  benchmark::Shutdown();
  return 0;
}
