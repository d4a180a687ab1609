// The effect nodes at 1920 x 1080 on the OpenCL device, each against the
// kernels, uploads and renders it is made of, called directly in the same run:
//
// Node/Blur vs Direct/Blur: the blur node at its defaults (iteration 3, edge 5,
//   sharpen 0.6) with the stand-in mask, and its launcher sequence.
// Node/Grading vs Direct/Grading: grading with all four values set.
// Node/Overlay vs Direct/Overlay: a custom frame and the badge (name and logo)
//   over the frame once the composite exists: the per-frame blend and conversion.
// Node/Animation vs Direct/Animation: one playing draw in the middle quarter:
//   the render, upload, blend and conversion.
// Chain/Latency: one frame at a time from the blur node's input to the
//   animation node's output (blur -> colour correction stand-in -> grading ->
//   overlay -> animation), each node on its own workers as in the program.
// Chain/Stream: up to four frames in flight (the blur node's pool); the time
//   per iteration is the time between frames leaving the chain; latency_ms is
//   their mean time through it.
// Target: each node under 1.10x its kernels; the chain's figures are printed
// beside the sum of the direct runs.
#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QtGui/QFont>
#include <QtGui/QGuiApplication>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <rlottie.h>

#include "bus/pubsub.h"
#include "image/image.h"
#include "image/pixel_format.h"
#include "opencl/allocator.h"
#include "opencl/blend.h"
#include "opencl/context.h"
#include "opencl/grading.h"
#include "opencl/kawase.h"
#include "opencl/queue.h"
#include "opencl/resize.h"
#include "opencl/sharpen.h"
#include "opencl/sparse_blur.h"
#include "opencl/transfer.h"
#include "pipeline/animation_node.h"
#include "pipeline/blur_node.h"
#include "pipeline/color_correction_node.h"
#include "pipeline/color_grading_node.h"
#include "pipeline/overlay_node.h"
#include "pipeline/packet.h"
#include "pipeline/person_segmenter.h"
#include "platform/base/testing/tree_path.h"

namespace {

using pipeline::Packet;
namespace fs = std::filesystem;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
const std::string kLottie = std::string(TESSIK_TESTDATA_DIR) + "/red_square.json";
constexpr float kLift = 0.05f, kOffset = 0.02f, kGain = 0.1f, kGamma = 0.1f;

struct NullBus final : pubsub::Interface {
  bus::Subscription subscribe(const std::string&, const std::string&, EventHandler) override { return {}; }
  void publish(const std::string&, const std::string&, const pubsub::Json&) override {}
  void assign(const std::string&, RequestHandler) override {}
  void call(const std::string&, const std::shared_ptr<pubsub::JsonPromise>&, const pubsub::Json&) override {}
};

// Takes what a node hands on; waits for the queue as a buffered node would.
struct Drain : pipeline::NodeIn {
  void push(opencl::Queue& upstream, std::shared_ptr<Packet>) override { upstream.Finish(); }
};
struct OrderedDrain : BufferNodeIn {
  void push(opencl::Queue& upstream, std::shared_ptr<Packet>) override { upstream.Finish(); }
};

struct Rig {
  std::shared_ptr<opencl::Context> context = std::make_shared<opencl::Context>();
  std::shared_ptr<opencl::LookupAllocator> allocator =
      std::make_shared<opencl::LookupAllocator>(std::make_shared<opencl::BasicAllocator>(context));
  opencl::Queue queue{context, allocator};
  std::shared_ptr<NullBus> bus = std::make_shared<NullBus>();
  fs::path dir;
  std::string custom_frame, logo;
  std::shared_ptr<opencl::Image> frame;

