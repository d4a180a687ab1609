/*
 * Drives the tuners through tune with cards whose patches are shifted from the printed colours,
 * and checks the returned progress, the published records and the log lines. A recording bus
 * stands in for the camera: inject plays its reports, and take_published gives back what the
 * tuners sent. Time comes from a simulated clock, so the backlight's rate limit is tested without
 * waiting. Most tests build the tuner before injecting, so that its handlers are subscribed when
 * the report arrives.
 */
#include "ai/colorcorrection/card_tuners.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bus/testing/recording_interface.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace ai::colorcorrection {
namespace {

using namespace std::chrono_literals;
using pubsub::Json;
using pubsub::testing::Published;
using pubsub::testing::RecordingInterface;
using Colors = schema::ColorCorrectionCard::Colors;

// The printed default card, with the three grey patches moved by (dr, dg, db).
CardColors greys_off(int dr, int dg, int db) {
  // Starts from the default set, which the tuners look up again for this card, so the error they
  // see comes from the shift alone.
  CardColors card = reference_colors(CardColors{});
  for (auto patch : {&Colors::periwinkle_gray, &Colors::heather, &Colors::slate_gray}) {
    math::Color<unsigned char>& c = card.colors.*patch;
    c = {static_cast<unsigned char>(c.r + dr), static_cast<unsigned char>(c.g + dg),
         static_cast<unsigned char>(c.b + db)};
  }
  return card;
}

struct Line {
  int level;
  std::string tag, message;
  // Lets whole vectors of lines be compared with EXPECT_EQ, so a missing, extra or reordered line
  // fails the test.
  bool operator==(const Line&) const = default;
};
// GoogleTest finds this by argument-dependent lookup and uses it to print readable lines when a
// comparison fails.
void PrintTo(const Line& l, std::ostream* os) { *os << l.level << " " << l.tag << ": " << l.message; }

// Filters by tag but keeps the logging order, so a test can check one tuner's lines while others
// log too.
std::vector<Line> logged_by(const std::string& tag) {
  std::vector<Line> out;
  for (const auto& line : platform::vandrel::testing::logged())
    if (line.tag == tag) out.push_back({line.level, line.tag, line.message});
  return out;
}

Line warn(const std::string& tag, const std::string& message) { return {kLogWarn, tag, message}; }
Line limit_line(const std::string& tag) { return warn(tag, "forced to stop because tune value is out of limit!"); }

struct CardTunerTest : ::testing::Test {
  // Captured log lines outlive a test, so they are cleared before each one.
  void SetUp() override { platform::vandrel::testing::reset(); }

  // A new bus and clients for the next case of a table: handlers of a tuner
  // already gone must not stay subscribed where the next case injects.
  void fresh(RecordingInterface::Echo echo = RecordingInterface::Echo::kNever) {
    platform::vandrel::testing::reset();
    bus = std::make_shared<RecordingInterface>(echo);
    uvc_client = std::make_shared<pubsub::UvcPubsub>(bus);
    awb_client = std::make_shared<pubsub::AwbGainPubsub>(bus);
  }

  // Taking the records also empties the list, so each expectation sees only what was published
  // since the last call.
  std::vector<Published> published() { return bus->take_published(); }
  static Published uvc(const char* json) { return {"uvc", "uvc_set", Json::parse(json)}; }
  static Published gains(int r, int g, int b) {
    return {"sonix", "awb_gain", Json{{"b_gain", b}, {"g_gain", g}, {"r_gain", r}}};
  }
  void report_gains(int r, int g, int b) { bus->inject("sonix", "awb_gain", gains(r, g, b).data); }

