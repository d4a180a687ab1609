/*
 * Draws debugging marks straight into the caller's images, at two scales. For one mosaic tile it
 * sets a measured patch against its reference and labels it with whole numbers from the hue,
 * saturation and difference functions. For the whole frame it layers boxes, pasted pictures and
 * corner outlines in that order, so later layers cover earlier ones. Nothing is kept between
 * calls.
 */
#include "ai/colorcorrection/overlay.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "ai/colorcorrection/color_card_detector.h"
#include "ai/colorcorrection/patch_grid.h"

namespace ai::colorcorrection {

namespace {

constexpr double kPi = 3.14159265359;
constexpr double kTwoPi = 6.28318530718;

// Hue in radians as the skin-tone tuner computes it.
double hue_radians(const math::Color<unsigned char>& m) {
  const double r = m.r / 255.0, g = m.g / 255.0, b = m.b / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const double c = mx - mn;
  double h = 0;
  if (c != 0) {
    if (r >= g && r >= b) {
      // With red largest the quotient lies in -1..1, so fmod leaves it as it is and hues on the
      // magenta side come out negative: (200, 100, 150) gives -0.5 and h = -30, not 330.
      h = 60 * std::fmod((g - b) / c, 6);
    } else if (g >= r && g >= b) {
      h = 60 * ((b - r) / c + 2);
    } else {
      h = 60 * ((r - g) / c + 4);
    }
  }
  return (h + 180) * kTwoPi / 360 - kPi;
}

void draw_box(cv::Mat& image, const PixelBox& box, const cv::Scalar& colour) {
  cv::rectangle(image, cv::Rect(box.tl.x, box.tl.y, box.width(), box.height()), colour, 8,
                cv::LINE_8);
}

void draw_quad(cv::Mat& image, const math::RectPlane2<double>& q, int thickness) {
  std::vector<cv::Point> points;
  // Going round the corners in this order keeps the outline from crossing itself. They are
  // fractions of the image, so x = 0.5 on 640 columns lands on 320.
  for (const auto* p : {&q.tl, &q.tr, &q.br, &q.bl}) {
    points.emplace_back(static_cast<int>(p->x * image.cols), static_cast<int>(p->y * image.rows));
  }
  cv::polylines(image, std::vector<std::vector<cv::Point>>{points}, true, cv::Scalar(0, 0, 255),
                thickness, cv::LINE_8);
}

}  // namespace

cv::Scalar tile_text_colour(const math::Color<unsigned char>& m) {
  // Only blue is divided, in integers: pure blue (0, 0, 255) sums to 85 and gets white text, while
  // (40, 60, 90) sums to 130 and gets black.
  return m.r + m.g + m.b / 3 < 128 ? cv::Scalar(255, 255, 255) : cv::Scalar(0, 0, 0);
}

int difference_percent(const math::Color<unsigned char>& measured,
                       const math::Color<unsigned char>& reference) {
  const double dr = reference.r - measured.r, dg = reference.g - measured.g,
               db = reference.b - measured.b;
  // A red gap of 30 alone gives sqrt(900 / 3) = 17.3, which is 6.8 percent and is cut to 6.
  const double e = std::sqrt((dr * dr + dg * dg + db * db) / 3);
  return static_cast<int>(e * 100 / 255);
}

int hue_degrees(const math::Color<unsigned char>& m) {
  return static_cast<int>((hue_radians(m) + kPi) * 360 / kTwoPi - 180);
}

int saturation_percent(const math::Color<unsigned char>& m) {
  const int mx = std::max({m.r, m.g, m.b}), mn = std::min({m.r, m.g, m.b});
  const double s = mx == 0 ? 0.0 : static_cast<double>(mx - mn) / mx;
  return static_cast<int>(s * 100);
}

void draw_patch_tile(cv::Mat& tile, const CardColors& measured, int col, int row) {
  const auto* m = patch_for_cell(measured.colors, col, row);
  const auto* ref = patch_for_cell(reference_colors(measured).colors, col, row);
  if (!m || !ref) return;
  const cv::Scalar w = tile_text_colour(*m);
  cv::rectangle(tile, cv::Point(45, 0), cv::Point(90, 45), cv::Scalar(m->r, m->g, m->b), cv::FILLED,
                cv::LINE_8);
  // This triangle covers the upper right half of the measured square, so the two colours meet
  // along the diagonal.
  cv::fillPoly(tile, std::vector<std::vector<cv::Point>>{{{45, 0}, {90, 45}, {90, 0}}},
               cv::Scalar(ref->r, ref->g, ref->b), cv::LINE_8);
  cv::rectangle(tile, cv::Point(47, 2), cv::Point(88, 43), w, 2, cv::LINE_8);
  std::vector<std::string> texts;
  if (row == 0 && col <= 1) {
    texts = {std::to_string(hue_degrees(*m)), std::to_string(saturation_percent(*m))};
  } else {
    texts = {std::to_string(m->r), std::to_string(m->g), std::to_string(m->b)};
  }
  const int n = static_cast<int>(texts.size());
  for (int i = 0; i < n; ++i) {
    // Lines are stacked upwards from y = 80: three land at 35, 58 and 80, two at 58 and 80.
    const int k = n - 1 - i;
    cv::putText(tile, texts[i], cv::Point(10, 80 - k * 90 / 4), cv::FONT_HERSHEY_SIMPLEX, 0.45, w, 2,
                cv::LINE_8);
  }
  cv::putText(tile, std::to_string(difference_percent(*m, *ref)), cv::Point(45, 80),
              cv::FONT_HERSHEY_SIMPLEX, 0.75, w, 2, cv::LINE_8);
}

void draw_overlay(cv::Mat& debug, const OverlayState& state) {
  if (state.candidate_boxes) {
    for (const auto& box : *state.candidate_boxes) draw_box(debug, box, cv::Scalar(0, 255, 0));
  }
  if (state.code_region) draw_box(debug, *state.code_region, cv::Scalar(255, 255, 0));
  auto paste = [&debug](const std::optional<cv::Mat>* picture, bool right) {
    if (!picture || !picture->has_value() || (*picture)->empty()) return;
    const cv::Mat& p = **picture;
    // A picture larger than the frame is left out, since the target rectangle would reach outside
    // it and OpenCV would throw.
    if (p.cols > debug.cols || p.rows > debug.rows) return;
    p.copyTo(debug(cv::Rect(right ? debug.cols - p.cols : 0, 0, p.cols, p.rows)));
  };
  paste(state.card_view, false);
  paste(state.patch_tiles, true);
  if (state.result && state.result->has_value()) {
    draw_quad(debug, (*state.result)->code_corners, 6);
    draw_quad(debug, (*state.result)->card_corners, 8);
  }
}

}  // namespace ai::colorcorrection
