#include "pipeline/color_correction_node.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "ai/colorcorrection/testing/card_generator.h"
#include "bus/testing/recording_interface.h"
#include "pipeline/effect_test_support.h"

namespace {

using namespace std::chrono_literals;
using ai::colorcorrection::CardColors;
using ai::colorcorrection::ColorCardDetection;
using pipeline::Packet;
using pubsub::Json;
using pubsub::testing::Published;
using pubsub::testing::RecordingInterface;
using namespace pipeline::testing;
using Colors = schema::ColorCorrectionCard::Colors;

// Records the packets and the name of the thread that delivered them.
class NamedRecorder : public pipeline::NodeIn {
 public:
  void push(opencl::Queue&, std::shared_ptr<Packet> packet) override {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(mutex);
    threads.emplace_back(name);
    packets.push_back(std::move(packet));
    arrived.notify_all();
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return packets.size();
  }
  bool wait_for(size_t n) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, 30s, [&] { return packets.size() >= n; });
  }
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> threads;
  std::vector<std::shared_ptr<Packet>> packets;
};

// The printed default card with the three grey patches moved by (dr, dg, db).
CardColors greys_off(int dr, int dg, int db) {
  CardColors card = ai::colorcorrection::reference_colors(CardColors{});
  for (auto patch : {&Colors::periwinkle_gray, &Colors::heather, &Colors::slate_gray}) {
    math::Color<unsigned char>& c = card.colors.*patch;
    c = {static_cast<unsigned char>(c.r + dr), static_cast<unsigned char>(c.g + dg),
         static_cast<unsigned char>(c.b + db)};
  }
  card.card_id = "TC09";  // not in the table: the default references
  return card;
}

ColorCardDetection seen(const CardColors& card) {
  ColorCardDetection d;
  d.card_id = card.card_id;
  d.card = card;
  d.card_corners = {{0.25, 0.125}, {0.75, 0.125}, {0.75, 0.875}, {0.25, 0.875}};
  return d;
}

const Json kPlane = Json::parse(
    R"({"bl":{"x":0.25,"y":0.875},"br":{"x":0.75,"y":0.875},"tl":{"x":0.25,"y":0.125},"tr":{"x":0.75,"y":0.125}})");

std::string line(const Published& p) { return p.topic + "/" + p.event + " " + p.data.dump(); }

const char kStatusStopped[] = R"(color_correction/status {"started":false})";
const char kDisabled[] = R"(color_correction/status {"enabled":false})";
const char kEnabled[] = R"(color_correction/status {"enabled":true})";
const char kStarted[] = R"(color_correction/status {"progress":0.0,"started":true})";
const char kAwbReset[] = R"(sonix/awb_gain {"b_gain":128,"g_gain":128,"r_gain":128})";

std::string uvc_reset(int backlight) {
  return R"(uvc/uvc_set {"backlight":)" + std::to_string(backlight) +
         R"(,"brightness":0,"exposure":"auto","hue":0,"pan":0,"saturation":64,"tilt":0,"whitebalance":4600,"zoom":7})";
}

struct LogLine {
  int level;
  std::string tag, message;
  bool operator==(const LogLine&) const = default;
};
void PrintTo(const LogLine& l, std::ostream* os) { *os << l.level << " " << l.tag << ": " << l.message; }

std::vector<LogLine> logged_by(const std::string& tag) {
  std::vector<LogLine> out;
  for (const auto& l : platform::vandrel::testing::logged())
    if (l.tag == tag) out.push_back({l.level, l.tag, l.message});
  return out;
}

class ColorCorrectionNodeTest : public GpuTest {
 protected:
  void SetUp() override { platform::vandrel::testing::reset(); }
  void TearDown() override { node.reset(); }