  Rig() {
    std::string pattern = (fs::temp_directory_path() / "tessik-nodes-bench.XXXXXX").string();
    dir = mkdtemp(pattern.data());
    // A custom frame: an opaque border around a transparent middle.
    cv::Mat border(kHeight, kWidth, CV_8UC4, cv::Scalar(40, 90, 200, 255));
    border(cv::Rect(80, 80, kWidth - 160, kHeight - 160)).setTo(cv::Scalar::all(0));
    custom_frame = (dir / "frame.png").string();
    cv::imwrite(custom_frame, border);
    logo = (dir / "logo.png").string();
    cv::imwrite(logo, cv::Mat(264, 264, CV_8UC4, cv::Scalar(200, 120, 30, 255)));
    cv::Mat noise(kHeight, kWidth, CV_8UC3);
    cv::RNG(7).fill(noise, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
    frame = opencl::Upload(queue, image::CVImage(noise, PixelFormat_RGB));
  }
  ~Rig() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  static Rig& Get() {
    static Rig* rig = new Rig;
    return *rig;
  }
};

template <typename Op>
void Run(benchmark::State& state, Op op) {
  op();  // warm-up: kernel objects, allocator buckets, first-use work
  op();
  for (auto _ : state) op();
}

// The blur node's frame work written out as its launchers.
std::shared_ptr<opencl::Image> DirectBlur(opencl::Queue& q, EllipseMaskSegmenter& segmenter,
                                          const std::shared_ptr<opencl::Image>& frame) {
  auto mask = segmenter.segment(q, frame);
  mask = opencl::ScaleDown8(q, mask, 512, 288);
  mask = opencl::SmoothMask(q, mask, 18.0f, 12.0f, 3);
  mask = opencl::ScaleDown8(q, mask, frame->width(), frame->height());
  auto sharp = opencl::AdaptiveSharpenWithMask(q, frame, mask, 1.2f);
  auto background = frame;
  for (int i = 1; i < 3; ++i) background = opencl::KawaseBlur(q, background, i, 0.83f);
  auto result = opencl::AlphaBlending(q, sharp, background, mask);
  q.Finish();
  return result;
}

void NodeBlur(benchmark::State& state) {
  Rig& r = Rig::Get();
  BlurNode node(r.bus, r.context, r.allocator, 1);
  node.next = std::make_shared<OrderedDrain>();
  int32_t ticket = 0;
  Run(state, [&] { node.process({0, ++ticket}, r.queue, Packet::create(r.frame)); });
}

void DirectBlurRun(benchmark::State& state) {
  Rig& r = Rig::Get();
  EllipseMaskSegmenter segmenter;
  Run(state, [&] { benchmark::DoNotOptimize(DirectBlur(r.queue, segmenter, r.frame)); });
}

void NodeGrading(benchmark::State& state) {
  Rig& r = Rig::Get();
  auto node = std::make_shared<ColorGradingNode>(r.context, r.allocator);
  node->set_curve_lift(kLift);
  node->set_curve_offset(kOffset);
  node->set_curve_gain(kGain);
  node->set_curve_gamma(kGamma);
  node->next = std::make_shared<Drain>();
  Run(state, [&] { node->push(r.queue, Packet::create(r.frame)); });
}

void DirectGrading(benchmark::State& state) {
  Rig& r = Rig::Get();
  Run(state, [&] {
    benchmark::DoNotOptimize(opencl::ColorGrading(r.queue, r.frame, kLift, kOffset, kGain, kGamma));
    r.queue.Finish();
  });
}

// An overlay node showing the rig's custom frame and a badge with a logo.
std::shared_ptr<OverlayNode> ReadyOverlay(Rig& r) {
  auto node = std::make_shared<OverlayNode>(r.context, r.allocator);
  node->next = std::make_shared<Drain>();
  node->badge().set_name("Ada Lovelace");
  node->badge().set_subtitle("Analytical Engines");
  node->badge().load_logo(r.logo);
  node->badge().set_enabled(true);
  node->set_custom_frame(r.custom_frame);
  while (!node->custom_frame()->ready.load()) usleep(1000);
  return node;
}

void NodeOverlay(benchmark::State& state) {
  Rig& r = Rig::Get();
  auto node = ReadyOverlay(r);
  Run(state, [&] { node->push(r.queue, Packet::create(r.frame)); });
}

void DirectOverlay(benchmark::State& state) {
  Rig& r = Rig::Get();
  // The composite the node builds once: custom frame and badge at the frame size.
  auto node = ReadyOverlay(r);
  auto custom = opencl::ResizeBilinear(r.queue, node->custom_frame()->image, kWidth, kHeight);
  const cv::Mat canvas = node->badge().draw();
  auto badge = opencl::ResizeBilinear(
      r.queue, opencl::Upload(r.queue, image::CVImage(canvas, PixelFormat_BGRA)), kWidth, kHeight);
  auto composite = opencl::AlphaBlending2(r.queue, custom, badge);
  Run(state, [&] {
    auto out = opencl::AlphaBlending2(r.queue, r.frame, composite);
    benchmark::DoNotOptimize(opencl::ColorConvert(r.queue, out, PixelFormat_RGB));
    r.queue.Finish();
  });
}

void NodeAnimation(benchmark::State& state) {
  Rig& r = Rig::Get();
  // A clock standing still keeps the one draw playing at its first frame.
  auto node = std::make_shared<Animation>(r.context, r.allocator, 1, [] { return int64_t{1} << 50; });
  node->next = std::make_shared<Drain>();
  node->load("square", kLottie);
  node->show("square", 0.5f, 0.5f, 0.5f);
  int32_t ticket = 0;
  Run(state, [&] { node->process({0, ++ticket}, r.queue, Packet::create(r.frame)); });
}

void DirectAnimation(benchmark::State& state) {
  Rig& r = Rig::Get();
  std::unique_ptr<rlottie::Animation> animation = rlottie::Animation::loadFromFile(kLottie, true);
  auto surface = std::make_shared<image::Heap>(PixelFormat_BGRA, kWidth, kHeight, 0);
  Run(state, [&] {
    rlottie::Surface target(reinterpret_cast<uint32_t*>(surface->data()), kWidth, kHeight,
                            static_cast<size_t>(surface->stride()));
    target.setDrawRegion(kWidth / 4, kHeight / 4, kWidth / 2, kHeight / 2);
    animation->renderSync(animation->frameAtPos(0.0), target, true);
    auto layer = opencl::Upload(r.queue, surface);
    auto out = opencl::AlphaBlending2(r.queue, r.frame, layer);
    benchmark::DoNotOptimize(opencl::ColorConvert(r.queue, out, PixelFormat_RGB));
    r.queue.Finish();
  });
}

// blur -> colour correction -> grading -> overlay -> animation -> Exit, on
// their own workers; frames enter from the benchmark's thread.
class Chain {
 public:
  // Counts frames leaving the chain and their time through it.
  struct Exit : pipeline::NodeIn {
    void push(opencl::Queue& upstream, std::shared_ptr<Packet> packet) override {
      upstream.Finish();
      const int64_t took = Packet::now_ticks() - packet->start;
      std::lock_guard lock(mutex);
      ++out;
      latency_ticks += took;
      arrived.notify_all();
    }
    std::mutex mutex;
    std::condition_variable arrived;
    int64_t out = 0;
    int64_t latency_ticks = 0;
  };

