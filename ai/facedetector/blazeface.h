// The BlazeFace detector: the short-range face model on a 128 x 128 RGB float
// input. Its fixed grid of anchor boxes is generated once; each run scores
// every anchor, keeps the confident ones and turns their anchor-relative
// regression values into a box and six keypoints normalised to the input.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ai/facedetector/detector.h"

namespace ai::facedetector {

// The box (cx - w/2, cy - h/2, cx + w/2, cy + h/2).
FaceBox box_from_centre(std::pair<double, double> centre, std::pair<double, double> size);

class BlazeFaceDetector : public Detector {
 public:
  // Every field is optional; an unset one takes the default named beside it.
  struct Options {
    std::optional<std::string> model;  // "facedetector/blazeface_short_range.tflite"
    std::optional<std::pair<uint64_t, uint64_t>> input_size;  // (128, 128)
    std::optional<double> score_threshold;  // 0.75
    std::optional<double> score_clip;  // 100
    std::optional<std::vector<double>> anchor_ratios;  // {1.0}
    std::optional<std::vector<std::pair<uint64_t, uint64_t>>> grid_sizes;  // empty: from the strides
    std::optional<std::vector<uint64_t>> layer_strides;  // {8, 16, 16, 16}
    std::optional<std::pair<double, double>> scales;  // smallest, largest: (0.1484375, 0.75)
    std::optional<std::pair<double, double>> anchor_offsets;  // centre offset x, y: (0.5, 0.5)
    std::optional<double> extra_anchor_ratio;  // 1.0
    std::optional<bool> three_boxes_in_first_layer;  // false
    std::optional<bool> unit_anchor_size;  // true
  };

  struct AnchorOptions {
    uint64_t input_width = 128;
    uint64_t input_height = 128;
    std::vector<double> anchor_ratios{1.0};
    std::vector<std::pair<uint64_t, uint64_t>> grid_sizes;  // (width, height) per layer group
    std::vector<uint64_t> layer_strides{8, 16, 16, 16};
    double smallest_scale = 0.1484375;
    double largest_scale = 0.75;
    double centre_offset_x = 0.5;
    double centre_offset_y = 0.5;
    double extra_anchor_ratio = 1.0;
    bool three_boxes_in_first_layer = false;
    bool unit_anchor_size = true;
  };
  // The anchor settings of a detector built with these options.
  static AnchorOptions anchor_options(const Options& options);

  // std::runtime_error as the base detector throws, "anchor options need at
  // least two layer strides" (the scale rule divides by their count - 1), and
  // "face model outputs do not match the anchors" unless the model gives one
  // score per anchor and 16 regression values per score.
  explicit BlazeFaceDetector(const Options& options = {});
  // Over a model already in memory, with the given operations (tests).
  BlazeFaceDetector(std::unique_ptr<TF::Model> model, const ai::runtime::OpResolver& resolver,
                    const Options& options = {});

  // Decodes the last run's outputs.
  void decode(std::vector<FaceDetection>& detections) override;
  // Appends one detection per kept anchor, in anchor order, from raw outputs:
  // regressors (rows of scores.size() equal lengths of at least 16 values) and
  // raw scores. Rows beyond the anchors, or rows too short, are not read.
  void decode(std::span<const float> regressors, std::span<const float> scores,
              std::vector<FaceDetection>& detections) const;

  const std::vector<FaceBox>& anchors() const { return anchors_; }
  double score_threshold() const { return score_threshold_; }
  double score_clip() const { return score_clip_; }

 private:
  double score_threshold_;
  double score_clip_;
  std::vector<FaceBox> anchors_;
};

// The anchor boxes in the model's output order, in normalised input
// coordinates. The options need at least two layer strides.
std::vector<FaceBox> generate_anchors(const BlazeFaceDetector::AnchorOptions& options);

}  // namespace ai::facedetector
