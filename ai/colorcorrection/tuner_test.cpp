#include "ai/colorcorrection/tuner.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace ai::colorcorrection {
namespace {

// Its error is the measurement itself; apply records the steps and answers
// with what the test sets.
struct ScriptedTuner final : ErrorTuner<double> {
  ScriptedTuner(double gain, double tolerance) : ErrorTuner<double>(gain, tolerance) {}
  double measure(const double& x) override { return x; }
  absl::Status apply(double step) override {
    steps.push_back(step);
    return on_apply ? on_apply() : absl::OkStatus();
  }
  std::vector<double> steps;
  std::function<absl::Status()> on_apply;
};

// Feeds a scripted tuner, inside a sequence of card tuners, the number a card
// carries in mako's red channel, in hundredths.
struct CardAdapter final : BaseTuner<CardColors> {
  explicit CardAdapter(std::shared_ptr<ScriptedTuner> t) : t(std::move(t)) {}
  absl::Status start() override { return t->start(); }
  absl::Status reset() override { return t->reset(); }
  absl::StatusOr<double> tune(const CardColors& c) override { return t->tune(c.colors.mako.r / 100.0); }
  double progress() const override { return t->progress(); }
  std::shared_ptr<ScriptedTuner> t;
};

CardColors card(int percent) {
  CardColors c;
  c.colors.mako.r = static_cast<unsigned char>(percent);
  return c;
}

TEST(ErrorTunerTest, FirstMeasurementWithinToleranceFinishesWithoutAStep) {
  for (double x : {0.0, 0.02, -0.02, std::numeric_limits<double>::quiet_NaN()}) {
    ScriptedTuner t(2.0, 0.02);
    ASSERT_TRUE(t.start().ok());
    absl::StatusOr<double> p = t.tune(x);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(*p, 1.0) << x;
    EXPECT_TRUE(t.steps.empty()) << x;
    EXPECT_FALSE(t.running());
  }
}

TEST(ErrorTunerTest, ProgressFollowsTheSmallestErrorAndStepsByErrorTimesGain) {
  ScriptedTuner t(2.0, 0.02);
  EXPECT_EQ(t.progress(), 1.0);  // idle before start
  ASSERT_TRUE(t.start().ok());
  EXPECT_EQ(t.progress(), 0.0);
  EXPECT_EQ(*t.tune(0.22), 0.0);  // the first error is the minimum
  EXPECT_NEAR(*t.tune(-0.12), 0.49999, 1e-12);
  EXPECT_NEAR(*t.tune(0.2), 0.49999, 1e-12);  // never backward within a run
  EXPECT_EQ(t.steps, (std::vector<double>{0.44, -0.24, 0.4}));
  EXPECT_EQ(*t.tune(0.01), 1.0);
  EXPECT_EQ(t.steps.size(), 3u);

  // A new run forgets the history.
  ASSERT_TRUE(t.start().ok());
  EXPECT_EQ(t.progress(), 0.0);
  EXPECT_EQ(*t.tune(0.5), 0.0);
}

TEST(ErrorTunerTest, ApplyErrorsPassThroughAndAResetInsideApplyFinishes) {
  ScriptedTuner failing(1.0, 0.02);
  failing.on_apply = [] { return absl::UnavailableError("camera gone"); };
  ASSERT_TRUE(failing.start().ok());
  absl::StatusOr<double> p = failing.tune(0.5);
  EXPECT_EQ(p.status(), absl::UnavailableError("camera gone"));
  EXPECT_TRUE(failing.running());

  ScriptedTuner limited(1.0, 0.02);
  limited.on_apply = [&] { return limited.reset(); };
  ASSERT_TRUE(limited.start().ok());
  EXPECT_EQ(*limited.tune(0.5), 1.0);
}

TEST(SequentialTunerTest, RunsItsTunersInOrderAndAnswersFinishedWithInternal) {
  auto a = std::make_shared<ScriptedTuner>(1.0, 0.02);
  auto b = std::make_shared<ScriptedTuner>(1.0, 0.02);
  auto as_card = [](const std::shared_ptr<ScriptedTuner>& t) { return std::make_shared<CardAdapter>(t); };

  SequentialTuner seq;
  ASSERT_TRUE(seq.reset().ok());  // never started: finished, and stays so
  EXPECT_EQ(seq.progress(), 1.0);
  seq.configure({as_card(a), as_card(b)});
  ASSERT_TRUE(seq.start().ok());
  EXPECT_TRUE(a->running());
  EXPECT_FALSE(b->running());
  EXPECT_EQ(seq.progress(), 0.0);

  seq.configure({});  // a run in progress keeps its own list
  EXPECT_EQ(*seq.tune(card(50)), 0.0);
  EXPECT_EQ(*seq.tune(card(1)), 0.5);  // A finished, B started in the same call
  EXPECT_TRUE(b->running());
  EXPECT_EQ(*seq.tune(card(40)), 0.5);
  EXPECT_EQ(*seq.tune(card(0)), 1.0);

  absl::StatusOr<double> past = seq.tune(card(0));
  EXPECT_EQ(past.status(), absl::InternalError("tuner in index 2 is out of range (size is 2)"));

  // The list configured now is empty: starting it fails the same way.
  EXPECT_EQ(seq.start(), absl::InternalError("tuner in index 0 is out of range (size is 0)"));
}

TEST(SequentialTunerTest, ResetStopsTheCurrentTuner) {
  auto a = std::make_shared<ScriptedTuner>(1.0, 0.02);
  SequentialTuner seq;
  seq.configure({std::make_shared<CardAdapter>(a), std::make_shared<CardAdapter>(a)});
  ASSERT_TRUE(seq.start().ok());
  ASSERT_TRUE(a->running());
  EXPECT_EQ(*seq.tune(card(50)), 0.0);
  ASSERT_TRUE(seq.reset().ok());
  EXPECT_FALSE(a->running());
  EXPECT_EQ(seq.progress(), 1.0);
}

TEST(TunerArithmeticTest, StepSignAndSignedRms) {
  EXPECT_EQ(step_sign(-1e-9), -1.0);
  EXPECT_EQ(step_sign(0.0), 1.0);
  EXPECT_EQ(step_sign(std::numeric_limits<double>::quiet_NaN()), 1.0);
  struct Case {
    std::vector<double> values;
    double rms;
  };
  const Case cases[] = {
      {{0.1, -0.1}, 0.0},
      {{0.3, 0.1, 0.1}, std::sqrt(0.11 / 3)},
      {{-0.3, -0.1, -0.1}, -std::sqrt(0.11 / 3)},
      {{0.1, -0.3}, -std::sqrt(0.08 / 2)},
  };
  for (const Case& c : cases) EXPECT_NEAR(signed_rms(c.values), c.rms, 1e-15) << c.values.size();
}

}  // namespace
}  // namespace ai::colorcorrection
