/*
 * Turns options into a fixed list of anchor boxes, and raw model outputs into face detections
 * measured against that list. Construction resolves the options for the base detector (model and
 * input size) and again for the anchors, then refuses a runnable model whose output sizes disagree
 * with the anchor count. After a run, the one-argument decode hands output 0 (regressors) and
 * output 1 (scores) to the const overload, which reads row i against anchor i. The order in which
 * generate_anchors emits boxes must therefore stay the order of the model's rows.
 */
#include "ai/facedetector/blazeface.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ai::facedetector {
namespace {

// Values 0 to 3 are centre x, centre y, width and height; 4 to 15 are six keypoints as x, y pairs.
constexpr size_t kValuesPerRow = 16;

// The scale rule divides by the number of strides less one.
void CheckStrides(const std::vector<uint64_t>& strides) {
  if (strides.size() < 2) throw std::runtime_error("anchor options need at least two layer strides");
}

// Checks the strides first, so a bad list throws before a model is loaded or the base constructor
// runs. The 128 x 128 fallback is repeated in anchor_options; the two must agree, or the anchors
// would be laid out for another input than the one the base checks.
Detector::Options BaseOptions(const BlazeFaceDetector::Options& o) {
  CheckStrides(o.layer_strides.value_or(BlazeFaceDetector::AnchorOptions{}.layer_strides));
  const auto size = o.input_size.value_or(std::pair<uint64_t, uint64_t>{128, 128});
  return {o.model.value_or("facedetector/blazeface_short_range.tflite"), size.first, size.second};
}

// Needed beside the size tests in decode: a comparison with NaN is false, so "width <= 0.001"
// alone would let such a box through.
bool AnyNaN(const FaceBox& b) {
  return std::isnan(b.x1) || std::isnan(b.y1) || std::isnan(b.x2) || std::isnan(b.y2);
}

}  // namespace

FaceBox box_from_centre(std::pair<double, double> centre, std::pair<double, double> size) {
  return {centre.first - size.first / 2, centre.second - size.second / 2, centre.first + size.first / 2,
          centre.second + size.second / 2};
}

BlazeFaceDetector::AnchorOptions BlazeFaceDetector::anchor_options(const Options& o) {
  AnchorOptions a;
  const auto size = o.input_size.value_or(std::pair<uint64_t, uint64_t>{128, 128});
  a.input_width = size.first;
  a.input_height = size.second;
  if (o.anchor_ratios) a.anchor_ratios = *o.anchor_ratios;
  if (o.grid_sizes) a.grid_sizes = *o.grid_sizes;
  if (o.layer_strides) a.layer_strides = *o.layer_strides;
  if (o.scales) std::tie(a.smallest_scale, a.largest_scale) = *o.scales;
  if (o.anchor_offsets) std::tie(a.centre_offset_x, a.centre_offset_y) = *o.anchor_offsets;
  if (o.extra_anchor_ratio) a.extra_anchor_ratio = *o.extra_anchor_ratio;
  if (o.three_boxes_in_first_layer) a.three_boxes_in_first_layer = *o.three_boxes_in_first_layer;
  if (o.unit_anchor_size) a.unit_anchor_size = *o.unit_anchor_size;
  return a;
}

std::vector<FaceBox> generate_anchors(const BlazeFaceDetector::AnchorOptions& o) {
  CheckStrides(o.layer_strides);
  const size_t n = o.layer_strides.size();
  // Spaces the scales evenly over the layers: the defaults give about 0.148, 0.349, 0.549 and
  // 0.75.
  auto scale = [&](size_t i) {
    return o.smallest_scale + (o.largest_scale - o.smallest_scale) * static_cast<double>(i) / static_cast<double>(n - 1);
  };
  std::vector<FaceBox> anchors;
  size_t layer = 0;
  // Each pass takes a run of neighbouring layers with equal stride and puts all their boxes on one
  // grid. Strides 8, 16, 16, 16 make two groups: 16 x 16 cells with 2 boxes, then 8 x 8 cells with
  // 6, or 512 + 384 = 896 anchors.
  while (layer < n) {
    const size_t first = layer;
    std::vector<std::pair<double, double>> entries;  // (aspect ratio, scale)
    for (; layer < n && o.layer_strides[layer] == o.layer_strides[first]; ++layer) {
      const double s = scale(layer);
      if (layer == 0 && o.three_boxes_in_first_layer) {
        entries.insert(entries.end(), {{1.0, 0.1}, {2.0, s}, {0.5, s}});
        continue;
      }
      for (double ratio : o.anchor_ratios) entries.emplace_back(ratio, s);
      if (o.extra_anchor_ratio > 0) {
        // The extra box takes the geometric mean of this scale and the next; the last layer has no
        // next, so 1.0 stands in.
        const double next = layer + 1 == n ? 1.0 : scale(layer + 1);
        entries.emplace_back(o.extra_anchor_ratio, std::sqrt(s * next));
      }
    }
    std::vector<std::pair<double, double>> sizes;
    for (const auto& [ratio, s] : entries) {
      // Unit size replaces the dimensions but keeps one box per entry, so the anchor count does
      // not change. Otherwise width / height is the ratio and the area is s squared.
      if (o.unit_anchor_size)
        sizes.emplace_back(1.0, 1.0);
      else
        sizes.emplace_back(s * std::sqrt(ratio), s / std::sqrt(ratio));
    }
    uint64_t grid_w, grid_h;
    // Indexed by the group's first layer, not by the group's number; groups past the end of the
    // list derive their grid from the stride.
    if (first < o.grid_sizes.size()) {
      std::tie(grid_w, grid_h) = o.grid_sizes[first];
    } else {
      const double stride = static_cast<double>(o.layer_strides[first]);
      grid_w = static_cast<uint64_t>(std::ceil(static_cast<double>(o.input_width) / stride));
      grid_h = static_cast<uint64_t>(std::ceil(static_cast<double>(o.input_height) / stride));
    }
    for (uint64_t y = 0; y < grid_h; ++y) {
      for (uint64_t x = 0; x < grid_w; ++x) {
        const std::pair<double, double> centre{(static_cast<double>(x) + o.centre_offset_x) / static_cast<double>(grid_w),
                                               (static_cast<double>(y) + o.centre_offset_y) / static_cast<double>(grid_h)};
        for (const auto& size : sizes) anchors.push_back(box_from_centre(centre, size));
      }
    }
  }
  return anchors;
}

