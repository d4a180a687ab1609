// The colour-correction node's process() on an RGB frame with a generated
// colour card in it, on the OpenCL device, at 1280 x 720 and 1920 x 1080:
//  - idle (no run, no card scan): the stamp and the hand-over, against a
//    pass-through node that only hands the packet on (what stood in for the
//    node before), in the same run;
//  - tuning: a run with the card in view and 33 ms of simulated clock per
//    frame, so the detector runs every ~100 ms and the tuners step at their
//    own rates; mean and worst frame, against one opencl::Download of the frame.
// Targets: idle adds under 5 us a frame to the pass-through; the worst tuning
// frame at 1080p under 33 ms (on 2 cores; grading and the overlay share it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <tuple>
#include <vector>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "ai/colorcorrection/testing/card_generator.h"
#include "bench/ratio_reporter.h"
#include "bus/pubsub.h"
#include "image/image.h"
#include "image/pixel_format.h"
#include "opencl/allocator.h"
#include "opencl/context.h"
#include "opencl/queue.h"
#include "opencl/transfer.h"
#include "pipeline/color_correction_node.h"
#include "pipeline/packet.h"
#include "platform/base/clock.h"

namespace {

using namespace std::chrono_literals;
constexpr double kFrameNs = 1e9 / 30;

// The backend loop's part: own publishes come back to the subscribers when
// deliver() is called (outside the timed frames).
class EchoBus final : public pubsub::Interface {
 public:
  bus::Subscription subscribe(const std::string& topic, const std::string& event, EventHandler handler) override {
    return handlers_.add(topic + "/" + event, std::move(handler));
  }
  void publish(const std::string& topic, const std::string& event, const pubsub::Json& data) override {
    queued_.emplace_back(topic + "/" + event, data);
  }
  void assign(const std::string&, RequestHandler) override {}
  void call(const std::string&, const std::shared_ptr<pubsub::JsonPromise>&, const pubsub::Json&) override {}
  void deliver() {
    while (!queued_.empty()) {
      auto [key, data] = std::move(queued_.front());
      queued_.pop_front();
      handlers_.each(key, [&data = data](const EventHandler& h) {
        h(data);
        return true;
      });
    }
  }

