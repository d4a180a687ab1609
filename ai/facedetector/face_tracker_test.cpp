/*
 * Checks the cost-matrix solver on small hand-worked matrices and the tracker on faces handed to
 * it by a scripted detector. The fixture shares one simulated clock and one detector with its
 * tracker, so a test sets the faces, advances the time and calls update without waiting. Detection
 * scores serve as labels: read back in track order, they show which detection a track holds and
 * which tracks are gone. The last tests cover detector failures, the default clock and a reader on
 * a second thread.
 */
#include "ai/facedetector/face_tracker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ai/facedetector/testing/box_equality.h"
#include "ai/facedetector/testing/scripted_model.h"
#include "image/pixel_format.h"
#include "opencl/test_support.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

using Pairs = std::vector<std::pair<size_t, size_t>>;
using ai::facedetector::testing::ScriptedDetector;
using platform::base::SimulatedClock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Fills the matrix row by row. The list must hold at least rows * cols values, because the
// iterator is not checked against its end.
Eigen::MatrixXf Costs(Eigen::Index rows, Eigen::Index cols, std::initializer_list<float> values) {
  Eigen::MatrixXf m(rows, cols);
  auto it = values.begin();
  for (Eigen::Index r = 0; r < rows; ++r)
    for (Eigen::Index c = 0; c < cols; ++c) m(r, c) = *it++;
  return m;
}

TEST(SolveAssignment, HandWorkedMatrices) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    Eigen::MatrixXf costs;
    Pairs pairs;
  };
  // Expected pairs stand in the order they are made, not sorted by row. In "more rows" the costs
  // 0.5, 0.2 and 0.9 compete for one column, so (1, 0) is the single pair and rows 0 and 2 stay
  // unpaired.
  const Case cases[] = {
      {"diagonal", Costs(2, 2, {1, 2, 2, 1}), {{0, 0}, {1, 1}}},
      {"anti-diagonal", Costs(2, 2, {3, 1, 1, 3}), {{0, 1}, {1, 0}}},
      // After the reductions both rows hold a zero in column 0; the input
      // costs give it to row 1, and row 0 takes column 1 in the next round.
      {"ties go to the lower input cost", Costs(2, 2, {2, 4, 1, 2}), {{1, 0}, {0, 1}}},
      // Row 0 has zeros in columns 0 and 2 after the column reduction; the
      // lower input cost (0.1) takes column 0.
      {"more columns", Costs(2, 3, {0.1f, 0.5f, 0.3f, 0.2f, 0.1f, 0.4f}), {{0, 0}, {1, 1}}},
      // Only the column reduction gives row 1 a zero, in column 2, in the
      // first round; without it row 1 would wait a round and take column 1.
      {"column reduction", Costs(2, 3, {1, 2, 5, 1, 3, 5}), {{0, 0}, {1, 2}}},
      {"one row", Costs(1, 3, {0.5f, 0.2f, 0.9f}), {{0, 1}}},
      {"more rows", Costs(3, 1, {0.5f, 0.2f, 0.9f}), {{1, 0}}},
      {"more rows, two columns", Costs(3, 2, {0.9f, 0.1f, 0.2f, 0.8f, 0.3f, 0.3f}), {{0, 1}, {1, 0}}},
      {"equal costs: lower column", Costs(1, 2, {0.2f, 0.2f}), {{0, 0}}},
      {"equal costs: lower row", Costs(2, 1, {0.2f, 0.2f}), {{0, 0}}},
      {"all equal", Costs(2, 2, {0.5f, 0.5f, 0.5f, 0.5f}), {{0, 0}, {1, 1}}},
      {"no rows", Eigen::MatrixXf(0, 3), {}},
      {"no columns", Eigen::MatrixXf(3, 0), {}},
      // Costs that are not numbers leave no zero: what can be paired is, the
      // rest stays unpaired, and the solver ends.
      {"infinite row", Costs(2, 2, {inf, inf, 0.4f, 0.1f}), {{1, 1}}},
      {"not a number", Costs(1, 1, {std::nanf("")}), {}},
  };
  for (const Case& c : cases) {
    const Eigen::MatrixXf before = c.costs;
    EXPECT_EQ(solve_assignment(c.costs), c.pairs) << c.what;
    // NaN differs from itself, so an unchanged NaN matrix fails the cell-by-cell comparison;
    // hasNaN lets that case through. Infinities compare equal.
    EXPECT_TRUE(before.cwiseEqual(c.costs).all() || c.costs.hasNaN()) << c.what << ": input changed";
  }
}

FaceDetection Face(double cx, double cy, double score = 0.9, double side = 0.1) {
  FaceDetection d;
  d.score = score;
  d.box = {cx - side / 2, cy - side / 2, cx + side / 2, cy + side / 2};
  return d;
}

class FaceTrackerTest : public opencl::testing::ClTest {
 protected:
  void SetUp() override { platform::vandrel::testing::reset(); }

  // One update on which the detector finds these faces.
  void Update(std::vector<FaceDetection> faces) {
    detector->detections = std::move(faces);
    tracker.update(queue_, frame);
  }
  std::vector<double> Scores() const {
    std::vector<double> out;
    for (const FaceDetection& d : tracker.detections()) out.push_back(d.score);
    return out;
  }