  // A node on a fresh bus (handlers of a node already gone stay registered where they were).
  void build(RecordingInterface::Echo echo = RecordingInterface::Echo::kOnDemand) {
    node.reset();
    bus = std::make_shared<RecordingInterface>(echo);
    ColorCorrectionNode::Parts parts;
    parts.clock = clock;
    parts.detect = [this](opencl::Queue&, const std::shared_ptr<opencl::Image>&,
                          std::optional<ColorCardDetection>& result, cv::Mat* debug) {
      ++detections;
      result = in_view;
      if (debug) cv::rectangle(*debug, cv::Rect(1, 1, 3, 2), cv::Scalar(0, 255, 0), cv::FILLED);
    };
    node = std::make_shared<ColorCorrectionNode>(bus, gpu_.context, gpu_.allocator, 1, parts);
    recorder = std::make_shared<NamedRecorder>();
    node->next = recorder;
    settle();
    bus->take_published();
  }

  // What the backend loop would deliver of the node's own publishes.
  void settle() { bus->deliver_echoes(); }
  // Card records come with every frame in which the detection runs; only the
  // tests about them look at them.
  std::vector<std::string> take(bool cards = false) {
    std::vector<std::string> out;
    for (const Published& p : bus->take_published())
      if (cards || p.event != "card") out.push_back(line(p));
    return out;
  }
  void inject(const char* topic, const char* event, const char* json) {
    bus->inject(topic, event, Json::parse(json));
    settle();
  }
  std::shared_ptr<const pubsub::testing::Served> serve(const std::string& method, const Json& params = true) {
    auto served = bus->serve(method, params);
    settle();
    return served;
  }

  // One frame through process on the test's thread.
  std::shared_ptr<Packet> frame(std::shared_ptr<opencl::Image> image = nullptr) {
    if (!image) image = small;
    node->process({0, 0}, upstream_, Packet::create(image));
    settle();
    return recorder->packets.back();
  }
  void after(std::chrono::nanoseconds d) { clock->Advance(d); }

  std::shared_ptr<platform::base::SimulatedClock> clock =
      std::make_shared<platform::base::SimulatedClock>(platform::base::Clock::TimePoint(100s));
  std::shared_ptr<RecordingInterface> bus;
  std::shared_ptr<ColorCorrectionNode> node;
  std::shared_ptr<NamedRecorder> recorder;
  std::optional<ColorCardDetection> in_view;
  int detections = 0;
  HostPixels pixels = Noise(PixelFormat_RGB, 8, 6, 7);
  std::shared_ptr<opencl::Image> small = ToDevice(upstream_, pixels);
};

TEST_F(ColorCorrectionNodeTest, ConstructionPublishesOptionsThenStatusAndServesTheSurface) {
  bus = std::make_shared<RecordingInterface>();
  node = std::make_shared<ColorCorrectionNode>(bus, gpu_.context, gpu_.allocator, 1);
  EXPECT_EQ(take(), (std::vector<std::string>{R"(color_correction/options {"debug":false,"tuner_type":"all"})",
                                              kDisabled, kStatusStopped, kDisabled}));
  for (const char* method : {"color_correction.set_options", "color_correction.start", "color_correction.stop"})
    EXPECT_TRUE(bus->has_method(method)) << method;
  EXPECT_EQ(bus->subscriptions("rpc_result", "cameraman.get_face_color"), 1u);
}

TEST_F(ColorCorrectionNodeTest, IdleFramesPassUntouchedEvenInDebug) {
  build();
  inject("color_correction", "options", R"({"debug":true})");
  in_view = seen(greys_off(0, 0, 0));
  for (int i = 0; i < 3; ++i) {
    auto packet = frame();
    EXPECT_EQ(packet->image, small);
    EXPECT_EQ(Labels(*packet), std::vector<std::string>{"color_correction"});
  }
  EXPECT_EQ(detections, 0);
  EXPECT_TRUE(take().empty());
}

