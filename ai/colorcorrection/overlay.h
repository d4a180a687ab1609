// What the detector draws for debugging: the tiles of the patch mosaic and the
// overlay over the whole debug frame.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ai/colorcorrection/card_colors.h"
#include "ai/colorcorrection/image_helpers.h"

namespace ai::colorcorrection {

struct ColorCardDetection;

// White on dark patches (r + g + b / 3 below 128), black otherwise.
cv::Scalar tile_text_colour(const math::Color<unsigned char>& m);
// The RMS difference of the two colours in whole percent of full scale.
int difference_percent(const math::Color<unsigned char>& measured,
                       const math::Color<unsigned char>& reference);
// Hue in whole degrees and saturation in whole percent.
int hue_degrees(const math::Color<unsigned char>& m);
int saturation_percent(const math::Color<unsigned char>& m);

// Marks a 90 x 90 tile of a named patch with its measured and reference colours.
void draw_patch_tile(cv::Mat& tile, const CardColors& measured, int col, int row);

struct OverlayState {
  const std::vector<PixelBox>* candidate_boxes = nullptr;  // null when expired
  const PixelBox* code_region = nullptr;                   // null when expired
  const std::optional<cv::Mat>* card_view = nullptr;
  const std::optional<cv::Mat>* patch_tiles = nullptr;
  const std::optional<ColorCardDetection>* result = nullptr;
};

void draw_overlay(cv::Mat& debug, const OverlayState& state);

}  // namespace ai::colorcorrection
