/*
 * Checks how setting events change the pipeline's nodes, starting with the two number readers on
 * their own. The other cases deliver an event through the fixture and then read the node's fields
 * directly, comparing the handled flag as well as the state. The tables of steps run against one
 * pipeline, so a row's expected values depend on the rows before it. Published returns the records
 * sent since its last call, which is how the cases show that a setting sends none or, for a
 * refused logo, exactly two.
 */
#include "backend/pipeline_settings.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <climits>
#include <thread>

#include "backend/pipeline_test_support.h"
#include "pipeline/blur_node.h"
#include "pipeline/cameraman_filter.h"
#include "pipeline/color_grading_node.h"
#include "pipeline/overlay_node.h"

namespace backend::testing {
namespace {

TEST(SettingNumbers, EveryNumberKindFitsItsFieldAndTooLargeSaturates) {
  // One input with the result expected from each reader. An empty optional means that the reader
  // must not take the value.
  struct Case {
    Json value;
    std::optional<int32_t> as_int;
    std::optional<float> as_float;
  };
  // The two readers saturate at different points: -9000000000 is below the int32_t minimum of
  // -2147483648 but fits a float, while 1e300 exceeds both. The fractions show truncation toward
  // zero, and true is refused although C++ itself would convert it to 1.
  const Case cases[] = {
      {2.9, 2, 2.9f},
      {-2.9, -2, -2.9f},
      {50, 50, 50.0f},
      {Json(uint64_t{18446744073709551615u}), INT32_MAX, 18446744073709551615.0f},
      {Json(int64_t{-9000000000}), INT32_MIN, -9e9f},
      {1e12, INT32_MAX, 1e12f},
      {-1e12, INT32_MIN, -1e12f},
      {1e300, INT32_MAX, FLT_MAX},
      {-1e300, INT32_MIN, -FLT_MAX},
      {"5", std::nullopt, std::nullopt},
      {true, std::nullopt, std::nullopt},
      {nullptr, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SettingInt32(c.value), c.as_int) << c.value;
    EXPECT_EQ(SettingFloat(c.value), c.as_float) << c.value;
  }
}

// Each step applies to the state the steps before it left.
struct BlurStep {
  Json data;
  // What the handler returns. It is false only for data that is no object; an ignored member still
  // counts as handled.
  bool handled;
  int32_t iteration, edge_strength;
  float ratio, sharpen_ratio;
  bool active;
};

TEST_F(PipelineTest, SetBlurAndSetSharpenApplyNumbersWithoutClampingAndToggleAsAReason) {
  // Truncation turns 2.9 into 2 and -1.5 into -1. Switching off twice and on once leaves the node
  // active, so "toggle" is one named reason and not a counter. Rows that expect unchanged numbers
  // show that the text "5" and the unknown key are ignored.
  const BlurStep steps[] = {
      {Json::object(), true, 3, 5, 0.75f, 0.6f, true},
      {"iteration", false, 3, 5, 0.75f, 0.6f, true},
      {{{"iteration", "5"}}, true, 3, 5, 0.75f, 0.6f, true},
      {{{"iteration", 2.9}}, true, 2, 5, 0.75f, 0.6f, true},
      {{{"iteration", 50}, {"edge_strength", 12}, {"ratio", 3}}, true, 50, 12, 3.0f, 0.6f, true},
      {{{"iteration", 1e12}}, true, INT32_MAX, 12, 3.0f, 0.6f, true},
      {{{"toggle", false}}, true, INT32_MAX, 12, 3.0f, 0.6f, false},
      {{{"toggle", false}}, true, INT32_MAX, 12, 3.0f, 0.6f, false},
      {{{"toggle", true}, {"iteration", 4}}, true, 4, 12, 3.0f, 0.6f, true},
      // A "toggle" that is no boolean is skipped; the other keys still apply.
      {{{"toggle", "off"}, {"ratio", 0.5}, {"mask_padding", 3}}, true, 4, 12, 0.5f, 0.6f, true},
      {{{"unknown", 1}, {"edge_strength", -1.5}}, true, 4, -1, 0.5f, 0.6f, true},
  };
  // Every field is compared after every step, so a member that changed a neighbouring field would
  // show up too.
  for (const BlurStep& s : steps) {
    SCOPED_TRACE(s.data.dump());
    EXPECT_EQ(Deliver("image_pipe", "set_blur", s.data), s.handled);
    EXPECT_EQ(PipelineParts::blur(*pipeline)->iteration(), s.iteration);
    EXPECT_EQ(PipelineParts::blur(*pipeline)->edge_strength(), s.edge_strength);
    EXPECT_EQ(PipelineParts::blur(*pipeline)->ratio(), s.ratio);
    EXPECT_EQ(PipelineParts::blur(*pipeline)->is_active(), s.active);
  }
  struct SharpenStep {
    Json data;
    bool handled;
    float ratio;
  };
  // The value true leaves the earlier 2.5 in place, 40 is stored although the record advertises 10
  // as the maximum, and a bare number in place of an object is refused and leaves 40.
  for (const SharpenStep& s : {SharpenStep{{{"ratio", 2.5}}, true, 2.5f}, SharpenStep{{{"ratio", true}}, true, 2.5f},
                               SharpenStep{{{"ratio", 40}}, true, 40.0f}, SharpenStep{Json(1.0), false, 40.0f}}) {
    SCOPED_TRACE(s.data.dump());
    EXPECT_EQ(Deliver("image_pipe", "set_sharpen", s.data), s.handled);
    EXPECT_EQ(PipelineParts::blur(*pipeline)->sharpen_ratio(), s.ratio);
  }
  Published();  // the records of construction
  EXPECT_TRUE(Deliver("image_pipe", "set_blur", Json{{"iteration", 1}}));
  EXPECT_EQ(Published(), std::vector<std::string>{}) << "no record after a change";
}

TEST_F(PipelineTest, SetCameramanScalesItsValuesAndResetsTheFramingOnlyWhenAZoomActivatesIt) {
  CameramanFilter& f = *PipelineParts::cameraman(*pipeline);
  // The rows below count on the filter starting switched off, so the test stops here if that does
  // not hold.
  ASSERT_EQ(f.disable_reasons(), std::set<std::string>{"toggle"});  // as built: switched off
  struct Step {
    Json data;
    float scale;
    bool active;
    // A running total since construction, not the change made by this step.
    int64_t resets;
  };
  // The scale is 1 - zoom / 10, so 3 gives 0.7, 6 gives 0.4 and -70 gives 8.0. The filter is
  // active when the scale is below 1.0 and no disable reason is set. In the last row 1e39
  // saturates to FLT_MAX, which makes the scale hugely negative: still active, and no reset
  // because it already was.
  const Step steps[] = {
      // Off by "toggle": the zoom is stored, nothing reset.
      {{{"zoom", 3}}, 0.7f, false, 0},
      {{{"zoom", 0}}, 1.0f, false, 0},
      // Back to the start's scale: "toggle" applies first (key order), the zoom then activates it.
      {{{"zoom", -70}, {"toggle", false}}, 8.0f, false, 0},
      {{{"toggle", true}, {"zoom", 3}}, 0.7f, true, 1},
      {{{"zoom", 6}}, 0.4f, true, 1},  // already active
      {{{"zoom", 0}}, 1.0f, false, 1},  // scale 1.0 is not below 1.0
      {{{"zoom", 3}}, 0.7f, true, 2},   // no reason, inactive to active
      {{{"toggle", false}}, 0.7f, false, 2},
      {{{"toggle", false}}, 0.7f, false, 2},
      {{{"toggle", true}}, 0.7f, true, 2},  // "toggle" alone never resets
      {{{"toggle", 1}, {"zoom", "3"}}, 0.7f, true, 2},  // neither is taken
      {{{"zoom", 1e39}}, static_cast<float>(1.0 - static_cast<double>(FLT_MAX) / 10.0), true, 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.data.dump());
    EXPECT_TRUE(Deliver("image_pipe", "set_cameraman", s.data));
    EXPECT_EQ(f.scale(), s.scale);
    EXPECT_EQ(f.is_active(), s.active);
    EXPECT_EQ(f.framing_resets(), s.resets);
  }
  EXPECT_EQ(f.disable_reasons(), std::set<std::string>{});
  EXPECT_TRUE(Deliver("image_pipe", "set_cameraman", Json{{"speed", 4.5}, {"offset_x", 5}, {"offset_y", -3}}));
  EXPECT_EQ(f.speed(), 4.5);
  // Offsets are stored as tenths, so 5 becomes 0.5, while the speed above is taken as given.
  EXPECT_EQ(f.offset_x_value(), static_cast<double>(0.5f));
  // The division is done in float and then widened, because the double -0.3 is a different number
  // and the comparison is exact.
  EXPECT_EQ(f.offset_y_value(), static_cast<double>(-3.0f / 10.0f));
  EXPECT_FALSE(Deliver("image_pipe", "set_cameraman", Json("zoom")));
}

TEST_F(PipelineTest, SetColorGradingTakesHundredthsOfItsValues) {
  ColorGradingNode& g = *PipelineParts::color_grading(*pipeline);
  EXPECT_TRUE(Deliver("image_pipe", "set_color_grading",
                      Json{{"curve_gain", 50}, {"curve_lift", -20}, {"curve_gamma", 30.5}, {"curve_offset", 1000}}));
  EXPECT_EQ(g.curve_gain(), 0.5f);
  // The expected value repeats the handler's float division, so both sides round alike and can be
  // compared exactly.
  EXPECT_EQ(g.curve_lift(), -20.0f / 100.0f);
  EXPECT_EQ(g.curve_gamma(), 30.5f / 100.0f);
  EXPECT_EQ(g.curve_offset(), 10.0f);  // not clamped
  EXPECT_TRUE(Deliver("image_pipe", "set_color_grading", Json{{"curve_gain", "60"}}));
  // The text "60" was skipped, so the 0.5 from the first event is still there.
  EXPECT_EQ(g.curve_gain(), 0.5f);
  EXPECT_FALSE(Deliver("image_pipe", "set_color_grading", Json::array()));
}

TEST_F(PipelineTest, SetCustomFrameTakesAPathAndAnEmptyOneRemovesTheFrame) {
  // Forced to false first, so that the true read below can only come from the handler having
  // cleared the frame.
  PipelineParts::overlay(*pipeline)->custom_frame()->ready.store(false);
  EXPECT_TRUE(Deliver("image_pipe", "set_custom_frame", ""));
  EXPECT_TRUE(PipelineParts::overlay(*pipeline)->custom_frame()->ready.load()) << "an empty path clears at once";
  EXPECT_FALSE(Deliver("image_pipe", "set_custom_frame", Json{{"path", ""}}));
  Published();
  // The event counts as handled although the file does not exist, and the check that follows finds
  // no record about it, unlike for a refused logo.
  EXPECT_TRUE(Deliver("image_pipe", "set_custom_frame", "/nonexistent/frame.png"));
  EXPECT_EQ(Published(), std::vector<std::string>{});
}

TEST_F(PipelineTest, NameOverlaySetsTheBadgeAndAnswersARefusedLogoWithTwoEventsOnce) {
  OverlayNode::Badge& badge = PipelineParts::overlay(*pipeline)->badge();
  EXPECT_TRUE(Deliver("image_pipe", "name_overlay", Json{{"enabled", true}, {"name", "Ada"}}));
  EXPECT_TRUE(badge.enabled());
  EXPECT_TRUE(Deliver("image_pipe", "name_overlay", Json{{"enabled", "yes"}}));
  // The badge was on before this event, so the false shows that "yes" actively switches it off.
  EXPECT_FALSE(badge.enabled()) << "only the boolean true shows the badge";
  EXPECT_FALSE(Deliver("image_pipe", "name_overlay", Json("Ada")));

  Published();
  const std::string missing = "/nonexistent/logo.png";
  // The keys apply in sorted order, so "enabled" is set before the path that will be refused is
  // even passed on.
  EXPECT_TRUE(Deliver("image_pipe", "name_overlay", Json{{"logo_path", missing}, {"enabled", true}}));
  // The logo is decoded off the loop; its refusal comes when the decode ends.
  std::vector<std::string> got = Published();
  // Bounds the wait, so a refusal that never arrives fails the count below instead of hanging the
  // test.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (got.size() < 2 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Each call hands over only new lines, so they are gathered here. The two events can arrive in
    // separate rounds.
    for (std::string& line : Published()) got.push_back(std::move(line));
  }
  // The refusal published a name_overlay event that the pipeline handles itself. It has to be
  // dispatched before the count, so that any further event it caused would be counted.
  EXPECT_TRUE(pipeline->dispatch_all());  // the handler's second pass, with an empty path
  for (std::string& line : Published()) got.push_back(std::move(line));
  ASSERT_EQ(got.size(), 2u) << "the handler's second pass, with an empty path, publishes nothing";
  EXPECT_EQ(got[0], R"(image_pipe/name_overlay={"logo_path":""})");
  // A search from position 0 that must return 0 is a test for the prefix. The wording of the error
  // stays free apart from the file name, checked next.
  EXPECT_EQ(got[1].rfind("image_pipe/name_overlay_logo_error=\"", 0), 0u) << got[1];
  EXPECT_NE(got[1].find("logo.png"), std::string::npos) << got[1];
  EXPECT_TRUE(badge.enabled()) << "the other members still apply";
  EXPECT_TRUE(badge.copy_logo().empty());
}

}  // namespace
}  // namespace backend::testing
