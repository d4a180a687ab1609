/*
 * Runs the auto-framing node one frame at a time and checks the packets, replies and log lines
 * that come out. The fixture builds the node from a scripted detector, a simulated clock and a
 * recording bus, with a packet recorder behind it. A test sets the detections, advances the clock,
 * pushes a frame and then reads the recorder or a request's outcome, so the order of advance and
 * push decides whether the tracker runs. Separate cases read colours straight from a host image
 * and rebuild the node around a person crop with a fixed mask.
 */
#include <atomic>
#include "pipeline/cameraman_filter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/facedetector/filters.h"
#include "ai/facedetector/person_crop_filter.h"
#include "ai/facedetector/testing/scripted_model.h"
#include "bus/testing/recording_interface.h"
#include "image/image.h"
#include "image/pixel_format.h"
#include "pipeline/effect_test_support.h"
#include "pipeline/face_requests.h"
#include "pipeline/testing/request_outcome.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace pipeline::testing {
namespace {

namespace vt = platform::vandrel::testing;
using Json = nlohmann::json;
using ai::facedetector::testing::ScriptedDetector;

constexpr uint32_t kW = 256, kH = 144;
// The node's last detection time begins at 0, so with a start this far from 0 the first active
// frame is due for a tracker run at once.
constexpr int64_t kStartTicks = 1'000'000'000'000;

// Derives the six keypoints from the box. Face(0.4, 0.3, 0.6, 0.6) has its centre at (0.5, 0.45),
// the upper pair at (0.45, 0.4) and (0.55, 0.4), the lower point at (0.5, 0.525) and the side
// points on the box edges at x 0.4 and 0.6.
FaceDetection Face(double x1, double y1, double x2, double y2) {
  FaceDetection d;
  d.score = 0.9;
  d.box = {x1, y1, x2, y2};
  const double cx = (x1 + x2) / 2, cy = (y1 + y2) / 2, w = x2 - x1, h = y2 - y1;
  const double pts[6][2] = {{cx - w / 4, cy - h / 6}, {cx + w / 4, cy - h / 6}, {cx, cy},
                            {cx, cy + h / 4},         {x1, cy},                 {x2, cy}};
  for (int k = 0; k < 6; ++k) d.keypoints[k] = {pts[k][0], pts[k][1], true};
  return d;
}

std::vector<std::string> LinesOf(const std::string& tag) {
  std::vector<std::string> out;
  for (const vt::LogLine& l : vt::logged())
    if (l.tag == tag) out.push_back(l.message);
  return out;
}

bool Logged(const std::string& tag, const std::string& prefix) {
  // rfind with position 0 can match at the start of the message and nowhere else, which makes this
  // a prefix test.
  for (const std::string& m : LinesOf(tag))
    if (m.rfind(prefix, 0) == 0) return true;
  return false;
}

class CameramanTest : public GpuTest {
 protected:
  CameramanTest() {
    // The log is reset before the node is built, because the first test looks for a line that the
    // constructor writes.
    vt::reset();
    detector_ = std::make_shared<ScriptedDetector>();
    Build(detector_, nullptr);
  }

  // Replaces the node under test. A test that needs its own detector or crop calls it again after
  // the constructor's call.
  void Build(std::shared_ptr<ai::facedetector::Detector> detector,
             std::shared_ptr<const ai::facedetector::PersonSegmentCropFilter> crop) {
    // The old node goes before the new one is constructed, so two nodes do not listen on the same
    // bus at once.
    node_.reset();
    CameramanFilter::Parts parts;
    parts.detector = std::move(detector);
    parts.crop = std::move(crop);
    parts.clock = clock_;
    // Nanoseconds divided by 100 give ticks: advancing by 200 ms adds 200,000,000 / 100 =
    // 2,000,000. The lambda reads clock_ through the fixture, which works because node_ is
    // declared after clock_ and so is destroyed first.
    parts.ticks = [this] {
      return kStartTicks + std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->Now().time_since_epoch())
                                   .count() /
                               100;
    };
    node_ = std::make_shared<CameramanFilter>(bus_, std::move(parts));
    node_->next = sink_;
  }