TEST_F(ColorCorrectionNodeTest, CardScanWithoutARunPublishesCardsOnly) {
  build();
  serve("color_correction.set_options", Json{{"card_scan", true}});
  EXPECT_EQ(take(), (std::vector<std::string>{R"(color_correction/options {"card_scan":true})", kEnabled}));
  const CardColors card = greys_off(-10, 0, 10);
  const Json colors = *schema::json::dump(card.colors);
  in_view = seen(card);
  frame();
  after(1s);
  frame();
  in_view.reset();
  frame();
  frame();  // nothing more while no card is seen
  EXPECT_EQ(take(true), (std::vector<std::string>{
                        "color_correction/card " + Json{{"colors", colors}, {"detected", true}, {"plane", kPlane}}.dump(),
                        "color_correction/card " + Json{{"colors", colors}, {"plane", kPlane}}.dump(),
                        R"(color_correction/card {"detected":false})"}));
  EXPECT_EQ(detections, 4);

  // In debug the detector's drawing comes out, without a percentage.
  inject("color_correction", "options", R"({"debug":true})");
  take();
  in_view = seen(card);
  auto packet = frame();
  EXPECT_NE(packet->image, small);
  HostPixels want = pixels;
  cv::Mat m(want.height, want.width, CV_8UC3, want.bytes.data());
  cv::rectangle(m, cv::Rect(1, 1, 3, 2), cv::Scalar(0, 255, 0), cv::FILLED);
  EXPECT_EQ(FirstDifference(ToHost(upstream_, packet->image), want), "");
  for (const auto& l : take(true)) EXPECT_EQ(l.rfind("color_correction/card", 0), 0u) << l;
}

struct StartCase {
  const char* name;
  const char* options;  // injected before the start; "" for none
  bool backlight_range;
  std::vector<std::string> records;
  // What phase 2 moves for a bluish, reddish card.
  std::string second_phase;
};

TEST_F(ColorCorrectionNodeTest, StartResetsTheCameraByModeAndRunsItsTuners) {
  const std::vector<StartCase> cases = {
      {"absent", "", true,
       {kStatusStopped, kDisabled, kAwbReset, uvc_reset(1), kStarted, kEnabled},
       R"(uvc/uvc_set {"whitebalance":4624})"},
      {"all", R"({"tuner_type":"all"})", false,
       {kStatusStopped, kDisabled, kAwbReset, uvc_reset(9), kStarted, kEnabled},
       R"(uvc/uvc_set {"whitebalance":4624})"},
      {"all_no_reset", R"({"tuner_type":"all_no_reset"})", true,
       {kStatusStopped, kDisabled, kStarted, kEnabled},
       R"(uvc/uvc_set {"whitebalance":4674})"},
      {"warmth", R"({"tuner_type":"warmth"})", true,
       {kStatusStopped, kDisabled, kStarted, kEnabled},
       R"(sonix/awb_gain {"b_gain":129,"g_gain":128,"r_gain":127})"},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    build();
    // The node never saw a mode: a merged record without one keeps "all".
    if (*c.options) bus->inject("color_correction", "options", Json::parse(c.options));
    if (c.backlight_range) bus->inject("uvc", "uvc_info", Json::parse(R"({"backlight":{"min":0,"max":2}})"));
    bus->inject("sonix", "awb_gain", Json::parse(R"({"r_gain":128,"g_gain":128,"b_gain":128})"));
    take();
    auto served = bus->serve("color_correction.start", true);
    EXPECT_EQ(take(), c.records);
    settle();
    ASSERT_TRUE(served && served->result);
    EXPECT_EQ(*served->result, Json(true));

    // Phase 1 on the card: a card at its printed brightness ends it.
    in_view = seen(greys_off(0, 0, 0));
    after(1500ms);
    frame();
    EXPECT_EQ(take(), std::vector<std::string>{R"(color_correction/status {"progress":0.3})"});
    // Phase 2: the mode's first card tuner steps.
    // The white balance is given a bluer card (+24 K for 20/255), the warmth a redder one.
    const CardColors off = c.second_phase.find("awb_gain") != std::string::npos ? greys_off(10, 0, -10) : greys_off(-10, 0, 10);
    in_view = seen(off);
    after(100ms);
    frame();
    auto got = take();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), c.second_phase);
  }
}

