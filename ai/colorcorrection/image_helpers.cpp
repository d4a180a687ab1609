/*
 * Finds four-cornered outlines in an image and does the box arithmetic for cutting regions out of
 * it. find_squares reduces its input with to_grey before tracing outlines, while point_bounds
 * gives a box of the kind crop_region clips and cuts. No function changes its input's pixels, but
 * a crop shares them.
 */
#include "ai/colorcorrection/image_helpers.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace ai::colorcorrection {

cv::Mat to_grey(const cv::Mat& image) {
  cv::Mat grey;
  if (image.channels() == 4) {
    cv::cvtColor(image, grey, cv::COLOR_RGBA2GRAY);
  } else if (image.channels() == 3) {
    cv::cvtColor(image, grey, cv::COLOR_RGB2GRAY);
  } else {
    grey = image.clone();
  }
  return grey;
}

std::vector<std::vector<cv::Point>> find_squares(const cv::Mat& image) {
  const cv::Mat grey = to_grey(image);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(grey, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  std::vector<std::vector<cv::Point>> squares;
  std::vector<cv::Point> polygon;
  for (const auto& contour : contours) {
    // The tolerance grows with the outline: a 100 x 100 square has a perimeter of 400, so bumps up
    // to 40 pixels are smoothed away before corners are counted.
    cv::approxPolyDP(contour, polygon, 0.1 * cv::arcLength(contour, true), true);
    if (polygon.size() == 4 && cv::isContourConvex(polygon) && cv::contourArea(polygon) >= 1000) {
      squares.push_back(polygon);
    }
  }
  return squares;
}

absl::StatusOr<cv::Mat> crop_region(const cv::Mat& image, const PixelBox& box) {
  const int left = std::max(box.tl.x, 0);
  const int top = std::max(box.tl.y, 0);
  const int right = std::min(box.br.x, image.cols);
  const int bottom = std::min(box.br.y, image.rows);
  if (left >= right || top >= bottom) {
    return absl::InvalidArgumentError("invalid crop region size!");
  }
  return image(cv::Rect(left, top, right - left, bottom - top));
}

PixelBox point_bounds(const std::vector<cv::Point>& points) {
  if (points.empty()) return {};
  // Starts from a real point, since starting from zero would stretch the box to the origin.
  PixelBox box{points.front(), points.front()};
  for (const auto& p : points) {
    box.tl.x = std::min(box.tl.x, p.x);
    box.tl.y = std::min(box.tl.y, p.y);
    box.br.x = std::max(box.br.x, p.x);
    box.br.y = std::max(box.br.y, p.y);
  }
  return box;
}

}  // namespace ai::colorcorrection
