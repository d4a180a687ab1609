// One invoke of the face model and of the segmentation model, on the fast
// path (XNNPACK) with 1 and 4 threads and on the reference kernels (which run
// on the calling thread), measured in the same run. Prints time, GFLOP/s from
// each model's multiply-add count and the fast path's speed-up over the
// reference. Target: the fast path under 1.5 ms per model on one core.
// Models from TESSIK_MODELS_DIR (default: the tree's models/, see scripts/setup-models).
#include <benchmark/benchmark.h>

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

void RegisterAll() {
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

// The median time of the benchmark registered as `name` (the library adds
// suffixes such as "/min_time:0.500/real_time" to the name it reports).
std::optional<double> RealNs(const bench::RatioReporter& reporter, const std::string& name) {
  for (const auto& [key, runs] : reporter.runs())
    if (key == name || key.rfind(name + "/", 0) == 0) return bench::Median(runs.real_ns);
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RegisterAll();
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-14s %-18s %10s %8s %9s %12s\n", "model", "path", "ms/invoke", "MFLOP", "GFLOP/s", "vs reference");
  for (const ModelFile& m : kModels) {
    const auto ref = RealNs(reporter, Name(m, false, 1));
    for (int variant = 0; variant < 3; ++variant) {
      const bool fast = variant > 0;
      const int threads = variant == 2 ? 4 : 1;
      const std::string name = Name(m, fast, threads);
      const auto ns = RealNs(reporter, name);
      if (!ns || !g_mflops.count(name)) continue;
      const double ms = *ns / 1e6;
      const double gflops = g_mflops[name] / 1e3 / (ms / 1e3);
      std::printf("%-14s %-18s %10.3f %8.1f %9.2f", m.label, name.c_str() + std::string(m.label).size() + 1, ms,
                  g_mflops[name], gflops);
      if (fast && ref) std::printf(" %11.1fx", *ref / *ns);
      else std::printf(" %12s", "");
      if (fast && threads == 1) std::printf("  %s", ms < 1.5 ? "(target met)" : "(above target 1.5 ms)");
      std::printf("\n");
    }
  }
  benchmark::Shutdown();
  return 0;
}