TEST_F(ColorCorrectionNodeTest, StopPutsBackTheFramingSavedBeforeTheFirstReset) {
  build();
  // Nothing saved: only the status.
  auto stopped = serve("color_correction.stop");
  ASSERT_TRUE(stopped && stopped->result);
  EXPECT_EQ(take(), (std::vector<std::string>{kStatusStopped, kDisabled}));

  inject("uvc", "uvc_set", R"({"zoom":150,"pan":10,"tilt":-5})");
  serve("color_correction.start");  // the reset's echo now holds zoom 7, pan 0, tilt 0
  take();
  const std::string restore = R"(uvc/uvc_set {"pan":10,"tilt":-5,"zoom":150})";
  // A second start puts the framing back and keeps it saved through its reset.
  serve("color_correction.start");
  auto again = take();
  ASSERT_GE(again.size(), 3u);
  EXPECT_EQ(again[2], restore);
  EXPECT_EQ(again[4], uvc_reset(9));
  // Also after the run has ended by itself: the final stop restores the user's framing.
  inject("color_correction", "status", R"({"started":false})");
  take();
  serve("color_correction.stop");
  EXPECT_EQ(take(), (std::vector<std::string>{kStatusStopped, kDisabled, restore}));
  serve("color_correction.stop");
  EXPECT_EQ(take(), (std::vector<std::string>{kStatusStopped, kDisabled}));

  // Only what was reported is saved and restored.
  build();
  inject("uvc", "uvc_set", R"({"zoom":120})");
  serve("color_correction.start");
  take();
  serve("color_correction.stop");
  EXPECT_EQ(take(), (std::vector<std::string>{kStatusStopped, kDisabled, R"(uvc/uvc_set {"zoom":120})"}));
}

// Left before it has a result, a run leaves the camera as the user had it:
// the stop puts back all that the reset replaced, the chip's gains too. A run
// that ended by itself keeps its result.
TEST_F(ColorCorrectionNodeTest, AStopWithoutAResultPutsBackWhatTheResetReplaced) {
  const char kUser[] = R"({"backlight":2,"brightness":10,"exposure":-4,"hue":3,"saturation":0,"whitebalance":5000})";
  const char kGains[] = R"({"b_gain":110,"g_gain":120,"r_gain":140})";
  struct Case {
    const char* what;
    bool finished;
    std::vector<std::string> after_stop;
  };
  const Case cases[] = {
      {"left during the run", false,
       {kStatusStopped, kDisabled, std::string("uvc/uvc_set ") + kUser, std::string("sonix/awb_gain ") + kGains}},
      {"after the run ended", true, {kStatusStopped, kDisabled}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build();
    inject("uvc", "uvc_set", kUser);
    inject("sonix", "awb_gain", kGains);
    serve("color_correction.start");
    EXPECT_EQ(take(), (std::vector<std::string>{kStatusStopped, kDisabled, kAwbReset, uvc_reset(9), kStarted, kEnabled}));
    if (c.finished) {
      inject("color_correction", "status", R"({"started":false})");
      take();
    }
    serve("color_correction.stop");
    EXPECT_EQ(take(), c.after_stop);
    serve("color_correction.stop");  // nothing is left to put back
    EXPECT_EQ(take(), (std::vector<std::string>{kStatusStopped, kDisabled}));
  }
}

TEST_F(ColorCorrectionNodeTest, TheFaceLumaStepsOncePerReportAndTheCardOnlyWithoutOne) {
  build();
  inject("color_correction", "options", R"({"tuner_type":"warmth"})");
  inject("uvc", "uvc_set", R"({"backlight":5,"exposure":"auto"})");
  serve("color_correction.start");
  take();
  in_view = seen(greys_off(-30, -30, -30));  // dark: the card's tuner would step up too
  const char* dark = R"([{"r":100,"g":100,"b":100}])";  // luma 102
  auto backlights = [&] {
    std::vector<std::string> out;
    for (const auto& l : take())
      if (l.rfind("uvc/uvc_set", 0) == 0) out.push_back(l);
    return out;
  };
  inject("rpc_result", "cameraman.get_face_color", dark);
  frame();
  EXPECT_EQ(backlights(), std::vector<std::string>{R"(uvc/uvc_set {"backlight":6})"});
  // Frames between reports step nothing, nor fall back to the card.
  after(1s);
  frame();
  inject("rpc_result", "cameraman.get_face_color", dark);  // measured, but within the tuner's 1.5 s
  frame();
  after(400ms);
  frame();
  EXPECT_TRUE(backlights().empty());
  after(200ms);
  inject("rpc_result", "cameraman.get_face_color", dark);
  frame();
  frame();
  EXPECT_EQ(backlights(), std::vector<std::string>{R"(uvc/uvc_set {"backlight":7})"});
  auto lumas = logged_by("ColorCorrection");
  EXPECT_EQ(std::count(lumas.begin(), lumas.end(), LogLine{kLogInfo, "ColorCorrection", "Luma is 102.000000"}), 3);

  // Without a face report for 1.5 s the card steps the exposure, every 1.5 s.
  after(1500ms);
  frame();
  after(1s);
  frame();
  after(500ms);
  frame();
  EXPECT_EQ(backlights(), (std::vector<std::string>{R"(uvc/uvc_set {"backlight":8})", R"(uvc/uvc_set {"backlight":9})"}));
  const LogLine fallback{kLogWarn, "ColorCorrection", "face couldn't be detected, using card instead to tune exposure"};
  auto all = logged_by("ColorCorrection");
  EXPECT_EQ(std::count(all.begin(), all.end(), fallback), 2);
}

TEST_F(ColorCorrectionNodeTest, AFinishedFaceLumaStartsTheCardTunersInTheSameFrame) {
  build();
  serve("color_correction.start");
  take();
  in_view = seen(greys_off(-10, 0, 10));
  inject("rpc_result", "cameraman.get_face_color", R"([{"r":132,"g":132,"b":132}])");  // luma 130
  frame();
  EXPECT_EQ(take(), std::vector<std::string>{R"(color_correction/status {"progress":0.3})"});
  after(100ms);
  frame();
  auto got = take();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), R"(uvc/uvc_set {"whitebalance":4624})");
  auto logged = logged_by("ColorCorrection");
  EXPECT_NE(std::find(logged.begin(), logged.end(), LogLine{kLogInfo, "ColorCorrection", "Luma is 130.000000"}),
            logged.end());
}