  std::shared_ptr<Packet> Frame(const HostPixels& pixels) {
    return Packet::create(ToDevice(upstream_, pixels));
  }
  // Pushes one frame and returns what the next node got.
  std::shared_ptr<Packet> Push(const HostPixels& pixels) {
    node_->push(upstream_, Frame(pixels));
    // Reading the last packet straight away relies on push handing the frame on before it returns.
    return sink_->packets.back();
  }
  // Pushes one frame; true when the next node got another image than the frame's.
  bool Cropped(const HostPixels& pixels) {
    auto packet = Frame(pixels);
    // The node stamps its result into this same packet, so the original image must be remembered
    // before the push. Holding it also keeps it alive, so a new image cannot turn up at the same
    // address.
    const auto before = packet->image;
    node_->push(upstream_, packet);
    return sink_->packets.back()->image != before;
  }
  // Zoom 4 gives the scale 1 - 4 / 10 = 0.6. The toggle comes first so that the zoom is the
  // setting that makes the node active, which counts one framing reset.
  void Activate() {
    node_->set_enabled(true);
    node_->set_zoom(4);
  }
  void Status(const Json& record) { bus_->inject("color_correction", "status", record); }
  void Advance(std::chrono::nanoseconds d) { clock_->Advance(d); }

  std::shared_ptr<platform::base::SimulatedClock> clock_ =
      std::make_shared<platform::base::SimulatedClock>(platform::base::Clock::TimePoint(std::chrono::hours(1)));
  std::shared_ptr<pubsub::testing::RecordingInterface> bus_ = std::make_shared<pubsub::testing::RecordingInterface>();
  std::shared_ptr<PacketRecorder> sink_ = std::make_shared<PacketRecorder>();
  std::shared_ptr<ScriptedDetector> detector_;
  std::shared_ptr<CameramanFilter> node_;
  HostPixels grey_ = Solid(PixelFormat_RGB, kW, kH, {90, 120, 150});
};

TEST_F(CameramanTest, SettingsAndColourCorrectionDecideWhetherItFrames) {
  // As built: the frame passes as it came, stamped, at zoom -70.
  auto packet = Frame(grey_);
  const auto original = packet->image;
  node_->push(upstream_, packet);
  ASSERT_EQ(sink_->packets.size(), 1u);
  EXPECT_EQ(sink_->packets[0]->image, original);
  EXPECT_EQ(Labels(*sink_->packets[0]), std::vector<std::string>{"cameraman"});
  // zoom() is (1 - scale) x 10, so -70 means the scale starts at 8. That is not below 1.0, which
  // is why the toggle alone does not activate the node below.
  EXPECT_DOUBLE_EQ(node_->zoom(), -70.0);
  EXPECT_FALSE(node_->is_active());
  EXPECT_TRUE(Logged("cameraman", "Done cameraman initialization"));

  node_->set_enabled(true);
  EXPECT_FALSE(node_->is_active()) << "toggle alone";
  node_->set_zoom(4);
  EXPECT_TRUE(node_->is_active());
  EXPECT_FLOAT_EQ(node_->scale(), 0.6f);
  EXPECT_EQ(node_->framing_resets(), 1);
  EXPECT_TRUE(Cropped(grey_)) << "not cropped while active";

  // This adds a second disable reason beside the toggle. Both must be absent before the node
  // frames again, and the zoom is kept meanwhile.
  Status({{"enabled", true}});
  EXPECT_FALSE(node_->is_active());
  EXPECT_FALSE(Cropped(grey_)) << "cropped while colour correction runs";

  Status({{"started", true}});  // no "enabled": nothing changes
  EXPECT_FALSE(node_->is_active());
  Status({{"enabled", false}});
  EXPECT_TRUE(node_->is_active());
  EXPECT_EQ(node_->framing_resets(), 1) << "coming back from colour correction resets nothing";
  EXPECT_TRUE(Cropped(grey_));

  node_->set_zoom(0);
  EXPECT_FALSE(node_->is_active()) << "scale 1.0 is not below 1.0";
}