  explicit Chain(Rig& r) : rig_(r) {
    // The stand-in mask, as DirectBlur uses: the chain is measured, not the model.
    blur_ = std::make_shared<BlurNode>(r.bus, r.context, r.allocator, 4,
                                       [] { return std::make_unique<EllipseMaskSegmenter>(); });
    correction_ = std::make_shared<ColorCorrectionNode>(r.bus, r.context, r.allocator, 1);
    grading_ = std::make_shared<ColorGradingNode>(r.context, r.allocator);
    overlay_ = ReadyOverlay(r);
    animation_ = std::make_shared<Animation>(r.context, r.allocator, 1, [] { return int64_t{1} << 50; });
    exit_ = std::make_shared<Exit>();
    blur_->BufferNodeOut::next = correction_;
    correction_->next = grading_;
    grading_->next = overlay_;
    overlay_->next = animation_;
    animation_->next = exit_;
    grading_->set_curve_lift(kLift);
    grading_->set_curve_offset(kOffset);
    grading_->set_curve_gain(kGain);
    grading_->set_curve_gamma(kGamma);
    animation_->load("square", kLottie);
    animation_->show("square", 0.5f, 0.5f, 0.5f);
    blur_->BufferNode::start();
    correction_->BufferNode::start();
    animation_->BufferNode::start();
  }
  ~Chain() {
    overlay_.reset();
    grading_.reset();
    correction_.reset();
    animation_.reset();
    blur_.reset();  // the chain goes from the blur node downstream
  }

