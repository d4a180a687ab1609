// From the four corners of the card's code to the whole card: its corners in
// the frame and an upright crop of its bounding box scaled to about 400 pixels
// on the longer side.
#pragma once

#include <array>
#include <optional>

#include <opencv2/core.hpp>

#include "ai/colorcorrection/image_helpers.h"
#include "bus/schema_records.h"

namespace ai::colorcorrection {

using Point = math::Point2<double>;
using Quad = std::array<Point, 4>;  // top-left, top-right, bottom-right, bottom-left

inline Point operator-(const Point& a, const Point& b) { return {a.x - b.x, a.y - b.y}; }
inline Point operator*(const Point& a, double s) { return {a.x * s, a.y * s}; }

struct CardLocation {
  Quad card;     // frame pixels
  PixelBox box;  // the cut, br exclusive
  cv::Mat crop;  // RGB, its own pixels
  double scale = 0;
  Quad code;  // code corners in crop pixels
};

// Cards smaller than this on either side of their box are taken for a code
// zbar did not locate properly; scaling one up would divide by (nearly) zero.
inline constexpr int kMinCardSide = 8;

// Nothing when the card is not wholly inside the frame or its box is too small.
std::optional<CardLocation> locate_card(const cv::Mat& frame, const Quad& code);

}  // namespace ai::colorcorrection