TEST_F(CameramanTest, TrackerRunsAfterMoreThanTwoMillionTicksWhileActiveAndForRequests) {
  detector_->detections = {Face(0.4, 0.3, 0.6, 0.6)};
  Push(grey_);
  // A full second is well past the detection spacing, so the missing run is due to the node being
  // inactive and not to the time.
  Advance(std::chrono::seconds(1));
  Push(grey_);
  EXPECT_EQ(detector_->decodes, 0) << "inactive without requests";

  auto o = std::make_shared<Outcome>();
  node_->get_face_color(Promise(o));
  Push(grey_);
  EXPECT_EQ(detector_->decodes, 1) << "a waiting request runs it while inactive";
  ASSERT_TRUE(o->resolved);
  EXPECT_EQ(o->value.size(), 1u);
  EXPECT_EQ(node_->face_boxes().size(), 1u);

  Activate();
  // The run made for the request set the detection time, so the spacing counts from there. The
  // comparison is strict: 2,000,000 ticks are not enough, and the 100 ns added below make
  // 2,000,001.
  Advance(std::chrono::milliseconds(200));  // exactly 2,000,000 ticks
  Push(grey_);
  EXPECT_EQ(detector_->decodes, 1);
  Advance(std::chrono::nanoseconds(100));
  Push(grey_);
  EXPECT_EQ(detector_->decodes, 2);
  Advance(std::chrono::milliseconds(33));
  Push(grey_);
  EXPECT_EQ(detector_->decodes, 2);
}

TEST_F(CameramanTest, FramesTheWholeFrameUntilAFaceThenKeepsTheLastFaces) {
  Activate();
  // No face ever seen: the whole frame at its own size.
  HostPixels ramp = grey_;
  // The red channel holds the column number, so a red value in the output tells which source
  // column it came from.
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) ramp.bytes[(y * kW + x) * 3] = static_cast<uint8_t>(x);
  const HostPixels whole = ToHost(upstream_, Push(ramp)->image);
  EXPECT_EQ(whole.width, kW);
  EXPECT_EQ(whole.height, kH);
  // Column 0 should still read 0 and column 255 should read 255; the two errors together may reach
  // 2 to allow for resampling.
  EXPECT_LE(std::abs(whole.at(0, 70)[0] - 0) + std::abs(whole.at(255, 70)[0] - 255), 2);

  // A small face on the left: the crop closes in on it.
  detector_->detections = {Face(0.2, 0.4, 0.3, 0.6)};
  // 300 ms exceed the 200 ms spacing, so the next frame runs the tracker and sees the new face,
  // whose centre is near column 64.
  Advance(std::chrono::milliseconds(300));
  const HostPixels framed = ToHost(upstream_, Push(ramp)->image);
  // A value below 200 means that the window's right edge lies left of source column 200.
  EXPECT_LT(framed.at(255, 70)[0], 200) << "the right edge is still in view";

  // The face goes; 2.5 s later the tracker has forgotten it, the framing has not.
  detector_->detections.clear();
  // Thirty steps of 100 ms make 3 s. Two steps are exactly 200 ms and not yet due, so the tracker
  // runs on every third frame and finds nothing each time.
  for (int i = 0; i < 30; ++i) {
    Advance(std::chrono::milliseconds(100));
    Push(ramp);
  }
  EXPECT_TRUE(node_->face_boxes().empty());
  const HostPixels later = ToHost(upstream_, Push(ramp)->image);
  EXPECT_LT(later.at(255, 70)[0], 200) << "the framing let go of the last faces";
  // Even a framing that starts over takes them up again.
  node_->set_zoom(0);
  // Going through zoom 0 makes the node inactive, so this call activates it again and thereby
  // restarts the framing.
  node_->set_zoom(4);
  const HostPixels restarted = ToHost(upstream_, Push(ramp)->image);
  EXPECT_LT(restarted.at(255, 70)[0], 200) << "a restarted framing forgot the last faces";
}