  std::shared_ptr<SimulatedClock> clock = std::make_shared<SimulatedClock>();
  std::shared_ptr<ScriptedDetector> detector = std::make_shared<ScriptedDetector>();
  // Reads clock and detector, which must therefore be declared above it: members are initialised
  // in declaration order.
  FaceTracker tracker{detector, clock};
  std::shared_ptr<opencl::Image> frame = DeviceImage(PixelFormat_RGB, 128, 128, std::vector<uint8_t>(128 * 128 * 3, 90));
};

TEST_F(FaceTrackerTest, NewFacesBecomeTracksInDetectionOrderForTwoAndAHalfSeconds) {
  Update({Face(0.2, 0.5, 0.7), Face(0.5, 0.5, 0.8), Face(0.8, 0.5, 0.9)});
  EXPECT_EQ(Scores(), (std::vector<double>{0.7, 0.8, 0.9}));
  const std::vector<FaceBox> boxes = tracker.face_boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[1], Face(0.5, 0.5).box);

  // One nanosecond short of the lifetime the expiry is still later than now; one more makes them
  // equal, which already means expired. The empty updates pair nothing and so extend nothing.
  clock->Advance(nanoseconds(FaceTracker::kLifetimeNs - 1));
  Update({});
  EXPECT_EQ(tracker.detections().size(), 3u);
  clock->Advance(nanoseconds(1));
  Update({});
  EXPECT_TRUE(tracker.detections().empty());
}

TEST_F(FaceTrackerTest, TheNearerDetectionRefreshesATrackAndTheOtherIsAppended) {
  Update({Face(0.3, 0.5, 0.5)});
  // The centres lie 0.6 and 0.05 from the track, so the second detection takes track 0 and the
  // first is appended behind it.
  Update({Face(0.9, 0.5, 0.6), Face(0.35, 0.5, 0.7)});
  EXPECT_EQ(Scores(), (std::vector<double>{0.7, 0.6}));
  EXPECT_EQ(tracker.face_boxes()[0], Face(0.35, 0.5).box);
}

TEST_F(FaceTrackerTest, TheNearerTrackIsRefreshedAndTheOtherKeepsItsDetectionAndExpiry) {
  Update({Face(0.2, 0.5, 0.1), Face(0.7, 0.5, 0.2)});
  clock->Advance(milliseconds(1000));
  // The detection is 0.45 from the first track and 0.05 from the second. The second track now
  // expires at 3500 ms, the first still at 2500 ms.
  Update({Face(0.65, 0.5, 0.3)});
  EXPECT_EQ(Scores(), (std::vector<double>{0.1, 0.3}));
  // The first expires 2.5 s after its own pairing, the second 2.5 s after its refresh.
  clock->Advance(milliseconds(1500));
  Update({});
  EXPECT_EQ(Scores(), (std::vector<double>{0.3}));
  clock->Advance(milliseconds(999));
  Update({});
  EXPECT_EQ(Scores(), (std::vector<double>{0.3}));
  clock->Advance(milliseconds(1));
  Update({});
  EXPECT_TRUE(Scores().empty());
}

TEST_F(FaceTrackerTest, EqualDistancesGoToTheLowerDetectionThenTheLowerTrack) {
  Update({Face(0.5, 0.5, 0.1)});
  Update({Face(0.4, 0.5, 0.2), Face(0.6, 0.5, 0.3)});
  EXPECT_EQ(Scores(), (std::vector<double>{0.2, 0.3}));

  tracker.clear();
  Update({Face(0.4, 0.5, 0.1), Face(0.6, 0.5, 0.2)});
  // Two rows tie for one column: track 0 takes the detection and track 1 keeps its 0.2.
  Update({Face(0.5, 0.5, 0.3)});
  EXPECT_EQ(Scores(), (std::vector<double>{0.3, 0.2}));
}

TEST_F(FaceTrackerTest, AFaceThatJumpsAcrossTheFrameStaysPaired) {
  Update({Face(0.05, 0.1, 0.1)});
  clock->Advance(milliseconds(200));
  // The centre moves by about 1.2 (0.9 across, 0.8 down) and the pair is still made: distance
  // ranks the candidates but does not limit them. A cutoff would leave two tracks here.
  Update({Face(0.95, 0.9, 0.2)});
  EXPECT_EQ(Scores(), (std::vector<double>{0.2}));
}

TEST_F(FaceTrackerTest, ATrackLivesUntilTwoAndAHalfSecondsAfterItsLastPairing) {
  Update({Face(0.5, 0.5, 0.1)});
  clock->Advance(milliseconds(1000));
  Update({Face(0.52, 0.5, 0.2)});  // refreshed at T
  const auto refreshed = clock->Now();
  clock->Advance(milliseconds(2400));
  Update({});
  EXPECT_EQ(Scores(), (std::vector<double>{0.2}));
  clock->Advance(milliseconds(100));
  ASSERT_EQ(clock->Now() - refreshed, milliseconds(2500));
  Update({});  // exactly T + 2.5 s: its time is up
  EXPECT_TRUE(Scores().empty());

  // Expiry alone, without a detection, drops it too.
  Update({Face(0.5, 0.5, 0.3)});
  clock->Advance(milliseconds(2500));
  tracker.expire();
  EXPECT_TRUE(Scores().empty());
}