  // A frame whose end, delivered or dropped on the way, lowers the count in flight.
  void Enter() {
    in_flight_.fetch_add(1);
    std::shared_ptr<Packet> packet(new Packet, [this](Packet* p) {
      delete p;
      std::lock_guard lock(exit_->mutex);
      in_flight_.fetch_sub(1);
      exit_->arrived.notify_all();
    });
    packet->start = Packet::now_ticks();
    packet->image = rig_.frame;
    blur_->push(rig_.queue, std::move(packet));
  }
  // Waits (at most 30 s) until more than `out` frames have left or none is in flight.
  void WaitBeyond(int64_t out, int max_in_flight) {
    std::unique_lock lock(exit_->mutex);
    exit_->arrived.wait_for(lock, std::chrono::seconds(30), [&] {
      return exit_->out > out || in_flight_.load() < max_in_flight;
    });
  }
  int in_flight() const { return in_flight_.load(); }
  Exit& exit() { return *exit_; }

 private:
  Rig& rig_;
  std::atomic<int> in_flight_{0};
  std::shared_ptr<BlurNode> blur_;
  std::shared_ptr<ColorCorrectionNode> correction_;
  std::shared_ptr<ColorGradingNode> grading_;
  std::shared_ptr<OverlayNode> overlay_;
  std::shared_ptr<Animation> animation_;
  std::shared_ptr<Exit> exit_;
};

void ChainLatency(benchmark::State& state) {
  Chain chain(Rig::Get());
  for (int i = 0; i < 3; ++i) {  // warm-up; the first frame is lost at the ordered entry
    chain.Enter();
    chain.WaitBeyond(1 << 30, 1);
  }
  int64_t out0, latency0;
  {
    std::lock_guard lock(chain.exit().mutex);
    out0 = chain.exit().out;
    latency0 = chain.exit().latency_ticks;
  }
  for (auto _ : state) {
    chain.Enter();
    chain.WaitBeyond(1 << 30, 1);  // until it has left (or was dropped)
  }
  std::lock_guard lock(chain.exit().mutex);
  const int64_t frames = chain.exit().out - out0;
  state.counters["latency_ms"] =
      frames ? static_cast<double>(chain.exit().latency_ticks - latency0) / frames / 1e4 : 0.0;
  state.counters["delivered"] = static_cast<double>(frames);
}

void ChainStream(benchmark::State& state) {
  constexpr int kInFlight = 4;
  Chain chain(Rig::Get());
  auto fill = [&] {
    while (chain.in_flight() < kInFlight) chain.Enter();
  };
  int64_t out = 0;
  while (out < 8) {  // warm-up
    fill();
    chain.WaitBeyond(out, kInFlight);
    std::lock_guard lock(chain.exit().mutex);
    out = chain.exit().out;
  }
  int64_t out0 = 0, latency0 = 0;
  {
    std::lock_guard lock(chain.exit().mutex);
    out0 = out = chain.exit().out;
    latency0 = chain.exit().latency_ticks;
  }
  for (auto _ : state) {
    // One iteration: until the next frame leaves.
    for (;;) {
      fill();
      chain.WaitBeyond(out, kInFlight);
      std::lock_guard lock(chain.exit().mutex);
      if (chain.exit().out > out) {
        out = chain.exit().out;
        break;
      }
    }
  }
  std::lock_guard lock(chain.exit().mutex);
  const int64_t frames = chain.exit().out - out0;
  state.counters["latency_ms"] =
      frames ? static_cast<double>(chain.exit().latency_ticks - latency0) / frames / 1e4 : 0.0;
}

struct Pair {
  const char* node;
  const char* direct;
};
const Pair kPairs[] = {
    {"Node/Blur", "Direct/Blur"},
    {"Node/Grading", "Direct/Grading"},
    {"Node/Overlay", "Direct/Overlay"},
    {"Node/Animation", "Direct/Animation"},
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);  // the badge paints text
  QFont font = QGuiApplication::font();
  font.setFamily("Inter");
  QGuiApplication::setFont(font);