TEST_F(CameramanTest, ARejectedWindowResetsAndPassesTheFrameUncropped) {
  Activate();
  detector_->detections = {Face(0.4, 0.3, 0.6, 0.6)};
  Push(grey_);
  EXPECT_EQ(node_->face_boxes().size(), 1u);
  const int64_t resets = node_->framing_resets();

  // A speed that is not a number drives the window to NaN on the next step.
  node_->set_speed(std::numeric_limits<float>::quiet_NaN());
  Advance(std::chrono::milliseconds(33));
  // The same image coming out shows that the failed crop fell back to the input frame and that
  // push still handed it on.
  EXPECT_FALSE(Cropped(grey_));
  EXPECT_EQ(node_->framing_resets(), resets + 1);
  EXPECT_TRUE(node_->face_boxes().empty()) << "the tracker was not cleared";
  bool warned = false;
  for (const vt::LogLine& l : vt::logged())
    warned |= l.level == 1 && l.tag == "cameraman" &&
              l.message.rfind("cameraman crop and resize is failed, forced to reset, reason: ", 0) == 0;
  EXPECT_TRUE(warned);

  // The NaN would spoil the window again on the next step, so a finite speed has to be set before
  // framing can recover. The log is then reset because the first active frame already wrote the
  // line expected below.
  node_->set_speed(3);
  vt::reset();
  Advance(std::chrono::milliseconds(33));
  EXPECT_TRUE(Cropped(grey_));
  EXPECT_TRUE(Logged("cameraman", "cameraman is initialized")) << "the next active frame starts over";
}

