// Every "uvc.uvc_info" goes through the UVC controller's key table and into its
// ranges, each value through the double assignment helper. Measured on a
// 15-member report (the thirteen controls, "powerline" and "gamma"), two
// reports taking turns so that every value changes, against a plain loop that
// reads the same doubles out of the same JSON. Target: within 3x.
// The scalar helpers run for every field of every event and every QML write:
// their allocations are counted. Target: none.
#include <QGuiApplication>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <nlohmann/json.hpp>

#include "bench/ratio_reporter.h"
#include "controllers/assign.h"
#include "controllers/uvc_controller.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Json = nlohmann::json;

Json report(double shift) {
  Json out = Json::object();
  const char* keys[] = {"exposure", "whitebalance", "saturation", "hue", "zoom", "gain", "backlight", "brightness",
                        "contrast", "sharpness", "pan", "tilt", "roll", "powerline", "gamma"};
  double base = 1;
  for (const char* key : keys) {
    out[key] = {{"current", base + shift}, {"min", -base - shift}, {"max", 10 * base + shift},
                {"step", 1 + shift}, {"def", base}, {"has_auto", false}};
    base += 3;
  }
  return out;
}

const Json& reportA() {
  static const Json r = report(0);
  return r;
}
const Json& reportB() {
  static const Json r = report(0.5);
  return r;
}

Tessik::Controls::UvcController& controller() {
  static auto* c = new Tessik::Controls::UvcController(nullptr);
  return *c;
}

void BM_UvcReportThroughKeyTableAndRanges(benchmark::State& state) {
  auto& uvc = controller();
  bool flip = false;
  for (auto _ : state) {
    const Json& r = flip ? reportB() : reportA();
    flip = !flip;
    for (auto it = r.begin(); it != r.end(); ++it) {
      Tessik::Controls::UvcControl control;
      if (!Tessik::Controls::uvcControlOfKey(it.key(), control)) continue;
      uvc.controlRange(control)->updateFromJson(it.value());
    }
  }
}
BENCHMARK(BM_UvcReportThroughKeyTableAndRanges)->Repetitions(5);

void BM_PlainLoopReadingTheSameDoubles(benchmark::State& state) {
  double values[15][4] = {};
  bool flip = false;
  for (auto _ : state) {
    const Json& r = flip ? reportB() : reportA();
    flip = !flip;
    int i = 0;
    for (auto it = r.begin(); it != r.end(); ++it, ++i) {
      const Json& m = it.value();
      values[i][0] = m["current"].get<double>();
      values[i][1] = m["min"].get<double>();
      values[i][2] = m["max"].get<double>();
      values[i][3] = m["step"].get<double>();
    }
    benchmark::DoNotOptimize(values);
  }
}
BENCHMARK(BM_PlainLoopReadingTheSameDoubles)->Repetitions(5);

// Allocations per call of the scalar helpers, plain and from JSON.
long scalarAllocations(int calls) {
  const Json object = {{"b", true}, {"i", 7}, {"f", 0.5}, {"d", 2.25}};
  const std::string kb = "b", ki = "i", kf = "f", kd = "d";
  bool b = false;
  int i = 0;
  float f = 0;
  double d = 0;
  const long before = g_allocations.load();
  for (int n = 0; n < calls; ++n) {
    assignIfChanged(b, n % 2 == 0);
    assignIfChanged(i, n);
    assignIfChanged(f, float(n));
    assignIfChanged(d, double(n));
    assignFromJson(b, object, kb);
    assignFromJson(i, object, ki);
    assignFromJson(f, object, kf);
    assignFromJson(d, object, kd);
    b = false, i = 0, f = 0, d = 0;
  }
  benchmark::DoNotOptimize(b), benchmark::DoNotOptimize(i), benchmark::DoNotOptimize(f),
      benchmark::DoNotOptimize(d);
  return g_allocations.load() - before;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  // The controller must really take the report, or the comparison means nothing.
  controller();
  for (auto it = reportB().begin(); it != reportB().end(); ++it) {
    Tessik::Controls::UvcControl control;
    if (Tessik::Controls::uvcControlOfKey(it.key(), control))
      controller().controlRange(control)->updateFromJson(it.value());
  }
  if (controller().zoomRange()->max() != reportB()["zoom"]["max"].get<double>() ||
      controller().zoom() != reportB()["zoom"]["current"].get<double>()) {
    std::fprintf(stderr, "the report did not reach the zoom range\n");
    return 1;
  }
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto through = reporter.real_ns("BM_UvcReportThroughKeyTableAndRanges/repeats:5");
  const auto plain = reporter.real_ns("BM_PlainLoopReadingTheSameDoubles/repeats:5");
  if (through && plain) {
    const double ratio = *through / *plain;
    std::printf("UVC report through key table and ranges vs plain loop (median wall time): %.2fx %s\n", ratio,
                ratio <= 3.0 ? "(target met)" : "(above target 3.00x)");
  }
  const int calls = 100000;
  const long allocations = scalarAllocations(calls);
  std::printf("scalar helpers: %ld allocations in %d rounds of 8 calls %s\n", allocations, calls,
              allocations == 0 ? "(target met)" : "(above target 0)");
  benchmark::Shutdown();
  return 0;
}