 private:
  bus::HandlerTable<void(const pubsub::Json&)> handlers_;
  std::deque<std::pair<std::string, pubsub::Json>> queued_;
};

class Drain : public pipeline::NodeIn {
 public:
  void push(opencl::Queue& upstream, std::shared_ptr<pipeline::Packet>) override { upstream.Finish(); }
};

// The node it replaced: hands every packet on untouched.
class PassThrough final : public BufferNode, public pipeline::NodeOut {
 public:
  PassThrough(std::shared_ptr<opencl::Context> c, std::shared_ptr<opencl::Allocator> a)
      : BufferNode(std::move(c), std::move(a), 1, "PassThrough") {}
  ~PassThrough() override { stop_workers(); }
  void process(const Ticket&, opencl::Queue& queue, std::shared_ptr<pipeline::Packet> packet) override {
    emit(queue, std::move(packet));
  }
};

struct Setup {
  Setup() {
    context = std::make_shared<opencl::Context>();
    allocator = std::make_shared<opencl::BasicAllocator>(context);
    queue = std::make_unique<opencl::Queue>(context, allocator);
  }
  std::shared_ptr<opencl::Image> Frame(int w, int h) {
    cv::Mat rgb = ai::colorcorrection::testing::grey_frame(w, h, 128);
    ai::colorcorrection::testing::CardSpec spec;
    spec.side = 100.0 * h / 720;
    spec.centre = {w * 0.55, h * 0.28};
    spec.gains = {0.9, 1.0, 1.1};  // off: the tuners keep stepping
    ai::colorcorrection::testing::draw_card(rgb, spec);
    return opencl::Upload(*queue, image::CVImage(rgb, PixelFormat_RGB));
  }
  std::shared_ptr<opencl::Context> context;
  std::shared_ptr<opencl::Allocator> allocator;
  std::unique_ptr<opencl::Queue> queue;
};

Setup& S() {
  static Setup* s = new Setup;
  return *s;
}

const BufferNodeTicket kTicket{0, 0};

void Idle(benchmark::State& state, int w, int h) {
  auto frame = S().Frame(w, h);
  auto node = std::make_shared<ColorCorrectionNode>(std::make_shared<EchoBus>(), S().context, S().allocator, 1);
  node->next = std::make_shared<Drain>();
  for (auto _ : state) node->process(kTicket, *S().queue, pipeline::Packet::create(frame));
}

void Passing(benchmark::State& state, int w, int h) {
  auto frame = S().Frame(w, h);
  auto node = std::make_shared<PassThrough>(S().context, S().allocator);
  node->next = std::make_shared<Drain>();
  for (auto _ : state) node->process(kTicket, *S().queue, pipeline::Packet::create(frame));
}

void Tuning(benchmark::State& state, int w, int h) {
  auto frame = S().Frame(w, h);
  auto clock = std::make_shared<platform::base::SimulatedClock>(platform::base::Clock::TimePoint(100s));
  auto bus = std::make_shared<EchoBus>();
  ColorCorrectionNode::Parts parts;
  parts.clock = clock;
  auto node = std::make_shared<ColorCorrectionNode>(bus, S().context, S().allocator, 1, parts);
  node->next = std::make_shared<Drain>();
  double worst = 0;
  int64_t frames = 0;
  auto start_run = [&] {
    // A run ends once its tuners finish or stop at a limit: start another.
    if (!node->cached_status.started.value_or(false)) (void)node->start_run();
  };
  bus->deliver();
  // The detector's and the tuners' first runs are not what a frame costs.
  for (int i = 0; i < 30; ++i) {
    start_run();
    bus->deliver();
    clock->Advance(33ms);
    node->process(kTicket, *S().queue, pipeline::Packet::create(frame));
    bus->deliver();
  }
  for (auto _ : state) {
    start_run();
    bus->deliver();
    clock->Advance(33ms);
    const auto t0 = std::chrono::steady_clock::now();
    node->process(kTicket, *S().queue, pipeline::Packet::create(frame));
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    worst = std::max(worst, ns);
    ++frames;
    bus->deliver();
  }
  state.counters["worst_ms"] = worst / 1e6;
  state.counters["frames"] = static_cast<double>(frames);
}

void Download(benchmark::State& state, int w, int h) {
  auto frame = S().Frame(w, h);
  for (auto _ : state) benchmark::DoNotOptimize(opencl::Download(*S().queue, frame));
}

}  // namespace

int main(int argc, char** argv) {
  for (auto [w, h, tag] : {std::tuple{1280, 720, "720p"}, std::tuple{1920, 1080, "1080p"}}) {
    const std::string t = tag;
    benchmark::RegisterBenchmark(("idle/" + t).c_str(), Idle, w, h)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("pass_through/" + t).c_str(), Passing, w, h)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("tuning/" + t).c_str(), Tuning, w, h)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("download/" + t).c_str(), Download, w, h)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n");
  for (const char* t : {"720p", "1080p"}) {
    const std::string s = t;
    const auto idle = reporter.real_ns("idle/" + s), pass = reporter.real_ns("pass_through/" + s);
    const auto tuning = reporter.real_ns("tuning/" + s), download = reporter.real_ns("download/" + s);
    const auto worst = reporter.counter("tuning/" + s, "worst_ms");
    if (idle && pass)
      std::printf("%-14s idle adds %8.3f us to the pass-through (%.2fx) %s\n", t, (*idle - *pass) / 1e3,
                  *pass > 0 ? *idle / *pass : 0.0, *idle - *pass < 5e3 ? "(target 5 us met)" : "(above target 5 us)");
    if (tuning && download && *download > 0)
      std::printf("%-14s tuning mean %7.3f ms = %.2fx download/%s\n", t, *tuning / 1e6, *tuning / *download, t);
    if (worst && download && *download > 0)
      std::printf("%-14s tuning worst %6.3f ms = %.2fx download/%s, %.2f of a frame %s\n", t, *worst,
                  *worst * 1e6 / *download, t, *worst * 1e6 / kFrameNs,
                  s == "1080p" ? (*worst * 1e6 < kFrameNs ? "(target 33 ms met)" : "(above target 33 ms)") : "");
  }
  benchmark::Shutdown();
  return 0;
}