TEST_F(CameramanTest, RequestsAreAnsweredInOrderRejectedWhenUnknownLateOrLeftOver) {
  auto empty_analysis = std::make_shared<Outcome>(), empty_color = std::make_shared<Outcome>();
  node_->face_analysis(Promise(empty_analysis));
  node_->get_face_color(Promise(empty_color));
  Push(grey_);
  EXPECT_EQ(empty_analysis->value, Json::array());
  EXPECT_EQ(empty_color->value, Json::array());
  EXPECT_TRUE(empty_analysis->resolved && empty_color->resolved);

  // A face whose eyes and mouth are unknown: one point, no region.
  FaceDetection blind = Face(0.4, 0.2, 0.6, 0.6);
  // With the keypoints invalid, the replies below fall back to the box centre: ((0.4 + 0.6) / 2,
  // (0.2 + 0.6) / 2) = (0.5, 0.4).
  for (auto& k : blind.keypoints) k.valid = false;
  detector_->detections = {blind};
  std::vector<int> order;
  auto a = std::make_shared<Outcome>(), c = std::make_shared<Outcome>(), u = std::make_shared<Outcome>();
  // The number passed with each promise goes into order when that promise is settled, which lets
  // the test compare the sequence of answers.
  node_->face_analysis(Promise(a, &order, 1));
  node_->get_face_color(Promise(c, &order, 2));
  node_->request("face_landmarks", Promise(u, &order, 3));
  Push(grey_);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  // The push for the two empty replies made the first run, so a total of 2 leaves one run for this
  // batch of three requests.
  EXPECT_EQ(detector_->decodes, 2) << "one tracker run answers both";
  ASSERT_EQ(c->value.size(), 1u);
  // Both corners of the colour region are the same point, so it covers no pixels and the reply is
  // zero in each channel.
  EXPECT_EQ(c->value[0], (Json{{"r", 0.0}, {"g", 0.0}, {"b", 0.0}}));
  ASSERT_EQ(a->value.size(), 1u);
  for (const char* name : FaceDetection::kKeypointNames) EXPECT_EQ(a->value[0][name], (Json{{"x", 0.5}, {"y", 0.4}}));
  EXPECT_EQ(a->value[0]["region"], (Json{{"l", 0.4}, {"t", 0.2}, {"r", 0.6}, {"b", 0.6}}));
  EXPECT_FALSE(u->resolved);
  EXPECT_EQ(u->value, Json("unknown method"));
  bool logged = false;
  for (const std::string& m : LinesOf("face color"))
    logged |= m == "region (0.500000,0.400000) (0.500000,0.400000) => (64,51) (64,51)";
  EXPECT_TRUE(logged);

  // No frames: the queue's own thread rejects it after 2 s (on the real time it
  // waits, up to a generous limit).
  auto idle = std::make_shared<Outcome>();
  node_->face_analysis(Promise(idle));
  // 3 s on the simulated clock pass the 2 s limit. The rejecting thread still needs real time to
  // notice, hence the polling for at most 500 x 10 ms = 5 s.
  Advance(std::chrono::seconds(3));
  for (int i = 0; i < 500 && !idle->settled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(idle->settled && !idle->resolved);

  auto left = std::make_shared<Outcome>();
  node_->face_analysis(Promise(left));
  // Destroying the node must settle what is still queued, or the caller would wait for ever.
  node_.reset();
  EXPECT_TRUE(left->settled && !left->resolved) << "left unsettled by the node's end";
  EXPECT_TRUE(Logged("pipeline", "CameramanFilter is destroyed"));
}

TEST(FaceRequestPixels, ColoursAreReadTruncatedWithTheLastColumnAtOne) {
  image::Heap image(PixelFormat_RGBF, 4, 2, 0);
  auto set = [&](uint32_t x, uint32_t y, float r, float g, float b) {
    // The stride counts bytes, so the row offset is added before the cast to float; x * 3 then
    // steps over whole RGB pixels.
    float* px = reinterpret_cast<float*>(image.data() + y * image.stride()) + x * 3;
    px[0] = r, px[1] = g, px[2] = b;
  };
  set(0, 0, 0.5f, 0.25f, 1.0f);
  set(3, 1, 0.1f, 0.2f, 0.3f);
  set(2, 0, -0.5f, 2.0f, 0.0f);
  // Scaling by 255 truncates: 0.5 gives 127.5 and so 127, 0.25 gives 63.75 and so 63.
  EXPECT_EQ(face_requests::pixel_color(image, 0.1, 0.2), (Json{{"r", 127}, {"g", 63}, {"b", 255}}));
  // A coordinate of 1.0 would index column 4 and row 2 of a 4 x 2 image, so it has to be held at
  // the last pixel, (3, 1).
  EXPECT_EQ(face_requests::pixel_color(image, 1.0, 1.0), (Json{{"r", 25}, {"g", 51}, {"b", 76}}));
  // 0.6 x 4 = 2.4 picks column 2, whose values lie outside 0 to 1 and come back clamped: -0.5 as 0
  // and 2.0 as 255.
  EXPECT_EQ(face_requests::pixel_color(image, 0.6, 0.0), (Json{{"r", 0}, {"g", 255}, {"b", 0}}));

  FaceDetection face = Face(0.0, 0.0, 1.0, 1.0);
  // 1.0 is held at column 3 and 0.9 x 2 = 1.8 truncates to row 1, so the nose reads the same pixel
  // as above.
  face.keypoints[FaceDetection::kNoseTip] = {1.0, 0.9, true};
  EXPECT_EQ(face_requests::face_analysis(face, &image, {})["nose_tip_color"], (Json{{"r", 25}, {"g", 51}, {"b", 76}}));
}

// A person crop over a scripted mask: the person fills the right part of the frame.
class MaskedCrop : public ai::facedetector::PersonSegmentCropFilter {
 public:
  MaskedCrop() : PersonSegmentCropFilter(nullptr) {}
  std::shared_ptr<opencl::Image> mask;

 protected:
  // Returns the test's image whatever the frame holds, so mask has to be set before the first
  // push.
  std::shared_ptr<opencl::Image> person_mask(opencl::Queue&, const std::shared_ptr<opencl::Image>&) override {
    return mask;
  }
};

TEST_F(CameramanTest, FaceColourIsReadWhereTheFaceIsInsideThePersonCrop) {
  auto crop = std::make_shared<MaskedCrop>();
  // In this mask 255 is background and 0 is the person, who covers columns 150 to 239 and rows 20
  // to 129.
  HostPixels mask = Solid(PixelFormat_Mono, kW, kH, {255});
  for (uint32_t y = 20; y < 130; ++y)
    for (uint32_t x = 150; x < 240; ++x) mask.bytes[y * kW + x] = 0;
  crop->mask = ToDevice(upstream_, mask);
  auto detector = std::make_shared<ScriptedDetector>();
  detector->input_filters.push_back(crop);
  detector->output_filters.push_back(std::make_shared<ai::facedetector::KeypointsToFaceBoxFilter>());
  // The output filter gets a raw pointer to the crop; the shared pointer in input_filters keeps
  // the crop alive as long as the detector.
  detector->output_filters.push_back(std::make_shared<ai::facedetector::PersonSegmentCropFilter::Output>(crop.get()));
  Build(detector, crop);

  // A first run shows where the crop lies.
  auto first = std::make_shared<Outcome>();
  node_->get_face_color(Promise(first));
  HostPixels frame = grey_;
  Push(frame);
  const auto corners = crop->corners();
  // If the crop were the whole frame, crop and frame coordinates would agree and a missing
  // conversion would go unnoticed.
  ASSERT_GT(corners.top_left.x, 50.0) << "the crop is the whole frame";

  // Red under the face at frame pixel (200, 70); the face is given in the crop's own coordinates.
  for (uint32_t y = 55; y < 85; ++y)
    for (uint32_t x = 185; x < 215; ++x) {
      uint8_t* px = &frame.bytes[(y * kW + x) * 3];
      px[0] = 250, px[1] = 10, px[2] = 10;
    }
  const double sx = corners.bottom_right.x - corners.top_left.x, sy = corners.bottom_right.y - corners.top_left.y;
  // Maps a frame pixel to a fraction of the crop. With a left edge of 100 and a width of 125, for
  // example, pixel 200 becomes 100 / 125 = 0.8.
  auto cx = [&](double px) { return (px - corners.top_left.x) / sx; };
  auto cy = [&](double py) { return (py - corners.top_left.y) / sy; };
  FaceDetection face;
  face.score = 0.9;
  // The box spans 20 pixels each way inside the 30-pixel red patch, leaving a 5-pixel margin for
  // resampling at its border.
  face.box = {cx(190), cy(60), cx(210), cy(80)};
  face.keypoints[FaceDetection::kEyeL] = {cx(194), cy(64), true};
  face.keypoints[FaceDetection::kEyeR] = {cx(206), cy(64), true};
  face.keypoints[FaceDetection::kNoseTip] = {cx(200), cy(70), true};
  face.keypoints[FaceDetection::kMouth] = {cx(200), cy(76), true};
  detector->detections = {face};

  auto color = std::make_shared<Outcome>(), analysis = std::make_shared<Outcome>();
  node_->get_face_color(Promise(color));
  node_->face_analysis(Promise(analysis));
  Push(frame);
  ASSERT_EQ(color->value.size(), 1u) << color->value;
  // The patch is (250, 10, 10) and the background (90, 120, 150), so reading at the wrong place
  // fails both limits.
  EXPECT_GT(color->value[0]["r"].get<double>(), 220.0) << color->value;
  EXPECT_LT(color->value[0]["g"].get<double>(), 40.0) << color->value;
  ASSERT_EQ(analysis->value.size(), 1u);
  EXPECT_GT(analysis->value[0]["nose_tip_color"]["r"].get<int>(), 220) << analysis->value;
  // The reply stays in frame coordinates.
  EXPECT_NEAR(analysis->value[0]["nose_tip"]["x"].get<double>(), 200.0 / kW, 1e-6);
}

}  // namespace
}  // namespace pipeline::testing