TEST_F(ColorCorrectionNodeTest, ARunsProgressRisesIsPublishedOnChangeAndEndsAtOne) {
  build();
  serve("color_correction.start");
  take();
  in_view = seen(greys_off(0, 0, 0));
  after(1500ms);
  frame();  // phase 1 done on the card
  std::vector<CardColors> cards = {greys_off(-12, 0, 12), greys_off(-12, 0, 12), greys_off(-8, 0, 8),
                                   greys_off(-8, 0, 8),   greys_off(-4, 0, 4),   greys_off(0, 0, 0)};
  for (const CardColors& c : cards) {
    in_view = seen(c);
    after(100ms);
    frame();
    frame();  // within 100 ms: no step, nothing new
  }
  for (int i = 0; i < 3; ++i) {
    after(100ms);
    frame();
  }
  std::vector<double> progress;
  std::vector<std::string> run_end;
  for (const Published& p : bus->take_published()) {
    if (p.event != "status") continue;
    if (p.data.contains("progress")) progress.push_back(p.data["progress"].get<double>());
    if (!p.data.contains("enabled")) run_end.push_back(line(p));
  }
  ASSERT_GE(progress.size(), 4u);
  EXPECT_DOUBLE_EQ(progress.front(), 0.3);
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_LT(progress[i - 1], progress[i]) << i;
  EXPECT_EQ(progress.back(), 1.0);
  ASSERT_GE(run_end.size(), 2u);
  EXPECT_EQ(run_end[run_end.size() - 2], kStatusStopped);
  EXPECT_EQ(run_end.back(), R"(color_correction/status {"progress":1.0})");
  // Stopped: later frames tune nothing.
  frame();
  EXPECT_TRUE(take().empty());
}

TEST_F(ColorCorrectionNodeTest, ATuningErrorEndsTheRunAndIsLogged) {
  build();
  serve("color_correction.start");
  in_view = seen(greys_off(0, 0, 0));
  after(1500ms);
  frame();
  for (int i = 0; i < 3; ++i) {
    after(100ms);
    frame();
  }
  take();
  // Someone says the finished run goes on: the sequence has nothing left to tune.
  inject("color_correction", "status", R"({"started":true})");
  after(100ms);
  frame();
  EXPECT_EQ(take(), (std::vector<std::string>{kStatusStopped, kDisabled}));
  auto lines = logged_by("ColorCorrection");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), (LogLine{kLogError, "ColorCorrection",
                                   "failed to tune color correction! INTERNAL: tuner in index 2 is out of range "
                                   "(size is 2)."}));
}

