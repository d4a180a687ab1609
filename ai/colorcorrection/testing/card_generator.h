// Draws synthetic colour cards for tests and benches: a black card with the
// QR code at its top right (in a white quiet zone of the code's 2 x 2 cells)
// and 17 square patches, on grey, at any position, scale and rotation.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "ai/colorcorrection/card_colors.h"
#include "ai/colorcorrection/patch_grid.h"

namespace ai::colorcorrection::testing {

struct CardSpec {
  std::string text = "TC01";
  cv::Point2d centre{640, 200};  // code centre, frame pixels
  double side = 100;             // code side a, frame pixels
  double degrees = 0;            // clockwise turn in the image
  cv::Vec3d gains{1, 1, 1};      // per-channel factors on the painted colours
};

struct DrawnCard {
  std::array<cv::Point2d, 4> code;  // tl, tr, br, bl in the code's orientation
  std::array<cv::Point2d, 4> card;
  schema::ColorCorrectionCard::Colors colors;  // as painted
};

// The painted colours: the identifier's references, defaults where the
// identifier's entry is black (or absent).
inline schema::ColorCorrectionCard::Colors painted_colors(const CardSpec& spec) {
  CardColors key;
  key.card_id = spec.text;
  const auto& own = reference_colors(key).colors;
  const auto& fallback = reference_colors(CardColors{}).colors;
  schema::ColorCorrectionCard::Colors out;
  for (int row = 0; row < 6; ++row) {
    for (int col = 0; col < 4; ++col) {
      auto* dst = patch_for_cell(out, col, row);
      if (!dst) continue;
      const auto* o = patch_for_cell(own, col, row);
      const auto* f = patch_for_cell(fallback, col, row);
      const bool black = o->r == 0 && o->g == 0 && o->b == 0;
      const auto& src = black ? *f : *o;
      auto gain = [](unsigned char v, double g) {
        return static_cast<unsigned char>(std::clamp(std::lround(v * g), 0L, 255L));
      };
      *dst = {gain(src.r, spec.gains[0]), gain(src.g, spec.gains[1]), gain(src.b, spec.gains[2])};
    }
  }
  return out;
}

// The bare code, one pixel per module, without its quiet zone.
inline cv::Mat qr_modules(const std::string& text) {
  cv::Mat qr;
  cv::QRCodeEncoder::create()->encode(text, qr);
  cv::Mat dark = qr == 0;
  const cv::Rect bounds = cv::boundingRect(dark);
  return qr(bounds).clone();
}

// Draws the card onto an RGB frame.
inline DrawnCard draw_card(cv::Mat& frame, const CardSpec& spec) {
  const double a = spec.side;
  // Card canvas at the frame's resolution: k pixels per code side.
  const double k = a;
  const cv::Size size(static_cast<int>(std::ceil(3.3 * k)), static_cast<int>(std::ceil(4.8 * k)));
  cv::Mat card(size, CV_8UC3, cv::Scalar(0, 0, 0));
  // Card coordinates (units of a, origin at the code centre) to canvas pixels.
  auto canvas = [k](double u, double v) { return cv::Point2d((u + 2.3) * k, (v + 1.0) * k); };
  auto rect = [&](double u0, double v0, double u1, double v1) {
    const cv::Point2d p0 = canvas(u0, v0), p1 = canvas(u1, v1);
    return cv::Rect(cv::Point(int(std::lround(p0.x)), int(std::lround(p0.y))),
                    cv::Point(int(std::lround(p1.x)), int(std::lround(p1.y))));
  };
  card(rect(-0.6, -0.6, 0.6, 0.6)).setTo(cv::Scalar(255, 255, 255));
  cv::Mat modules = qr_modules(spec.text), code;
  const cv::Rect code_rect = rect(-0.5, -0.5, 0.5, 0.5);
  cv::resize(modules, code, code_rect.size(), 0, 0, cv::INTER_NEAREST);
  cv::cvtColor(code, code, cv::COLOR_GRAY2RGB);
  code.copyTo(card(code_rect));
  DrawnCard out;
  out.colors = painted_colors(spec);
  for (int row = 0; row < 6; ++row) {
    for (int col = 0; col < 4; ++col) {
      const auto* c = patch_for_cell(out.colors, col, row);
      if (!c) continue;
      const double u = (col - 2.5) * 0.6, v = (row - 0.5) * 0.6;
      card(rect(u - 0.25, v - 0.25, u + 0.25, v + 0.25)).setTo(cv::Scalar(c->r, c->g, c->b));
    }
  }
  const double t = spec.degrees * CV_PI / 180, cs = std::cos(t), sn = std::sin(t);
  auto place = [&](double u, double v) {
    const double x = u * a, y = v * a;
    return cv::Point2d(spec.centre.x + cs * x - sn * y, spec.centre.y + sn * x + cs * y);
  };
  // Frame point = centre + R * (canvas / k * a - offset * a), pixel centres aligned.
  const double f = a / k;
  const cv::Point2d origin = place(-2.3, -1.0);
  cv::Matx23d m(cs * f, -sn * f, origin.x, sn * f, cs * f, origin.y);
  // Shift so that canvas pixel centres map onto frame pixel centres.
  m(0, 2) += (cs * f * 0.5 - sn * f * 0.5) - 0.5;
  m(1, 2) += (sn * f * 0.5 + cs * f * 0.5) - 0.5;
  cv::Mat mask(size, CV_8UC1, cv::Scalar(255)), warped, warped_mask;
  cv::warpAffine(card, warped, m, frame.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  cv::warpAffine(mask, warped_mask, m, frame.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  cv::Mat inside = warped_mask > 127;
  warped.copyTo(frame, inside);
  out.code = {place(-0.5, -0.5), place(0.5, -0.5), place(0.5, 0.5), place(-0.5, 0.5)};
  out.card = {place(-2.3, -1.0), place(1.0, -1.0), place(1.0, 3.8), place(-2.3, 3.8)};
  return out;
}

inline cv::Mat grey_frame(int width, int height, int level = 128) {
  return cv::Mat(height, width, CV_8UC3, cv::Scalar(level, level, level));
}

// What a poor camera does to the whole picture, in this order: a Gaussian
// blur, the levels squeezed towards mid-grey, and Gaussian noise from a fixed
// seed (the same frame every time).
struct Degradation {
  double blur_sigma = 0;   // pixels
  double contrast = 1;     // 0.5 halves every level's distance from 128
  double noise_sigma = 0;  // levels
  uint64_t seed = 1;
};

// A level as the degraded picture shows it, leaving out the noise.
inline unsigned char degraded_level(unsigned char v, const Degradation& d) {
  return cv::saturate_cast<unsigned char>(128 + d.contrast * (v - 128));
}

inline void degrade(cv::Mat& frame, const Degradation& d) {
  if (d.blur_sigma > 0) cv::GaussianBlur(frame, frame, cv::Size(), d.blur_sigma);
  if (d.contrast != 1) frame.convertTo(frame, -1, d.contrast, 128 * (1 - d.contrast));
  if (d.noise_sigma > 0) {
    cv::Mat noise(frame.size(), CV_32FC3), levels;
    cv::RNG rng(d.seed);
    rng.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(d.noise_sigma));
    frame.convertTo(levels, CV_32FC3);
    levels += noise;
    levels.convertTo(frame, CV_8UC3);
  }
}

}  // namespace ai::colorcorrection::testing
