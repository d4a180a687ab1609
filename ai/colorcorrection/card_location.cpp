/*
 * Extrapolates the whole card from the four corners of its code, then cuts and scales it. Each
 * card corner is a code corner pushed outward along the two code edges meeting there, so a tilted
 * code gives a tilted card. The bounding box must pass the frame and size checks before anything
 * is cut.
 */
#include "ai/colorcorrection/card_location.h"

#include <algorithm>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace ai::colorcorrection {

std::optional<CardLocation> locate_card(const cv::Mat& frame, const Quad& p) {
  CardLocation out;
  out.card[0] = p[0] + (p[0] - p[1]) * 1.8 + (p[0] - p[3]) * 0.5;
  out.card[1] = p[1] + (p[1] - p[0]) * 0.5 + (p[1] - p[2]) * 0.5;
  out.card[2] = p[2] + (p[2] - p[3]) * 0.5 + (p[2] - p[1]) * 3.3;
  out.card[3] = p[3] + (p[3] - p[2]) * 1.8 + (p[3] - p[0]) * 3.3;
  std::vector<cv::Point> corners;
  for (const auto& c : out.card) {
    corners.emplace_back(static_cast<int>(c.x), static_cast<int>(c.y));
  }
  const PixelBox box = point_bounds(corners);
  if (box.tl.x < 0 || box.tl.y < 0 || box.br.x >= frame.cols || box.br.y >= frame.rows) {
    return std::nullopt;
  }
  const int width = box.width();
  const int height = box.height();
  if (width < kMinCardSide || height < kMinCardSide) return std::nullopt;
  out.box = box;
  out.scale = 400.0 / std::max(width, height);
  // This view shares the frame's pixels; the resize below writes into a buffer of its own.
  const cv::Mat cut = frame(cv::Rect(box.tl.x, box.tl.y, width, height));
  cv::resize(cut, out.crop,
             cv::Size(static_cast<int>(width * out.scale), static_cast<int>(height * out.scale)), 0,
             0, cv::INTER_LINEAR);
  // With the box at (120, 50) and scale 0.5, a code corner at (300, 100) lands at (90, 25).
  const Point min{static_cast<double>(box.tl.x), static_cast<double>(box.tl.y)};
  for (int k = 0; k < 4; ++k) {
    // The code corners are whole pixels, so the difference is exact.
    out.code[k] = (p[k] - min) * out.scale;
  }
  return out;
}

}  // namespace ai::colorcorrection