TEST_F(ColorCorrectionNodeTest, DebugFramesShowTheTruncatedPercentage) {
  build();
  pixels = Noise(PixelFormat_RGB, 400, 300, 11);
  small = ToDevice(upstream_, pixels);
  inject("color_correction", "options", R"({"debug":true})");
  serve("color_correction.start");
  in_view = seen(greys_off(0, 0, 0));
  auto drawn = [&](const char* text) {
    HostPixels want = pixels;
    cv::Mat m(want.height, want.width, CV_8UC3, want.bytes.data());
    cv::rectangle(m, cv::Rect(1, 1, 3, 2), cv::Scalar(0, 255, 0), cv::FILLED);
    cv::putText(m, text, cv::Point(200, 150), cv::FONT_HERSHEY_SIMPLEX, 3.0, cv::Scalar(255, 255, 255), 8,
                cv::LINE_8);
    return want;
  };
  ASSERT_NE(FirstDifference(drawn("64"), drawn("65")), "");
  EXPECT_EQ(FirstDifference(ToHost(upstream_, frame()->image), drawn("0")), "");
  after(1500ms);
  EXPECT_EQ(FirstDifference(ToHost(upstream_, frame()->image), drawn("30")), "");  // phase 1 done
  // The white balance finishes at once: 0.3 + 0.7 x 0.5 is just under 0.65.
  after(100ms);
  EXPECT_EQ(FirstDifference(ToHost(upstream_, frame()->image), drawn("64")), "");
}

TEST_F(ColorCorrectionNodeTest, RequestsAnswerLogAndReject) {
  build();
  auto set = serve("color_correction.set_options", Json{{"tuner_type", "warmth"}});
  ASSERT_TRUE(set && set->result);
  EXPECT_EQ(*set->result, Json(true));
  EXPECT_EQ(take(), std::vector<std::string>{R"(color_correction/options {"tuner_type":"warmth"})"});
  // Members left out keep their cached values.
  EXPECT_EQ(node->cached_options.debug, false);

  auto refused = serve("color_correction.set_options", Json{{"tuner_type", "Warmth"}});
  ASSERT_TRUE(refused && refused->error);
  EXPECT_NE(refused->error->get<std::string>().find("unknown value for key 'Warmth'!"), std::string::npos);
  EXPECT_EQ(node->cached_options.tuner_type, schema::ColorCorrectionTuner::warmth);

  auto started = serve("color_correction.start");
  ASSERT_TRUE(started && started->result);
  EXPECT_EQ(logged_by("ColorCorrection").back(), (LogLine{kLogInfo, "ColorCorrection", "color correction started!"}));
  auto stopped = serve("color_correction.stop");
  ASSERT_TRUE(stopped && stopped->result);
  EXPECT_EQ(*stopped->result, Json(true));

  // Once the node is gone, a request that still reaches its registration is
  // refused, and none of its event handlers is left to run.
  take();
  node.reset();
  auto late = bus->serve("color_correction.start", true);
  ASSERT_TRUE(late && late->error);
  EXPECT_EQ(*late->error, Json("color correction is not available"));
  EXPECT_EQ(bus->inject("color_correction", "status", Json::parse(R"({"started":true})")), 0u);
  EXPECT_TRUE(bus->take_published().empty());
}

