// One invoke of the face model and of the segmentation model, on the fast
// path (XNNPACK and the runtime's own kernels) with 1 and 4 threads and on the reference kernels (which run
// on the calling thread), measured in the same run, beside the core's
// multiply-add peak for the widest vectors the processor has: a loop of
// independent fused multiply-adds, 16 lanes with AVX-512, 8 with AVX2 and
// FMA, else 4-lane multiplies and adds (narrower loops are shown beside it).
// Prints time, GFLOP/s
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
#include <cstring>
#include <iterator>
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

// The multiply-add peak of one core for the widest vectors it has: enough
// independent chains to keep every FMA unit busy whatever its latency (two
// units of latency four or five need ten), all in registers. Each step is
// a * 0.999 + 0.001, which stays near 1. Narrower loops run beside the widest
// one so that the table shows what each width gives on this processor.
constexpr int kChains = 12;
constexpr int64_t kPeakSteps = 1 << 16;

// One loop per width, each compiled for its instructions; the body is the
// same for all of them.
#define TESSIK_PEAK_LOOP(Vec, set1, add, step)                                \
  Vec acc[kChains];                                                          \
  for (int i = 0; i < kChains; ++i) acc[i] = set1(1.0f + 0.01f * i);         \
  const Vec m = set1(0.999f), a = set1(0.001f);                              \
  for (int64_t s = 0; s < steps; ++s) {                                      \
    for (int i = 0; i < kChains; ++i) acc[i] = step(acc[i], m, a);           \
  }                                                                          \
  Vec sum = acc[0];                                                          \
  for (int i = 1; i < kChains; ++i) sum = add(sum, acc[i]);                  \
  alignas(64) float lanes[sizeof(Vec) / sizeof(float)];                      \
  std::memcpy(lanes, &sum, sizeof sum);                                      \
  benchmark::DoNotOptimize(lanes);

#define TESSIK_MUL_ADD_PS(x, m, a) _mm_add_ps(_mm_mul_ps(x, m), a)

__attribute__((target("avx512f"))) void Avx512Steps(int64_t steps) {
  TESSIK_PEAK_LOOP(__m512, _mm512_set1_ps, _mm512_add_ps, _mm512_fmadd_ps)
}
__attribute__((target("avx2,fma"))) void Avx2Steps(int64_t steps) {
  TESSIK_PEAK_LOOP(__m256, _mm256_set1_ps, _mm256_add_ps, _mm256_fmadd_ps)
}
void SseSteps(int64_t steps) { TESSIK_PEAK_LOOP(__m128, _mm_set1_ps, _mm_add_ps, TESSIK_MUL_ADD_PS) }

#undef TESSIK_MUL_ADD_PS
#undef TESSIK_PEAK_LOOP

struct PeakLoop {
  const char* name;   // the benchmark's
  const char* label;  // what it runs
  int lanes;
  int flops_per_lane_step;  // a fused multiply-add counts two, as do a multiply and an add
  bool available;
  void (*run)(int64_t);
};

// Widest first: the first available one is the anchor of the models' shares.
const PeakLoop kPeaks[] = {
    {"peak/avx512", "16-lane FMA (AVX-512)", 16, 2,
     __builtin_cpu_supports("avx512f") != 0, Avx512Steps},
    {"peak/avx2", "8-lane FMA (AVX2)", 8, 2,
     __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"), Avx2Steps},
    {"peak/sse", "4-lane multiply + add (SSE)", 4, 2, true, SseSteps},
};

double PeakFlops(const PeakLoop& p) {  // per iteration
  return static_cast<double>(p.flops_per_lane_step) * p.lanes * kChains * static_cast<double>(kPeakSteps);
}

const PeakLoop& WidestPeak() {
  for (const PeakLoop& p : kPeaks)
    if (p.available) return p;
  return kPeaks[std::size(kPeaks) - 1];
}

void RegisterAll() {
  for (const PeakLoop& p : kPeaks) {
    if (!p.available) continue;
    benchmark::RegisterBenchmark(p.name, [&p](benchmark::State& state) {
      for (auto _ : state) p.run(kPeakSteps);
      state.counters["GFLOP/s"] = benchmark::Counter(PeakFlops(p) * static_cast<double>(state.iterations()) / 1e9,
                                                     benchmark::Counter::kIsRate);
      state.SetLabel(p.label);
    })->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5);
  }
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
  const PeakLoop& widest = WidestPeak();
  double peak = 0;
  std::printf("\n");
  for (const PeakLoop& p : kPeaks) {
    const auto ns = p.available ? Ns(reporter, p.name, true) : std::nullopt;
    if (!ns || *ns <= 0) continue;
    const double gflops = PeakFlops(p) / *ns;
    if (&p == &widest) peak = gflops;
    std::printf("one core's peak, %-28s %7.2f GFLOP/s of processor time%s\n", p.label, gflops,
                &p == &widest ? "  (the widest vectors: the anchor below)" : "");
  }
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