  std::shared_ptr<RecordingInterface> bus = std::make_shared<RecordingInterface>();
  std::shared_ptr<pubsub::UvcPubsub> uvc_client = std::make_shared<pubsub::UvcPubsub>(bus);
  std::shared_ptr<pubsub::AwbGainPubsub> awb_client = std::make_shared<pubsub::AwbGainPubsub>(bus);
  // Starting at 100 s puts the first backlight step well past the half-second interval, which is
  // counted from a last step of 0.
  std::shared_ptr<platform::base::SimulatedClock> clock =
      std::make_shared<platform::base::SimulatedClock>(platform::base::Clock::TimePoint(100s));
};

TEST_F(CardTunerTest, MatchingGreysFinishWithoutTouchingTheCamera) {
  report_gains(128, 128, 128);
  WhiteBalanceTuner wb(uvc_client);
  GreenTuner green(awb_client);
  WarmthTuner warmth(awb_client);
  for (ErrorTuner<CardColors>* t : std::vector<ErrorTuner<CardColors>*>{&wb, &green, &warmth}) {
    ASSERT_TRUE(t->start().ok());
    // With no error the run is complete at the first card, and a progress of 1.0 comes back
    // without apply moving anything.
    EXPECT_EQ(*t->tune(greys_off(0, 0, 0)), 1.0);
  }
  EXPECT_TRUE(published().empty());
}

TEST_F(CardTunerTest, WhiteBalanceStepsFromTheLastManualValue) {
  WhiteBalanceTuner wb(uvc_client);
  ASSERT_TRUE(wb.start().ok());
  // Blue 13 over red on every grey: error 13/255 = 0.051, step 300 x 0.051 = 15.3.
  EXPECT_EQ(*wb.tune(greys_off(0, 0, 13)), 0.0);
  EXPECT_EQ(published(), std::vector<Published>{uvc(R"({"whitebalance": 4665})")});

  bus->inject("uvc", "uvc_set", Json::parse(R"({"whitebalance": 4600})"));
  bus->inject("uvc", "uvc_set", Json::parse(R"({"whitebalance": "auto"})"));  // not a value to start from
  // Starts from the injected 4600, not from the 4665 stepped to before: red 13 too high gives
  // -15.3, so 4600 - 15 = 4585.
  ASSERT_TRUE(wb.tune(greys_off(13, 0, 0)).ok());
  EXPECT_EQ(published(), std::vector<Published>{uvc(R"({"whitebalance": 4585})")});
  EXPECT_TRUE(logged_by("WhiteBalanceTuner").empty());
}

TEST_F(CardTunerTest, WhiteBalanceStopsAtItsLimitAfterPublishingIt) {
  WhiteBalanceTuner wb(uvc_client);
  bus->inject("uvc", "uvc_info", Json::parse(R"({"whitebalance": {"min": 2800, "max": 4660}})"));
  // The minimum lies above the maximum, so the 4660 from the record before stays in force.
  bus->inject("uvc", "uvc_info", Json::parse(R"({"whitebalance": {"min": 5000, "max": 4000}})"));  // ignored
  ASSERT_TRUE(wb.start().ok());
  // 4650 + 15 = 4665 lies past 4660, so the limit is published and the run ends on this very step.
  EXPECT_EQ(*wb.tune(greys_off(0, 0, 13)), 1.0);
  EXPECT_EQ(published(), std::vector<Published>{uvc(R"({"whitebalance": 4660})")});
  EXPECT_EQ(wb.whitebalance(), 4660);
  EXPECT_EQ(logged_by("WhiteBalanceTuner"), std::vector<Line>{limit_line("WhiteBalanceTuner")});
}

TEST_F(CardTunerTest, GreenWaitsForKnownGainsThenStepsTheGreenOne) {
  GreenTuner green(awb_client);
  ASSERT_TRUE(green.start().ok());
  // A record lacking a gain is refused; the tuner still knows none.
  bus->inject("sonix", "awb_gain", Json::parse(R"({"r_gain": 120, "g_gain": 120})"));
  // Progress 0.0 means the run is still going: a step without known gains is skipped, not treated
  // as a failure.
  EXPECT_EQ(*green.tune(greys_off(0, -13, 0)), 0.0);
  EXPECT_TRUE(published().empty());
  EXPECT_EQ(logged_by("GreenTuner"), std::vector<Line>{warn("GreenTuner", "unknown initial value for AWB gain!")});

  report_gains(128, 128, 128);
  ASSERT_TRUE(green.tune(greys_off(0, -13, 0)).ok());  // less green than printed
  EXPECT_EQ(published(), std::vector<Published>{gains(128, 129, 128)});
  // Goes back from the 129 of the step before, which shows that the tuner remembers its own steps.
  ASSERT_TRUE(green.tune(greys_off(0, 13, 0)).ok());
  EXPECT_EQ(published(), std::vector<Published>{gains(128, 128, 128)});
}

TEST_F(CardTunerTest, GainsComeFromTheRangeDefaultOnlyUntilReported) {
  GreenTuner green(awb_client);
  bus->inject("sonix", "awb_gain_info", Json::parse(R"({"min": 100, "max": 120, "def": 110})"));
  // With no gains reported yet, the default of the range fills in all three.
  EXPECT_EQ(green.gains().value().g_gain, 110);
  report_gains(118, 120, 119);
  // The same info again, now after a report: the default of 110 must not replace the reported 120.
  bus->inject("sonix", "awb_gain_info", Json::parse(R"({"min": 100, "max": 120, "def": 110})"));
  EXPECT_EQ(green.gains().value().g_gain, 120);
  ASSERT_TRUE(green.start().ok());
  EXPECT_EQ(*green.tune(greys_off(0, -13, 0)), 1.0);  // 121 lies past the reported 100..120
  EXPECT_EQ(published(), std::vector<Published>{gains(118, 120, 119)});
  EXPECT_EQ(logged_by("GreenTuner"), std::vector<Line>{limit_line("GreenTuner")});
}

TEST_F(CardTunerTest, WarmthMovesRedAndBlueAgainstEachOther) {
  struct Case {
    int r, b;       // reported red and blue gains (green 128)
    int dr;         // red shift of the greys: positive is a redder picture
    int r2, b2;     // published
    bool finished;  // driven past 88..168
  };
  // No range is injected, so the default limits 88..168 hold and every published pair adds up to
  // 256. In the last two rows the step would go to 87 or 169, so the same gains are published
  // again and the run stops.
  const Case cases[] = {
      {128, 128, 13, 127, 129, false},
      {128, 128, -13, 129, 127, false},
      {100, 140, 13, 107, 149, false},  // the warmth fitting 100/140 is 108
      {88, 168, 13, 88, 168, true},
      {168, 88, -13, 168, 88, true},
  };
  for (const Case& c : cases) {
    fresh();
    WarmthTuner warmth(awb_client);
    // Must follow the tuner's construction; the new bus has no other subscriber to remember the
    // gains.
    report_gains(c.r, 128, c.b);
    ASSERT_TRUE(warmth.start().ok());
    // The finished flag is compared with progress 1.0, so the rows inside the limits also prove
    // that the run goes on.
    EXPECT_EQ(*warmth.tune(greys_off(c.dr, 0, 0)) == 1.0, c.finished) << c.r << "/" << c.b;
    EXPECT_EQ(published(), std::vector<Published>{gains(c.r2, 128, c.b2)}) << c.r << "/" << c.b;
    EXPECT_EQ(logged_by("WarmthTuner").size(), c.finished ? 1u : 0u);
  }
}

TEST_F(CardTunerTest, ExposureInAutoStepsTheBacklightTwiceASecondAtMost) {
  struct Case {
    int shift;  // of the greys: negative is a darker card
    int first;  // backlight published first
  };
  // No backlight is reported, so both cases start from the middle of 0..17, which is 8, and move
  // one up or down.
  for (const Case& c : {Case{-26, 9}, Case{26, 7}}) {
    fresh();
    ExposureTuner exposure(uvc_client, clock);
    bus->inject("uvc", "uvc_set", Json::parse(R"({"exposure": "auto"})"));
    ASSERT_TRUE(exposure.start().ok());
    ASSERT_TRUE(exposure.tune(greys_off(c.shift, c.shift, c.shift)).ok());
    // Only 300 ms after the first step, so the second measurement must publish nothing.
    clock->Advance(300ms);
    ASSERT_TRUE(exposure.tune(greys_off(c.shift, c.shift, c.shift)).ok());
    EXPECT_EQ(published(), std::vector<Published>{uvc(("{\"backlight\": " + std::to_string(c.first) + "}").c_str())});
    // Brings the total to exactly 500 ms, the first moment at which another step is allowed.
    clock->Advance(200ms);
    ASSERT_TRUE(exposure.tune(greys_off(c.shift, c.shift, c.shift)).ok());
    EXPECT_EQ(published().size(), 1u);
    // One warning for three measurements: the starting value is stored the first time and not
    // filled in again.
    EXPECT_EQ(logged_by("ExposureTuner"),
              std::vector<Line>{warn("ExposureTuner", "unknown backlight value at start! initialize to  8.")});
  }
}

TEST_F(CardTunerTest, CompositeExposureStandsForExposureAndGain) {
  struct Case {
    int k, exposure, gain;
  };
  // 6 and 7 sit on either side of a rounding edge: 4 x 6 / 50 = 0.48 stays at -6, while 0.56 moves
  // to -5. A negative value gives the lowest exposure without gain.
  for (const Case& c : {Case{50, -2, 0}, Case{6, -6, 0}, Case{7, -5, 0}, Case{80, -2, 30}, Case{0, -6, 0},
                        Case{100, -2, 50}, Case{-3, -6, 0}}) {
    schema::Uvc camera;
    ExposureTuner::from_composite(c.k, camera);
    EXPECT_EQ(camera.exposure->is_auto, false);
    EXPECT_EQ(camera.exposure->value, c.exposure) << c.k;
    EXPECT_EQ(camera.gain, c.gain) << c.k;
  }
  struct Back {
    int exposure, gain, k;
  };
  // -4 is halfway from -6 to -2 and gives 25. -9 and 0 are first brought to -6 and -2, so 0 with
  // gain 10 gives 60.
  for (const Back& c : {Back{-4, 0, 25}, Back{-2, 0, 50}, Back{-9, 0, 0}, Back{0, 10, 60}}) {
    schema::Uvc camera;
    camera.exposure = schema::UvcHasAutoInt{false, c.exposure};
    camera.gain = c.gain;
    EXPECT_EQ(ExposureTuner::to_composite(camera), c.k) << c.exposure << "," << c.gain;
  }
  schema::Uvc no_gain;
  no_gain.exposure = schema::UvcHasAutoInt{false, -3};
  // Without a gain there is no composite value, which is what makes the tuner start over from 50.
  EXPECT_EQ(ExposureTuner::to_composite(no_gain), std::nullopt);
}

TEST_F(CardTunerTest, NumericExposureStepsTheCompositeValue) {
  const char* const kUnknown = "unknown exposure value at start! initialize composite exposure to 50.";
  struct Case {
    const char* reported;  // UVC values the camera reported, or null for none
    int shift;
    const char* published;
    bool warned;
  };
  // From 50 a step up gives 51, which is gain 1. A step down gives 49, which still rounds to
  // exposure -2, so the published pair does not change. The last two rows begin at the initial
  // composite of 50.
  const Case cases[] = {
      {R"({"exposure": -2, "gain": 0})", -26, R"({"exposure": -2, "gain": 1})", false},
      {R"({"exposure": -2, "gain": 0})", 26, R"({"exposure": -2, "gain": 0})", false},
      {R"({"exposure": -4, "gain": 0})", -26, R"({"exposure": -4, "gain": 0})", false},  // k 26
      {nullptr, -26, R"({"exposure": -2, "gain": 1})", true},
      {R"({"exposure": -5})", -26, R"({"exposure": -2, "gain": 1})", true},  // no gain: as never reported
  };
  for (const Case& c : cases) {
    fresh();
    ExposureTuner exposure(uvc_client, clock);
    if (c.reported) bus->inject("uvc", "uvc_set", Json::parse(c.reported));
    ASSERT_TRUE(exposure.start().ok());
    ASSERT_TRUE(exposure.tune(greys_off(c.shift, c.shift, c.shift)).ok());
    // The clock has not moved, yet a second record must appear: the half-second interval applies
    // to the backlight only.
    ASSERT_TRUE(exposure.tune(greys_off(c.shift, c.shift, c.shift)).ok());  // no rate limit here
    std::vector<Published> out = published();
    ASSERT_EQ(out.size(), 2u) << c.published;
    EXPECT_EQ(out[0], uvc(c.published));
    std::vector<Line> expected;
    if (c.warned) expected.push_back(warn("ExposureTuner", kUnknown));
    // At most one warning in two steps, since the first one stores the starting pair.
    EXPECT_EQ(logged_by("ExposureTuner"), expected) << c.published;
  }
}

TEST_F(CardTunerTest, ExposureStopsPastTheCompositeAndBacklightLimits) {
  ExposureTuner numeric(uvc_client, clock);
  bus->inject("uvc", "uvc_set", Json::parse(R"({"exposure": -2, "gain": 50})"));
  ASSERT_TRUE(numeric.start().ok());
  // Exposure -2 with gain 50 is composite 100; the step to 101 is clamped back, so the same pair
  // goes out and the run ends.
  EXPECT_EQ(*numeric.tune(greys_off(-26, -26, -26)), 1.0);
  EXPECT_EQ(published(), std::vector<Published>{uvc(R"({"exposure": -2, "gain": 50})")});

  ExposureTuner backlight(uvc_client, clock);
  bus->inject("uvc", "uvc_set", Json::parse(R"({"exposure": "auto", "backlight": 0})"));
  bus->inject("uvc", "uvc_info", Json::parse(R"({"backlight": {"min": 0, "max": 2}})"));
  ASSERT_TRUE(backlight.start().ok());
  // From 0 the step down would reach -1, so 0 is published again and the run ends.
  EXPECT_EQ(*backlight.tune(greys_off(26, 26, 26)), 1.0);
  EXPECT_EQ(published(), std::vector<Published>{uvc(R"({"backlight": 0})")});
  // Both tuners log under the same tag, hence two equal lines, one from each.
  EXPECT_EQ(logged_by("ExposureTuner"), (std::vector<Line>{limit_line("ExposureTuner"), limit_line("ExposureTuner")}));
}

// Below composite 50 one exposure spans about 12 composite values; single steps
// must add up to the next exposure instead of rounding back to the one they
// left, which would publish the same pair for ever.
TEST_F(CardTunerTest, CompositeStepsAddUpToTheNextExposure) {
  struct Case {
    const char* reported;
    int shift;  // of the greys: negative is a darker card
    int next_exposure;
  };
  const Case cases[] = {
      {R"({"exposure": -4, "gain": 0})", -26, -3},  // k 25 .. 31 stay at -4, 32 is -3
      {R"({"exposure": -6, "gain": 0})", -26, -5},  // k 0 .. 6 stay at -6, 7 is -5
      {R"({"exposure": -2, "gain": 0})", 26, -3},   // k 50 .. 44 stay at -2, 43 is -3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    // Each published pair comes straight back through the tuner's own handler, so the remembered
    // composite value has to survive its echo.
    fresh(RecordingInterface::Echo::kAtOnce);
    ExposureTuner exposure(uvc_client, clock);
    bus->inject("uvc", "uvc_set", Json::parse(c.reported));
    const int first = Json::parse(c.reported)["exposure"].get<int>();
    ASSERT_TRUE(exposure.start().ok());
    int steps = 0, last = first;
    // The bound of 20 turns a tuner that never leaves its exposure into a failed check instead of
    // an endless loop.
    while (last == first && steps < 20) {
      ASSERT_TRUE(exposure.tune(greys_off(c.shift, c.shift, c.shift)).ok());
      ++steps;
      std::vector<Published> out = published();
      ASSERT_EQ(out.size(), 1u);
      last = out[0].data["exposure"].get<int>();
    }
    EXPECT_EQ(last, c.next_exposure);
    // Each case needs seven steps: 25 to 32, 0 to 7, and 50 down to 43.
    EXPECT_EQ(steps, 7);
    EXPECT_TRUE(exposure.running());
    // A pair the camera reports from elsewhere is where the next step starts.
    bus->inject("uvc", "uvc_set", Json::parse(R"({"exposure": -2, "gain": 0})"));
    // Throws away anything recorded so far, so that the next check sees a single step.
    published();
    ASSERT_TRUE(exposure.tune(greys_off(-26, -26, -26)).ok());
    // The injected pair no longer matches the remembered value, whose exposure is -3 or -5, so the
    // step starts from composite 50 and gives 51.
    EXPECT_EQ(published(), std::vector<Published>{uvc(R"({"exposure": -2, "gain": 1})")});
  }
}

// The two skin patches with their green moved by dg: less green turns both
// toward red, which the hue control undoes by stepping up.
CardColors skin_off(int dg) {
  CardColors card = reference_colors(CardColors{});
  // Ten less green takes coral_tree from 20 to 12 degrees, (107 - 92) / 75 x 60, so printed minus
  // measured is +8 and the hue steps up.
  for (auto patch : {&Colors::coral_tree, &Colors::cameo}) (card.colors.*patch).g += dg;
  return card;
}

TEST_F(CardTunerTest, SkinToneStopsOnTheStepThatReachesFifteen) {
  struct Case {
    int start, dg, published;
    bool finished;
  };
  // The last two rows start one short of the stop: the step that reaches 15 or -15 is published
  // and ends the run, although the default range goes on to 40 either way.
  for (const Case& c : {Case{0, -10, 1, false}, Case{0, 10, -1, false}, Case{14, -10, 15, true},
                        Case{-14, 10, -15, true}}) {
    fresh();
    SkinToneTuner skin(uvc_client);
    // Sets the starting hue through the bus, as a camera report would, since the tuner begins at
    // 0.
    bus->inject("uvc", "uvc_set", Json{{"hue", c.start}});
    ASSERT_TRUE(skin.start().ok());
    EXPECT_EQ(*skin.tune(skin_off(c.dg)) == 1.0, c.finished) << c.start << " " << c.dg;
    EXPECT_EQ(published(), std::vector<Published>{uvc(("{\"hue\": " + std::to_string(c.published) + "}").c_str())});
    EXPECT_EQ(logged_by("SkinToneTuner").size(), c.finished ? 1u : 0u);
  }
}

// A camera whose hue ends at +-10, short of the tuner's own stop: the run ends
// on the step past that end, not by publishing the end again for ever.
TEST_F(CardTunerTest, SkinToneStopsAtTheEndOfTheCamerasHueRange) {
  for (int dg : {10, -10}) {
    SCOPED_TRACE(dg);
    fresh(RecordingInterface::Echo::kAtOnce);
    SkinToneTuner skin(uvc_client);
    bus->inject("uvc", "uvc_info", Json::parse(R"({"hue": {"min": -10, "max": 10}})"));
    ASSERT_TRUE(skin.start().ok());
    int steps = 0;
    // Progress reaches 1.0 only when the tuner stops itself; the bound of 40 ends the loop if it
    // never does.
    while (skin.progress() < 1.0 && steps < 40) {
      ASSERT_TRUE(skin.tune(skin_off(dg)).ok());
      ++steps;
    }
    EXPECT_EQ(steps, 11);  // ten steps to the end, the eleventh stops
    const int end = dg > 0 ? -10 : 10;
    const std::vector<Published> out = published();
    ASSERT_EQ(out.size(), 11u);
    EXPECT_EQ(out[9], uvc(("{\"hue\": " + std::to_string(end) + "}").c_str()));
    // The eleventh target, 11 or -11, is clamped, so the end of the range goes out a second time
    // before the stop.
    EXPECT_EQ(out[10], out[9]);
    EXPECT_EQ(skin.hue(), end);
    EXPECT_EQ(logged_by("SkinToneTuner"), std::vector<Line>{limit_line("SkinToneTuner")});
  }
}

TEST_F(CardTunerTest, HueDifferencesWrapAroundTheCircle) {
  // The same mapping hue_radians ends with, so the cases can be written in degrees.
  auto radians = [](double degrees) { return (degrees + 180.0) * 6.28318530718 / 360.0 - 3.14159265359; };
  struct Case {
    double reference, measured, difference;  // degrees
  };
  // 350 - 10 = 340 is shorter the other way round, so -20. Exactly half a turn comes out as -180,
  // because the range includes its lower end and not its upper one.
  for (const Case& c : {Case{350, 10, -20}, Case{10, 350, 20}, Case{40, 20, 20}, Case{200, 10, -170},
                        Case{0, 180, -180}}) {
    EXPECT_NEAR(SkinToneTuner::hue_difference_degrees(radians(c.reference), radians(c.measured)), c.difference, 1e-6)
        << c.reference << " - " << c.measured;
  }
  EXPECT_NEAR(SkinToneTuner::hue_radians(1, 0, 0), radians(0), 1e-12);
  EXPECT_NEAR(SkinToneTuner::hue_radians(1, 0, 0.5), radians(-30), 1e-12);  // fmod keeps the sign
  EXPECT_NEAR(SkinToneTuner::hue_radians(0, 1, 0), radians(120), 1e-12);
  EXPECT_NEAR(SkinToneTuner::hue_radians(0, 0, 1), radians(240), 1e-12);
  // A grey has equal channels and no hue; it must give 0 degrees rather than divide by zero.
  EXPECT_NEAR(SkinToneTuner::hue_radians(0.5, 0.5, 0.5), radians(0), 1e-12);
}

TEST_F(CardTunerTest, WithoutAClientStepsAreCountedAndLogged) {
  WhiteBalanceTuner wb(nullptr);
  SkinToneTuner skin(nullptr);
  ExposureTuner exposure(nullptr, clock);
  ASSERT_TRUE(wb.start().ok() && skin.start().ok() && exposure.start().ok());
  // The steps match those taken with a client, 4650 + 15 and 0 + 1, so the remembered values move
  // even though nothing can be published.
  ASSERT_TRUE(wb.tune(greys_off(0, 0, 13)).ok());
  ASSERT_TRUE(skin.tune(skin_off(-10)).ok());
  ASSERT_TRUE(exposure.tune(greys_off(-26, -26, -26)).ok());
  EXPECT_EQ(wb.whitebalance(), 4665);
  EXPECT_EQ(skin.hue(), 1);
  // No exposure is known, so the tuner starts at composite 50 and steps to 51, which is gain 1.
  EXPECT_EQ(exposure.camera().gain, 1);
  const Line missing{kLogError, "", "uvc pubsub does not exist!"};
  for (const char* tag : {"WhiteBalanceTuner", "SkinToneTuner"}) {
    Line expected = missing;
    expected.tag = tag;
    EXPECT_EQ(logged_by(tag), std::vector<Line>{expected});
  }
  std::vector<Line> lines = logged_by("ExposureTuner");
  // The first line is the warning about the unknown starting exposure, logged before the missing
  // client is noticed.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], (Line{kLogError, "ExposureTuner", "uvc pubsub does not exist!"}));
}

}  // namespace
}  // namespace ai::colorcorrection
