// Small image and geometry helpers the card detector, the card location, the
// patch grid and the debug overlay share. They keep no state.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "absl/status/statusor.h"

namespace ai::colorcorrection {

// An integer pixel box; where it is cut out of an image, br is exclusive.
struct PixelBox {
  cv::Point tl;
  cv::Point br;

  int32_t width() const { return br.x - tl.x; }
  int32_t height() const { return br.y - tl.y; }
  int32_t area() const { return width() * height(); }
  bool operator==(const PixelBox&) const = default;
};

// RGBA or RGB to one grey channel; any other channel count is copied.
cv::Mat to_grey(const cv::Mat& image);

// Convex four-corner polygons of area at least 1000 among the outlines of the
// image's non-zero pixels, in contour order.
std::vector<std::vector<cv::Point>> find_squares(const cv::Mat& image);

// A view (no copy) of the image over the box clipped to it; InvalidArgument
// "invalid crop region size!" when nothing of the box is left.
absl::StatusOr<cv::Mat> crop_region(const cv::Mat& image, const PixelBox& box);

// {min x, min y} and {max x, max y}; all zero for no points.
PixelBox point_bounds(const std::vector<cv::Point>& points);

}  // namespace ai::colorcorrection
