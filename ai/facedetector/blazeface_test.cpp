/*
 * Checks anchor generation, the constructor's refusals and decoding, with scripted models in place
 * of the real one. The anchor tests go from options through anchor_options to generate_anchors and
 * compare counts, centres and sizes. The decode tests build a detector for its anchors and limits,
 * then pass their own regressors and scores to the const decode, so no model run is involved. Each
 * Script is declared before the detector whose model points to it, and so is destroyed after it.
 */
#include "ai/facedetector/blazeface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ai/facedetector/testing/scripted_model.h"

namespace ai::facedetector {
namespace {

using testing::ModelShape;
using testing::Script;
using testing::ScriptedModel;
using testing::ScriptedResolver;
using Options = BlazeFaceDetector::Options;

// Centre and Size undo box_from_centre, so expectations can be written in the terms the anchors
// are generated from.
std::pair<double, double> Centre(const FaceBox& b) { return {(b.x1 + b.x2) / 2, (b.y1 + b.y2) / 2}; }
std::pair<double, double> Size(const FaceBox& b) { return {b.x2 - b.x1, b.y2 - b.y1}; }

// Exact equality works here because the centres are odd multiples of 1/32 or 1/16 and the half
// sizes are 0.5, all exact in binary floating point.
TEST(Anchors, DefaultsGive896UnitBoxesInModelOrder) {
  const auto anchors = generate_anchors(BlazeFaceDetector::anchor_options({}));
  ASSERT_EQ(anchors.size(), 896u);
  EXPECT_EQ(Centre(anchors[0]), std::make_pair(0.03125, 0.03125));
  EXPECT_EQ(Centre(anchors[1]), std::make_pair(0.03125, 0.03125));
  EXPECT_EQ(Centre(anchors[2]), std::make_pair(0.09375, 0.03125));  // x moves before y
  EXPECT_EQ(Centre(anchors[32]), std::make_pair(0.03125, 0.09375));
  // The last of the 512 boxes on the 16 x 16 grid: cell (15, 15), so 15.5 / 16 = 0.96875.
  EXPECT_EQ(Centre(anchors[511]), std::make_pair(0.96875, 0.96875));
  EXPECT_EQ(Centre(anchors[512]), std::make_pair(0.0625, 0.0625));
  EXPECT_EQ(Centre(anchors[517]), std::make_pair(0.0625, 0.0625));  // six entries per 16-stride cell
  EXPECT_EQ(Centre(anchors[518]), std::make_pair(0.1875, 0.0625));
  EXPECT_EQ(Centre(anchors[895]), std::make_pair(0.9375, 0.9375));
  for (size_t i = 0; i < anchors.size(); ++i) ASSERT_EQ(Size(anchors[i]), std::make_pair(1.0, 1.0)) << i;
}

TEST(Anchors, OptionVariants) {
  // Scales of the first three default layers, worked out by hand: 0.6015625 is 0.75 - 0.1484375,
  // and 3 is the four layers less one.
  const double s0 = 0.1484375, s1 = 0.1484375 + 0.6015625 / 3, s2 = 0.1484375 + 2 * 0.6015625 / 3;
  struct Probe {
    size_t index;
    double cx, cy, w, h;
  };
  struct Case {
    const char* name;
    Options options;
    size_t count;
    std::vector<Probe> probes;
  };
  Options three;
  three.three_boxes_in_first_layer = true;
  Options sized;
  sized.unit_anchor_size = false;
  Options ratio2;
  ratio2.unit_anchor_size = false;
  ratio2.anchor_ratios = std::vector<double>{2.0};
  // A zero extra ratio drops the second box of each layer, which leaves one per cell and layer:
  // 256 on the first grid and 64 * 3 = 192 on the second.
  ratio2.extra_anchor_ratio = 0.0;
  Options grids;
  grids.grid_sizes = std::vector<std::pair<uint64_t, uint64_t>>{{4, 2}, {3, 3}};
  Options one_grid;
  // The second group starts at layer 1, past the end of this list, so its grid comes from the
  // stride: 128 / 16 = 8 cells each way.
  one_grid.grid_sizes = std::vector<std::pair<uint64_t, uint64_t>>{{4, 2}};
  // The grid of a group is the element at its first layer's index.
  Options grids_by_layer;
  // The groups start at layers 0 and 2, so they use {4, 2} and {2, 2}, and {3, 3} is passed over.
  // The first group has 4 * 2 cells of 4 boxes, which makes index 32 the first box of the second.
  grids_by_layer.layer_strides = std::vector<uint64_t>{8, 8, 16, 16};
  grids_by_layer.grid_sizes = std::vector<std::pair<uint64_t, uint64_t>>{{4, 2}, {3, 3}, {2, 2}};
  Options offsets;
  // Zero offsets put each centre on its cell's upper left corner. The first unit box then reaches
  // from -0.5 to 0.5, as anchors are not cut to the input.
  offsets.anchor_offsets = std::make_pair(0.0, 0.0);
  Options wide;
  // Unequal sides would reveal swapped axes: stride 8 gives 32 columns by 16 rows, so the second
  // group starts at 32 * 16 * 2 = 1024.
  wide.input_size = std::make_pair<uint64_t, uint64_t>(256, 128);
  const Case cases[] = {
      // Three entries in the first layer (the first of scale 0.1, the others
      // scale(0)), all unit boxes around the same centre.
      {"three boxes", three, 16 * 16 * 3 + 384, {{0, 0.03125, 0.03125, 1, 1}, {2, 0.03125, 0.03125, 1, 1},
                                                 {3, 0.09375, 0.03125, 1, 1}, {768, 0.0625, 0.0625, 1, 1}}},
      // Sizes from the scales: scale(layer), then the extra ratio's
      // sqrt(scale(layer) * scale(layer + 1)), 1.0 after the last layer.
      {"scaled sizes", sized, 896, {{0, 0.03125, 0.03125, s0, s0},
                                    {1, 0.03125, 0.03125, std::sqrt(s0 * s1), std::sqrt(s0 * s1)},
                                    {512, 0.0625, 0.0625, s1, s1},
                                    {514, 0.0625, 0.0625, s2, s2},
                                    {517, 0.0625, 0.0625, std::sqrt(0.75), std::sqrt(0.75)}}},
      {"ratio 2", ratio2, 256 + 192, {{0, 0.03125, 0.03125, s0 * std::sqrt(2.0), s0 / std::sqrt(2.0)},
                                      {256, 0.0625, 0.0625, s1 * std::sqrt(2.0), s1 / std::sqrt(2.0)}}},
      // Grid sizes are taken by the index of each group's first layer.
      {"given grids", grids, 4 * 2 * 2 + 3 * 3 * 6, {{0, 0.125, 0.25, 1, 1}, {2, 0.375, 0.25, 1, 1},
                                                       {8, 0.125, 0.75, 1, 1}, {16, 0.5 / 3, 0.5 / 3, 1, 1}}},
      {"grids by first layer", grids_by_layer, 4 * 2 * 4 + 2 * 2 * 4, {{31, 0.875, 0.75, 1, 1}, {32, 0.25, 0.25, 1, 1}}},
      {"one grid given", one_grid, 16 + 384, {{15, 0.875, 0.75, 1, 1}, {16, 0.0625, 0.0625, 1, 1}}},
      {"no offsets", offsets, 896, {{0, 0, 0, 1, 1}, {2, 0.0625, 0, 1, 1}, {512, 0, 0, 1, 1}}},
      {"wide input", wide, 32 * 16 * 2 + 16 * 8 * 6, {{0, 0.5 / 32, 0.03125, 1, 1}, {1024, 0.5 / 16, 0.0625, 1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto anchors = generate_anchors(BlazeFaceDetector::anchor_options(c.options));
    // Has to stop the test on a mismatch, since the probes below index the vector unchecked.
    ASSERT_EQ(anchors.size(), c.count);
    for (const Probe& p : c.probes) {
      SCOPED_TRACE(p.index);
      EXPECT_NEAR(Centre(anchors[p.index]).first, p.cx, 1e-12);
      EXPECT_NEAR(Centre(anchors[p.index]).second, p.cy, 1e-12);
      EXPECT_NEAR(Size(anchors[p.index]).first, p.w, 1e-12);
      EXPECT_NEAR(Size(anchors[p.index]).second, p.h, 1e-12);
    }
  }
}

TEST(Anchors, ASingleStrideIsRejected) {
  Options o;
  o.layer_strides = std::vector<uint64_t>{8};
  EXPECT_THROW(generate_anchors(BlazeFaceDetector::anchor_options(o)), std::runtime_error);
  Script script;
  try {
    // The stride check runs while the base constructor's arguments are being prepared, so this
    // error comes ahead of any about the model's tensors.
    BlazeFaceDetector detector(ScriptedModel(&script), ScriptedResolver(), o);
    ADD_FAILURE() << "built";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "anchor options need at least two layer strides");
  }
}

TEST(BlazeFaceConstruction, RejectsOutputsThatDoNotMatchTheAnchors) {
  struct Case {
    ModelShape shape;
    const char* error;
  };
  // A null error means the detector must build. Too few rows are refused as well as too many,
  // because the constructor asks for equality. The wrong height is reported by the base
  // constructor, before the outputs are compared with the anchors.
  const Case cases[] = {
      {{128, 128, 896, 16}, nullptr},
      {{128, 128, 897, 16}, "face model outputs do not match the anchors"},
      {{128, 128, 895, 16}, "face model outputs do not match the anchors"},
      {{128, 128, 896, 12}, "face model outputs do not match the anchors"},
      {{128, 128, 896, 16, 897}, "face model outputs do not match the anchors"},
      {{128, 128, 896, 16, 895}, "face model outputs do not match the anchors"},
      {{128, 160, 896, 16}, "wrong tensor image height"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.shape.rows) + " rows of " + std::to_string(c.shape.values));
    Script script;
    // Both outcomes are checked: a build that should have failed trips the null check after
    // construction, and an unexpected throw trips the one in the handler, which prints its
    // message.
    try {
      BlazeFaceDetector detector(ScriptedModel(&script, c.shape), ScriptedResolver());
      EXPECT_EQ(c.error, nullptr);
      EXPECT_TRUE(detector.runnable());
    } catch (const std::runtime_error& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// Anchor 0 is the unit box around (0.03125, 0.03125); row values are model
// pixels of a 128-pixel input.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A row that decodes on anchor 0 to a box 0.2 wide and high. Keypoint k lies at (8k, 4k) pixels
// from the anchor's centre, so a mixed-up index or swapped axes would show.
std::vector<float> GoodRow() {
  std::vector<float> row(16, 0.0f);
  row[0] = 32;  // centre 0.03125 + 0.25
  row[1] = 32;
  row[2] = 25.6f;  // 0.2 of the input
  row[3] = 25.6f;
  for (int k = 0; k < 6; ++k) {
    row[4 + 2 * k] = 8.0f * k;
    row[5 + 2 * k] = 4.0f * k;
  }
  return row;
}

TEST(BlazeFaceDecode, SyntheticOutputs) {
  struct Case {
    const char* name;
    float raw;
    std::function<void(std::vector<float>&)> edit;
    std::optional<FaceBox> box;  // none: no detection
    double threshold = 0.75, clip = 100;
    double score = 0;  // checked when non-zero
    int invalid_keypoint = -1;
  };
  const double c = 0.03125 + 0.25;
  const FaceBox good{c - 0.1, c - 0.1, c + 0.1, c + 0.1};
  // Builds an edit that overwrites single elements of GoodRow. The list is captured by value
  // because the edit runs later, in the loop over the cases.
  auto set = [](std::vector<std::pair<int, float>> values) {
    return [values](std::vector<float>& row) {
      for (auto [i, v] : values) row[i] = v;
    };
  };
  // The cuts are easiest to follow in pixels, with anchor 0 centred at 4. Centre -10 and width
  // 12.8 put the right edge at 4 - 10 + 6.4 = 0.4 px, or 0.003125, which is kept. Centre -10.336
  // leaves 0.064 px, or 0.0005, so a box of ample raw width fails only the size test made after
  // clamping.
  const Case cases[] = {
      {"raw 2.0 passes", 2.0f, nullptr, good, 0.75, 100, 1 / (1 + std::exp(-2.0))},
      {"raw 1.0 is dropped", 1.0f, nullptr, std::nullopt},
      {"a score equal to the threshold passes", 0.0f, nullptr, good, 0.5, 100, 0.5},
      {"just under the threshold is dropped", -1e-6f, nullptr, std::nullopt, 0.5},
      {"250 is limited to the clip", 250.0f, nullptr, good, 0.5, 1.5, 1 / (1 + std::exp(-1.5))},
      {"-250 is limited too", -250.0f, nullptr, good, 0.1, 1.5, 1 / (1 + std::exp(1.5))},
      {"a NaN score is dropped", static_cast<float>(kNaN), nullptr, std::nullopt},
      {"0.0005 px wide gives nothing", 2.0f, set({{2, 0.0005f}}), std::nullopt},
      {"0.0005 px high gives nothing", 2.0f, set({{3, 0.0005f}}), std::nullopt},
      {"past the left edge is cut at 0", 2.0f, set({{0, -10}, {2, 12.8f}}),
       FaceBox{0, c - 0.1, 0.03125 + (-10 + 6.4) / 128, c + 0.1}},
      {"past the right edge is cut at 1", 2.0f, set({{0, 128}, {2, 12.8f}}),
       FaceBox{1.03125 - 0.05, c - 0.1, 1, c + 0.1}},
      {"what is left after the cut is 0.0005 wide", 2.0f, set({{0, -10.336f}, {2, 12.8f}}), std::nullopt},
      {"NaN in the box drops it", 2.0f, set({{1, static_cast<float>(kNaN)}}), std::nullopt},
      {"NaN in the size drops it", 2.0f, set({{3, static_cast<float>(kNaN)}}), std::nullopt},
      {"a NaN keypoint is invalid, the face stays", 2.0f, set({{7, static_cast<float>(kNaN)}}), good, 0.75, 100, 0,
       1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Options o;
    o.score_threshold = k.threshold;
    o.score_clip = k.clip;
    Script script;
    BlazeFaceDetector detector(ScriptedModel(&script), ScriptedResolver(), o);
    // Both fillers matter. A raw -100 normally scores almost zero, but with a clip of 1.5 it
    // becomes -1.5 and scores about 0.18, above the 0.1 threshold of one case. There the other 895
    // rows are dropped only because their all-zero boxes have no size.
    std::vector<float> regressors(896 * 16, 0.0f), scores(896, -100.0f);
    std::vector<float> row = GoodRow();
    if (k.edit) k.edit(row);
    std::copy(row.begin(), row.end(), regressors.begin());
    scores[0] = k.raw;
    std::vector<FaceDetection> out;
    detector.decode(regressors, scores, out);
    if (!k.box) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(out.size(), 1u);
    const FaceDetection& d = out[0];
    if (k.score != 0) {
      EXPECT_DOUBLE_EQ(d.score, k.score);
    }
    // The regressors are floats, and values such as 25.6f are not exact, hence a wider tolerance
    // than for the anchors.
    EXPECT_NEAR(d.box.x1, k.box->x1, 1e-6);
    EXPECT_NEAR(d.box.y1, k.box->y1, 1e-6);
    EXPECT_NEAR(d.box.x2, k.box->x2, 1e-6);
    EXPECT_NEAR(d.box.y2, k.box->y2, 1e-6);
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(i);
      // Element 7 is the y of keypoint 1 (5 + 2 * 1); one NaN coordinate is enough to leave the
      // whole keypoint invalid.
      if (i == k.invalid_keypoint) {
        EXPECT_FALSE(d.keypoints[i].valid);
        continue;
      }
      EXPECT_TRUE(d.keypoints[i].valid);
      EXPECT_NEAR(d.keypoints[i].x, 0.03125 + 8.0 * i / 128, 1e-6);
      EXPECT_NEAR(d.keypoints[i].y, 0.03125 + 4.0 * i / 128, 1e-6);
    }
  }
}

TEST(BlazeFaceDecode, EmptyOutputsGiveNothingAndRowsFollowTheAnchors) {
  Script script;
  BlazeFaceDetector detector(ScriptedModel(&script), ScriptedResolver());
  std::vector<float> regressors(896 * 16, 0.0f), scores(896, 2.0f);
  std::vector<float> row = GoodRow();
  row[0] = row[1] = 0;  // each box centred on its anchor
  for (size_t i = 0; i < 896; ++i) std::copy_n(row.begin(), 16, regressors.begin() + i * 16);
  std::vector<FaceDetection> out;
  detector.decode({}, scores, out);
  detector.decode(regressors, {}, out);
  EXPECT_TRUE(out.empty());

  // Rows shorter than 16 values are not read.
  detector.decode(std::span<const float>(regressors).first(896 * 15), scores, out);
  EXPECT_TRUE(out.empty());

  // Keypoints clamp to the input (anchor 895 sits near the lower right corner).
  detector.decode(regressors, scores, out);
  // Every row has to survive for out[i] to belong to anchor i. Even in a corner the cut box keeps
  // 0.03125 + 0.1 of its width, well over the limit.
  ASSERT_EQ(out.size(), 896u);
  const auto& anchors = detector.anchors();
  for (size_t i : {0u, 1u, 511u, 512u, 895u}) {
    SCOPED_TRACE(i);
    // Keypoint 5 lies 40 px right of the centre and 20 px below it. For anchor 895 that is 0.9375
    // + 0.3125 = 1.25 across, which is cut to 1.
    EXPECT_NEAR(out[i].keypoints[5].x, std::min(1.0, Centre(anchors[i]).first + 40.0 / 128), 1e-6);
    EXPECT_NEAR(out[i].keypoints[5].y, std::min(1.0, Centre(anchors[i]).second + 20.0 / 128), 1e-6);
  }
}

}  // namespace
}  // namespace ai::facedetector
