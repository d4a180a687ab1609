// The card's 4 x 6 cell grid in the card crop, and the colour of each patch.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "absl/status/status.h"
#include "ai/colorcorrection/card_colors.h"
#include "ai/colorcorrection/card_location.h"

namespace ai::colorcorrection {

// Cell (col, row) at index col + 4 * row, crop pixels.
using PatchGrid = std::array<Point, 24>;

// The named patch at a cell, or nothing for the code's cells and the empty ones.
math::Color<unsigned char>* patch_for_cell(schema::ColorCorrectionCard::Colors& colors, int col,
                                           int row);
const math::Color<unsigned char>* patch_for_cell(const schema::ColorCorrectionCard::Colors& colors,
                                                 int col, int row);

Point lerp(const Point& a, const Point& b, double t);
double snap_radius(const Quad& seeds);
// The mean of the pool points within radius of p (each removed from the pool).
std::optional<Point> snap_to_centres(std::vector<Point>& pool, const Point& p, double radius);

// Centroids of the crop's squares of 0.2 to under 1.8 code areas, the code
// painted white first; a square is made of the pixels that stand clearly above
// the card's black. card_view, when given, receives the painted crop and what
// was found on it.
std::vector<Point> find_patch_centres(const cv::Mat& crop, const Quad& q,
                                      std::optional<cv::Mat>* card_view);
// Seeds from the code, then every other cell extrapolated a step at a time and
// pulled onto a nearby centre.
PatchGrid build_patch_grid(const cv::Mat& crop, const Quad& q, std::optional<cv::Mat>* card_view);
PatchGrid build_patch_grid_from(const std::vector<Point>& centres, const Quad& q);

// How far the values of each cell's sampled square spread: the largest of its
// channels' standard deviations, in levels; unset where nothing was cut out.
using CellSpreads = std::array<std::optional<double>, 24>;

// The mean colour of the 8 x 8 square at each cell. A square that cannot be
// cut out is logged and leaves its patch black. patch_tiles, when given,
// receives the 540 x 360 mosaic of the cells; spreads, when given, how far
// each square's values spread.
CardColors sample_patches(const cv::Mat& crop, const PatchGrid& grid,
                          std::optional<cv::Mat>* patch_tiles, CellSpreads* spreads = nullptr);

// Whether a read can be trusted: every patch square lies on the grid that the
// code's corners give and inside one patch (its values barely spread), and
// the card's grey patches keep the order of their printed levels. A blurred,
// noisy or dim card can pull the grid onto a neighbour's centre or a square
// across two patches; such a read is refused (FailedPrecondition, naming the
// cell) rather than handed on as wrong colours.
absl::Status check_read(const PatchGrid& grid, const Quad& q, const CardColors& measured,
                        const CellSpreads& spreads);

}  // namespace ai::colorcorrection
