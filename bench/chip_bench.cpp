// Firmware burn cost on the simulated chip. The burn moves 8 bytes per
// extension-unit exchange and pauses after every erase; the reference is the
// flash protocol's own minimum: one page-program command per 256-byte page
// written (the serial-number sector is not written) and no pause beyond the
// erases' settle times.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "platform/capture/controls/synthetic_xu.h"
#include "platform/chipsim/chip.h"
#include "platform/base/clock.h"
#include "sonix/commands.h"
#include "sonix/dshow.h"

namespace {

constexpr int kImageSize = 0x40000;
constexpr int kSpared = 0x1000;
constexpr int kPageSize = 256;

std::vector<uint8_t> Image() {
  std::vector<uint8_t> image(kImageSize);
  std::mt19937 rng(11);
  for (auto& b : image) b = static_cast<uint8_t>(rng());
  return image;
}

void BM_FirmwareBurn256K(benchmark::State& state) {
  const auto image = Image();
  auto clock = std::make_shared<platform::base::SimulatedClock>();
  sonix::chip_set_clock(clock);
  int64_t exchanges = 0;
  double simulated_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto chip = std::make_shared<chipsim::Chip>();
    chip->SetRomRecord(0xBFF8, "215R", 1);
    auto device = sonix::Create(std::make_shared<controls::SyntheticXu>(chip));
    const auto slept_from = clock->Now();
    int64_t before = chip->requests();
    state.ResumeTiming();
    bool ok = sonix::FirmwareBurn(device, image.data(), kImageSize, nullptr, nullptr);
    state.PauseTiming();
    if (!ok) state.SkipWithError("burn failed");
    exchanges = chip->requests() - before;
    simulated_s = std::chrono::duration<double>(clock->Now() - slept_from).count();
    state.ResumeTiming();
  }
  sonix::chip_set_clock(nullptr);
  const double min_exchanges = double(kImageSize - kSpared) / kPageSize;
  // Settle times of the erase pattern itself: three 64 KiB blocks and fifteen sectors.
  const double min_pause_s = 3 * 1.0 + 15 * 0.25;
  state.counters["exchanges"] = double(exchanges);
  state.counters["min_exchanges"] = min_exchanges;
  state.counters["exchange_ratio"] = double(exchanges) / min_exchanges;
  state.counters["simulated_s"] = simulated_s;
  state.counters["pause_ratio"] = simulated_s / min_pause_s;
}
BENCHMARK(BM_FirmwareBurn256K)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