TEST_F(FaceTrackerTest, MatchPairsTracksWithDetectionsByCentreDistance) {
  Update({Face(0.2, 0.2), Face(0.8, 0.8)});
  // The boxes' sizes do not matter, only their centres.
  const std::vector<FaceDetection> fresh = {Face(0.75, 0.8, 0.9, 0.3), Face(0.1, 0.1, 0.9, 0.05),
                                            Face(0.25, 0.2, 0.9, 0.4)};
  // Track 0 is about 0.81, 0.14 and 0.05 from the three detections and takes the last; track 1
  // takes the first at 0.05. Detection 1 has no track left and appears in no pair.
  EXPECT_EQ(tracker.match(fresh), (Pairs{{0, 2}, {1, 0}}));
  EXPECT_EQ(tracker.detections().size(), 2u) << "match pairs, it does not refresh";
  EXPECT_TRUE(tracker.match({}).empty());
  tracker.clear();
  EXPECT_TRUE(tracker.match(fresh).empty());
}

TEST_F(FaceTrackerTest, AFailedRunIsAFrameWithoutFacesAndNoDetectorDoesNothing) {
  Update({Face(0.5, 0.5, 0.1)});
  detector->script().fail = true;
  clock->Advance(milliseconds(2500));
  // Had the failed run delivered this face, a track with score 0.2 would remain. The empty result
  // also shows that expiry goes on when a run fails.
  Update({Face(0.5, 0.5, 0.2)});
  EXPECT_TRUE(Scores().empty());

  FaceTracker blind(nullptr, clock);
  blind.update(queue_, frame);
  EXPECT_TRUE(blind.detections().empty());
}

// Replaces the frame it is given, as the person crop does.
class Replacer : public ai::facedetector::InputFilter {
 public:
  explicit Replacer(std::shared_ptr<opencl::Image> other) : other_(std::move(other)) {}
  // Assigns through the reference, so the pointer the detector was handed now names the other
  // image. The tracker has to hand over a pointer of its own, or the caller's would change.
  void filter(opencl::Queue&, std::shared_ptr<opencl::Image>& frame) override { frame = other_; }

 private:
  std::shared_ptr<opencl::Image> other_;
};

// Throws from the detector's input stage.
class Thrower : public ai::facedetector::InputFilter {
 public:
  void filter(opencl::Queue&, std::shared_ptr<opencl::Image>&) override { throw std::runtime_error("input failed"); }
};

TEST_F(FaceTrackerTest, DetectorFailuresPassThroughAndTheCallersFrameStaysItsOwn) {
  Update({Face(0.5, 0.5, 0.1)});
  detector->input_filters = {std::make_shared<Thrower>()};
  // Goes past the 2.5 s lifetime on purpose: if update dropped expired tracks before running the
  // detector, the old track would be gone after the throw.
  clock->Advance(milliseconds(3000));
  detector->detections = {Face(0.5, 0.5, 0.2)};
  EXPECT_THROW(tracker.update(queue_, frame), std::runtime_error);
  // Untouched: not even expired.
  EXPECT_EQ(Scores(), (std::vector<double>{0.1}));

  auto other = DeviceImage(PixelFormat_RGB, 64, 64, std::vector<uint8_t>(64 * 64 * 3, 10));
  detector->input_filters = {std::make_shared<Replacer>(other)};
  const auto mine = frame;
  Update({Face(0.5, 0.5, 0.3)});
  EXPECT_EQ(frame, mine);
  EXPECT_EQ(Scores(), (std::vector<double>{0.3}));
}

TEST_F(FaceTrackerTest, RealClockExpiry) {
  FaceTracker real(detector);
  detector->detections = {Face(0.5, 0.5)};
  real.update(queue_, frame);
  EXPECT_EQ(real.detections().size(), 1u);
  real.expire();
  EXPECT_EQ(real.detections().size(), 1u) << "2.5 s have not passed";
}

TEST_F(FaceTrackerTest, ReadersOnAnotherThreadWhileUpdating) {
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      for (const FaceBox& b : tracker.face_boxes()) ASSERT_LE(b.x1, b.x2);
      (void)tracker.detections();
      tracker.expire();
    }
  });
  for (int i = 0; i < 200; ++i) {
    // The last clear comes at i = 150. The update in the same pass starts two tracks again and the
    // 49 after it refresh them at 200 ms steps, well inside the lifetime, so the reader's expire
    // cannot drop them.
    if (i % 50 == 0) tracker.clear();
    clock->Advance(milliseconds(200));
    Update({Face(0.3 + 0.001 * i, 0.5), Face(0.7, 0.5 - 0.001 * i)});
  }
  // Must be set before the join, or the reader would keep looping and the join would wait for it.
  done = true;
  reader.join();
  EXPECT_EQ(tracker.detections().size(), 2u);
}

}  // namespace
