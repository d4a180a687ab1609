/*
 * Drives the tuner through a recording bus and a simulated clock, so each step and its timing can
 * be checked exactly. Tests inject camera messages to set the range or value, call start, feed
 * lumas to tune and compare what was published. A progress of 1.0 means the tuner has finished.
 */
#include "ai/colorcorrection/luma_exposure_tuner.h"

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "bus/testing/recording_interface.h"

namespace ai::colorcorrection {
namespace {

using namespace std::chrono_literals;
using pubsub::Json;
using pubsub::testing::Published;
using pubsub::testing::RecordingInterface;

Published backlight(int value) { return {"uvc", "uvc_set", Json{{"backlight", value}}}; }

// The clock starts at 100 s because a new tuner's last step counts as time 0: the first step is
// then already past the 1.5 s interval. The tuner comes last, as it is built from the other two.
struct LumaTunerTest : ::testing::Test {
  std::shared_ptr<RecordingInterface> bus = std::make_shared<RecordingInterface>();
  std::shared_ptr<platform::base::SimulatedClock> clock =
      std::make_shared<platform::base::SimulatedClock>(platform::base::Clock::TimePoint(100s));
  LumaExposureTuner tuner{std::make_shared<pubsub::UvcPubsub>(bus), clock};
};

TEST_F(LumaTunerTest, FinishesForLumasWithinThreeOfTheTarget) {
  struct Case {
    int luma;
    bool finished;
    int published;  // backlight published, or -1 for none
  };
  // The error is (130 - luma) / 255 against a limit of 0.015: 3 / 255 = 0.0118 finishes, 4 / 255 =
  // 0.0157 still steps from the default 8, up when dark and down when bright.
  const Case cases[] = {{126, false, 9}, {127, true, -1}, {130, true, -1}, {133, true, -1}, {134, false, 7}};
  for (const Case& c : cases) {
    bus = std::make_shared<RecordingInterface>();  // no handlers of earlier cases' tuners
    LumaExposureTuner t(std::make_shared<pubsub::UvcPubsub>(bus), clock);
    ASSERT_TRUE(t.start().ok());
    absl::StatusOr<double> p = t.tune(c.luma);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(*p == 1.0, c.finished) << c.luma;
    std::vector<Published> expected;
    if (c.published >= 0) expected.push_back(backlight(c.published));
    EXPECT_EQ(bus->take_published(), expected) << c.luma;
  }
}

TEST_F(LumaTunerTest, StepsOneUnitAtMostEveryOneAndAHalfSeconds) {
  ASSERT_TRUE(tuner.start().ok());
  ASSERT_TRUE(tuner.tune(20).ok());  // far too dark: still one unit
  clock->Advance(1499ms);
  ASSERT_TRUE(tuner.tune(20).ok());
  EXPECT_EQ(bus->take_published(), std::vector<Published>{backlight(9)});
  clock->Advance(1ms);
  // Exactly 1500 ms after the first step is enough, and the refused call at 1499 ms has not
  // restarted the wait.
  ASSERT_TRUE(tuner.tune(250).ok());
  EXPECT_EQ(bus->take_published(), std::vector<Published>{backlight(8)});
}

TEST_F(LumaTunerTest, ADarkFaceAtTheTopOfTheRangePublishesTheTopAndFinishes) {
  bus->inject("uvc", "uvc_set", Json{{"backlight", 17}});
  ASSERT_TRUE(tuner.start().ok());
  // 17 + 1 = 18 is clamped to 17. The clamped value is still published, and running into the limit
  // ends the phase although the face is dark.
  EXPECT_EQ(*tuner.tune(60), 1.0);
  EXPECT_EQ(bus->take_published(), std::vector<Published>{backlight(17)});
  EXPECT_EQ(tuner.backlight(), 17);
}

TEST_F(LumaTunerTest, TakesTheRangeOnlyWithBothEndsInOrder) {
  bus->inject("uvc", "uvc_info", Json::parse(R"({"backlight": {"min": 0, "max": 4}})"));
  bus->inject("uvc", "uvc_info", Json::parse(R"({"backlight": {"min": 2}})"));        // no max: ignored
  bus->inject("uvc", "uvc_info", Json::parse(R"({"backlight": {"min": 9, "max": 3}})"));  // inverted: ignored
  bus->inject("uvc", "uvc_set", Json{{"backlight", 4}});
  ASSERT_TRUE(tuner.start().ok());
  EXPECT_EQ(*tuner.tune(60), 1.0);  // 5 lies past 0..4
  EXPECT_EQ(bus->take_published(), std::vector<Published>{backlight(4)});
}

TEST_F(LumaTunerTest, AReportedValueIsWhereTheNextStepStarts) {
  // The report replaces the default 8, so one step down gives 3 - 1 = 2, not 7.
  bus->inject("uvc", "uvc_set", Json{{"backlight", 3}});
  bus->inject("uvc", "uvc_set", Json{{"zoom", 7}});  // no backlight: kept
  ASSERT_TRUE(tuner.start().ok());
  ASSERT_TRUE(tuner.tune(250).ok());
  EXPECT_EQ(bus->take_published(), std::vector<Published>{backlight(2)});
}

}  // namespace
}  // namespace ai::colorcorrection