  // Node and direct runs alternate over three repetitions, so that a change in
  // the machine's load falls on both; flags given on the command line win.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=3";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  bool given = false;
  for (int i = 1; i < argc; ++i) given |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
  if (!given) {
    args.insert(args.begin() + 1, repetitions.data());
    args.insert(args.begin() + 2, interleave.data());
  }
  int args_count = static_cast<int>(args.size());
  benchmark::Initialize(&args_count, args.data());
  // GPU work is waited for, not computed: iterations are counted in real time.
  auto reg = [](const char* name, void (*fn)(benchmark::State&)) {
    return benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->UseRealTime();
  };
  reg("Node/Blur", NodeBlur);
  reg("Direct/Blur", DirectBlurRun);
  reg("Node/Grading", NodeGrading);
  reg("Direct/Grading", DirectGrading);
  reg("Node/Overlay", NodeOverlay);
  reg("Direct/Overlay", DirectOverlay);
  reg("Node/Animation", NodeAnimation);
  reg("Direct/Animation", DirectAnimation);
  reg("Chain/Latency", ChainLatency);
  reg("Chain/Stream", ChainStream);

  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // ms per iteration, medians over repetitions, by name without the run's options.
  std::map<std::string, double> t;
  std::map<std::string, std::string> full_name;
  for (const auto& [name, runs] : reporter.runs()) {
    const std::string base = name.substr(0, name.find("/", name.find('/') + 1));
    t[base] = bench::Median(runs.real_ns) / 1e6;
    full_name[base] = name;
  }
  std::printf("\n%-12s %10s %10s %7s   (1920x1080)\n", "node", "node ms", "direct ms", "ratio");
  double direct_sum = 0;
  bool all = true;
  for (const Pair& p : kPairs) {
    if (!t.count(p.node) || !t.count(p.direct)) {
      all = false;
      continue;
    }
    direct_sum += t[p.direct];
    const double ratio = t[p.node] / t[p.direct];
    std::printf("%-12s %10.3f %10.3f %6.2fx %s\n", p.node + 5, t[p.node], t[p.direct], ratio,
                ratio < 1.10 ? "(target met)" : "(above target 1.10x)");
  }
  if (all) std::printf("sum of the direct runs: %.3f ms\n", direct_sum);
  if (auto latency = reporter.counter(full_name["Chain/Latency"], "latency_ms")) {
    std::printf("chain latency, one frame at a time: %.3f ms", *latency);
    if (all) std::printf(" (%.2fx the sum)", *latency / direct_sum);
    std::printf("\n");
  }
  const std::string stream = "Chain/Stream";
  if (t.count(stream)) {
    const auto latency = reporter.counter(full_name[stream], "latency_ms");
    std::printf("chain frame time, four in flight: %.3f ms (%.1f fps), latency %.3f ms\n", t[stream],
                1000.0 / t[stream], latency.value_or(0.0));
  }
  benchmark::Shutdown();
  return 0;
}