TEST_F(ColorCorrectionNodeTest, OrderedPacketsAreProcessedOnItsWorkerAndTheWorkerEndsFirst) {
  build();
  node->BufferNode::start();
  auto first = Packet::create(small), second = Packet::create(small), late = Packet::create(small);
  node->push_ordered({0, 1}, upstream_, first);
  ASSERT_TRUE(recorder->wait_for(1));  // one worker: a second packet waits until the first has left
  node->push_ordered({1, 3}, upstream_, second);
  node->push_ordered({2, 2}, upstream_, late);  // older than one already taken
  ASSERT_TRUE(recorder->wait_for(2));

  // A frame still in the worker when the node goes is finished, card record and
  // hand-over included, before anything it uses is destroyed.
  serve("color_correction.set_options", Json{{"card_scan", true}});
  take();
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  auto gate = std::make_shared<std::function<void()>>([&] {
    std::unique_lock lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  in_view = seen(greys_off(0, 0, 0));
  // Replace the scripted detection by one that waits for the test.
  node.reset();
  bus = std::make_shared<RecordingInterface>();
  ColorCorrectionNode::Parts parts;
  parts.clock = clock;
  parts.detect = [&, gate](opencl::Queue&, const std::shared_ptr<opencl::Image>&,
                           std::optional<ColorCardDetection>& result, cv::Mat*) {
    (*gate)();
    result = in_view;
  };
  node = std::make_shared<ColorCorrectionNode>(bus, gpu_.context, gpu_.allocator, 1, parts);
  auto last = std::make_shared<NamedRecorder>();
  node->next = last;
  bus->inject("color_correction", "options", Json::parse(R"({"card_scan":true})"));
  node->BufferNode::start();
  node->push(upstream_, Packet::create(small));
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return entered; }));
  }
  std::thread closer([&] { node.reset(); });
  std::this_thread::sleep_for(50ms);  // let the destructor reach the worker's join
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  closer.join();
  EXPECT_EQ(last->count(), 1u);
  bool carded = false;
  for (const auto& p : bus->published()) carded |= p.event == "card";
  EXPECT_TRUE(carded);
  EXPECT_TRUE(Logged("pipeline", "ColorCorrectionNode is destroyed"));

  ASSERT_EQ(recorder->packets.size(), 2u);
  EXPECT_EQ(recorder->packets[0], first);
  EXPECT_EQ(recorder->packets[1], second);
  for (const auto& p : recorder->packets) {
    EXPECT_EQ(Labels(*p), std::vector<std::string>{"color_correction"});
    EXPECT_EQ(p->image, small);
  }
  // Thread names are cut to 15 bytes.
  EXPECT_EQ(recorder->threads, (std::vector<std::string>{"ColorCorrection", "ColorCorrection"}));
}

// Runs and requests from a second thread while the worker tunes on every frame
// (under TSan: the guard covers what both threads touch).
TEST_F(ColorCorrectionNodeTest, StartAndStopWhileFramesRun) {
  build(RecordingInterface::Echo::kNever);
  in_view = seen(greys_off(-10, -20, 10));  // read by the worker's detection: set before it starts
  node->BufferNode::start();
  bus->inject("sonix", "awb_gain", Json::parse(R"({"r_gain":128,"g_gain":128,"b_gain":128})"));
  std::atomic<bool> done{false};
  std::thread frames([&] {
    opencl::Queue queue(gpu_.context, gpu_.allocator);
    int i = 0;
    while (!done.load()) {
      clock->Advance(50ms);
      node->push(queue, Packet::create(small));
      if (++i % 50 == 0) std::this_thread::sleep_for(1ms);
    }
  });
  const char* modes[] = {R"({"tuner_type":"all"})", R"({"tuner_type":"warmth"})", R"({"tuner_type":"exposure"})",
                         R"({"card_scan":true,"debug":false})"};
  for (int i = 0; i < 200; ++i) {
    bus->serve("color_correction.set_options", Json::parse(modes[i % 4]));
    bus->serve(i % 3 ? "color_correction.start" : "color_correction.stop", true);
    bus->inject("uvc", "uvc_set", Json{{"backlight", i % 3}, {"whitebalance", 4000 + i}});
    bus->inject("sonix", "awb_gain", Json{{"r_gain", 120 + i % 9}, {"g_gain", 128}, {"b_gain", 130}});
    bus->inject("rpc_result", "cameraman.get_face_color", Json::parse(R"([{"r":90,"g":90,"b":90}])"));
    bus->inject("uvc", "uvc_info", Json::parse(R"({"backlight":{"min":0,"max":2}})"));
  }
  done.store(true);
  frames.join();
  ASSERT_TRUE(recorder->wait_for(1));
  node.reset();
  EXPECT_GT(recorder->count(), 0u);
}

}  // namespace