BlazeFaceDetector::BlazeFaceDetector(const Options& options)
    : BlazeFaceDetector(TF::load_model(BaseOptions(options).model), ai::runtime::BuiltinOpResolver(), options) {}

BlazeFaceDetector::BlazeFaceDetector(std::unique_ptr<TF::Model> model, const ai::runtime::OpResolver& resolver,
                                     const Options& options)
    : Detector(std::move(model), resolver, BaseOptions(options).width, BaseOptions(options).height),
      score_threshold_(options.score_threshold.value_or(0.75)),
      score_clip_(options.score_clip.value_or(100.0)),
      anchors_(generate_anchors(anchor_options(options))) {
  // A model that gives more rows than anchors, or short rows, would have
  // decode read past its outputs.
  if (runnable() && (output(1).size() != anchors_.size() || output(0).size() != kValuesPerRow * anchors_.size()))
    throw std::runtime_error("face model outputs do not match the anchors");
}

void BlazeFaceDetector::decode(std::vector<FaceDetection>& detections) { decode(output(0), output(1), detections); }

void BlazeFaceDetector::decode(std::span<const float> regressors, std::span<const float> scores,
                               std::vector<FaceDetection>& detections) const {
  // Empty scores must leave here, before the division by their count.
  if (regressors.empty() || scores.empty()) return;
  const size_t row_length = regressors.size() / scores.size();
  if (row_length < kValuesPerRow) return;
  const double w = static_cast<double>(width());
  const double h = static_cast<double>(height());
  const size_t count = std::min(scores.size(), anchors_.size());
  for (size_t i = 0; i < count; ++i) {
    // Bounds the exponent before the sigmoid. With the default threshold of 0.75, a raw 2.0 scores
    // about 0.88 and is kept, while 1.0 scores about 0.73 and is dropped.
    const double value = std::clamp(static_cast<double>(scores[i]), -score_clip_, score_clip_);
    const double score = 1.0 / (1.0 + std::exp(-value));
    // Written so that a not-a-number score is dropped too.
    if (!(score >= score_threshold_)) continue;

    const float* r = regressors.data() + i * row_length;
    const FaceBox px = box_from_centre({r[0], r[1]}, {r[2], r[3]});
    if (AnyNaN(px) || px.x2 - px.x1 <= 0.001 || px.y2 - px.y1 <= 0.001) continue;

    const FaceBox& a = anchors_[i];
    const double acx = (a.x1 + a.x2) / 2, acy = (a.y1 + a.y2) / 2;
    const double aw = a.x2 - a.x1, ah = a.y2 - a.y1;
    // Offsets are in input pixels, scaled by the anchor's size: 32 px of 128 on a unit anchor
    // centred at 0.03125 gives 0.28125.
    auto x = [&](double v) { return std::clamp(acx + aw * (v / w), 0.0, 1.0); };
    auto y = [&](double v) { return std::clamp(acy + ah * (v / h), 0.0, 1.0); };
    FaceDetection d;
    d.score = score;
    d.box = {x(px.x1), y(px.y1), x(px.x2), y(px.y2)};
    // Tested again because clamping can shrink a box: one wholly outside the input collapses to
    // zero width or height.
    if (AnyNaN(d.box) || d.box.x2 - d.box.x1 <= 0.001 || d.box.y2 - d.box.y1 <= 0.001) continue;
    for (size_t k = 0; k < FaceDetection::kKeypointCount; ++k) {
      const float kx = r[4 + 2 * k], ky = r[5 + 2 * k];
      if (std::isnan(kx) || std::isnan(ky)) continue;
      d.keypoints[k] = {x(kx), y(ky), true};
    }
    detections.push_back(d);
  }
}

}  // namespace ai::facedetector
