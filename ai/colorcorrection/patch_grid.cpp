#include "ai/colorcorrection/patch_grid.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <opencv2/imgproc.hpp>

#include "ai/colorcorrection/overlay.h"
#include "platform/log/logger.h"

namespace ai::colorcorrection {

namespace {

template <typename Colors>
auto* cell_member(Colors& c, int col, int row) {
  using Member = decltype(&c.coral_tree);
  static_assert(std::is_pointer_v<Member>);
  Member table[6][4] = {
      {&c.coral_tree, &c.cameo, nullptr, nullptr},
      {&c.japonica, &c.picton_blue, nullptr, nullptr},
      {&c.gigas, &c.chateau_green, &c.cranberry, &c.victoria},
      {&c.danube, &c.aqua_forest, &c.hibiscus, &c.confetti},
      {nullptr, &c.slate_gray, &c.heather, &c.periwinkle_gray},
      {nullptr, nullptr, &c.mako, &c.tuna},
  };
  if (col < 0 || col > 3 || row < 0 || row > 5) return Member{nullptr};
  return table[row][col];
}

cv::Point truncated(const Point& p) { return {static_cast<int>(p.x), static_cast<int>(p.y)}; }

// The 8 x 8 square sampled at a cell centre, right and bottom edges excluded.
PixelBox sample_box(const Point& centre) {
  const cv::Point c = truncated(centre);
  return {{c.x - 4, c.y - 4}, {c.x + 4, c.y + 4}};
}

// Levels above the card's black from which a pixel counts as a patch's: the
// darkest patch stands some 50 above it, a blurred gap or noise a few.
constexpr double kForegroundStep = 12;

// The card's black as the camera shows it: the darkest of the cells that carry
// no patch, where the code's grid puts them. 0 when none can be cut out.
double card_black(const cv::Mat& grey, const Quad& q) {
  const PatchGrid plain = build_patch_grid_from({}, q);
  std::optional<double> black;
  for (const cv::Point cell : {cv::Point(0, 4), cv::Point(0, 5), cv::Point(1, 5)}) {
    const auto cut = crop_region(grey, sample_box(plain[cell.x + 4 * cell.y]));
    if (!cut.ok()) continue;
    const double level = cv::mean(*cut)[0];
    black = black ? std::min(*black, level) : level;
  }
  return black.value_or(0);
}

}  // namespace

math::Color<unsigned char>* patch_for_cell(schema::ColorCorrectionCard::Colors& colors, int col,
                                           int row) {
  return cell_member(colors, col, row);
}
const math::Color<unsigned char>* patch_for_cell(const schema::ColorCorrectionCard::Colors& colors,
                                                 int col, int row) {
  return cell_member(colors, col, row);
}

Point lerp(const Point& a, const Point& b, double t) { return a + (b - a) * t; }

double snap_radius(const Quad& s) {
  const Point m01 = lerp(s[0], s[1], 0.5);
  const Point m12 = lerp(s[1], s[2], 0.5);
  const Point m32 = lerp(s[3], s[2], 0.5);
  const Point m03 = lerp(s[0], s[3], 0.5);
  const Point a = m03 - m12;
  const Point b = m32 - m01;
  return (std::hypot(a.x, a.y) + std::hypot(b.x, b.y)) * 0.6 * 0.5;
}

std::optional<Point> snap_to_centres(std::vector<Point>& pool, const Point& p, double radius) {
  Point sum{};
  int taken = 0;
  std::vector<Point> kept;
  for (const auto& c : pool) {
    if (std::hypot(c.x - p.x, c.y - p.y) <= radius) {
      sum = sum + c;
      ++taken;
    } else {
      kept.push_back(c);
    }
  }
  pool = std::move(kept);
  if (taken == 0) return std::nullopt;
  return sum / taken;
}

std::vector<Point> find_patch_centres(const cv::Mat& crop, const Quad& q,
                                      std::optional<cv::Mat>* card_view) {
  cv::Mat painted = crop.clone();
  std::vector<cv::Point> code;
  for (const auto& p : q) code.push_back(truncated(p));
  cv::fillPoly(painted, std::vector<std::vector<cv::Point>>{code}, cv::Scalar(255, 255, 255));
  if (card_view) *card_view = painted.clone();
  // Only what stands clearly above the card's black is a patch: a blurred,
  // noisy or dim picture lifts the black gaps between the patches above zero,
  // which would join neighbours into one square centred between two cells.
  const cv::Mat grey = to_grey(painted);
  cv::Mat foreground;
  cv::threshold(grey, foreground, card_black(grey, q) + kForegroundStep, 255, cv::THRESH_BINARY);
  const auto squares = find_squares(foreground);
  if (card_view) cv::drawContours(**card_view, squares, -1, cv::Scalar(0, 0, 255), 4);
  double twice = 0;
  for (int k = 0; k < 4; ++k) {
    const auto& a = q[k];
    const auto& b = q[(k + 1) % 4];
    twice += a.x * b.y - b.x * a.y;
  }
  const double code_area = std::abs(0.5 * twice);
  std::vector<Point> centres;
  for (const auto& square : squares) {
    const double r = cv::contourArea(square) / code_area;
    if (r < 0.2 || r > 1.7999999999999998) continue;
    const cv::Moments m = cv::moments(square);
    centres.push_back({m.m10 / m.m00, m.m01 / m.m00});
  }
  if (card_view) {
    for (const auto& c : centres) cv::circle(**card_view, truncated(c), 4, cv::Scalar(0, 0, 255), 16);
  }
  return centres;
}

PatchGrid build_patch_grid_from(const std::vector<Point>& centres, const Quad& q) {
  const Point c = (q[0] + q[1] + q[2] + q[3]) / 4;
  Quad s;
  for (int k = 0; k < 4; ++k) s[k] = lerp(c, q[k], 0.6);
  PatchGrid grid{};
  auto cell = [&grid](int col, int row) -> Point& { return grid[col + 4 * row]; };
  cell(2, 0) = s[0];
  cell(3, 0) = s[1];
  cell(3, 1) = s[2];
  cell(2, 1) = s[3];
  const double radius = snap_radius(s);
  std::vector<Point> pool = centres;
  auto snapped = [&](const Point& p) { return snap_to_centres(pool, p, radius).value_or(p); };
  for (int row : {0, 1}) {
    for (int col : {1, 0}) {
      cell(col, row) = snapped(lerp(cell(col + 2, row), cell(col + 1, row), 2.0));
    }
  }
  for (int col : {2, 3}) {
    for (int row : {2, 3, 4, 5}) {
      cell(col, row) = snapped(lerp(cell(col, row - 2), cell(col, row - 1), 2.0));
    }
  }
  for (int col : {1, 0}) {
    for (int row : {2, 3, 4, 5}) {
      const Point v = lerp(cell(col, row - 2), cell(col, row - 1), 2.0);
      const Point h = lerp(cell(col + 2, row), cell(col + 1, row), 2.0);
      const Point m = (v + h) / 2;
      cell(col, row) = row < 4 ? snapped(m) : m;
    }
  }
  return grid;
}

PatchGrid build_patch_grid(const cv::Mat& crop, const Quad& q, std::optional<cv::Mat>* card_view) {
  const PatchGrid grid = build_patch_grid_from(find_patch_centres(crop, q, card_view), q);
  if (card_view && card_view->has_value()) {
    for (const auto& p : grid) cv::circle(**card_view, truncated(p), 4, cv::Scalar(0, 128, 255), 8);
  }
  return grid;
}

CardColors sample_patches(const cv::Mat& crop, const PatchGrid& grid,
                          std::optional<cv::Mat>* patch_tiles, CellSpreads* spreads) {
  CardColors measured;
  if (spreads) spreads->fill(std::nullopt);
  if (patch_tiles) *patch_tiles = cv::Mat(540, 360, CV_8UC3, cv::Scalar(0, 0, 0));
  for (int row = 0; row < 6; ++row) {
    for (int col = 0; col < 4; ++col) {
      const auto cut = crop_region(crop, sample_box(grid[col + 4 * row]));
      if (!cut.ok()) {
        log_warn("color correction", "failed to crop RoI: %s", cut.status().ToString().c_str());
        continue;
      }
      const cv::Scalar mean = cv::mean(*cut);
      math::Color<unsigned char> m;
      unsigned char* channels[3] = {&m.r, &m.g, &m.b};
      for (int i = 0; i < 3; ++i) {
        // Nearest integer, halves to the even one (the default rounding mode).
        *channels[i] = static_cast<unsigned char>(std::clamp(std::nearbyint(mean[i]), 0.0, 255.0));
      }
      auto* patch = patch_for_cell(measured.colors, col, row);
      if (patch) *patch = m;
      if (spreads) {
        cv::Scalar unused, deviation;
        cv::meanStdDev(*cut, unused, deviation);
        (*spreads)[col + 4 * row] = std::max({deviation[0], deviation[1], deviation[2]});
      }
      if (patch_tiles) {
        cv::Mat tile;
        cv::resize(*cut, tile, cv::Size(90, 90), 0, 0, cv::INTER_LINEAR);
        if (patch) draw_patch_tile(tile, measured, col, row);
        tile.copyTo((**patch_tiles)(cv::Rect(col * 90, row * 90, 90, 90)));
      }
    }
  }
  return measured;
}

namespace {

// Inside one patch a square's values spread by the camera's noise alone;
// across a patch edge, by tens of levels.
constexpr double kMaxSpread = 20;
// How far a patch cell may lie from where the code's corners put it, in code
// sides: a neighbour's centre lies 0.6 away, the patch's own edge 0.25.
constexpr double kMaxOffGrid = 0.2;
// Levels (mean of the three channels) by which a grey patch may read darker
// than the next darker printed one: the noise left in a mean of 64 pixels.
constexpr double kRampSlack = 3;
// The lightest grey must read at least this much above the darkest; squares
// that all landed on the black card read alike.
constexpr double kMinRamp = 4;

double level(const math::Color<unsigned char>& c) { return (c.r + c.g + c.b) / 3.0; }
double distance(const Point& a, const Point& b) { return std::hypot(a.x - b.x, a.y - b.y); }

absl::Status refused(const std::string& what, int col, int row) {
  return absl::FailedPreconditionError("cell (" + std::to_string(col) + ", " + std::to_string(row) +
                                       ") " + what);
}

}  // namespace

absl::Status check_read(const PatchGrid& grid, const Quad& q, const CardColors& measured,
                        const CellSpreads& spreads) {
  const PatchGrid expected = build_patch_grid_from({}, q);
  const double side =
      (distance(q[0], q[1]) + distance(q[1], q[2]) + distance(q[2], q[3]) + distance(q[3], q[0])) / 4;
  for (int row = 0; row < 6; ++row) {
    for (int col = 0; col < 4; ++col) {
      if (!patch_for_cell(measured.colors, col, row)) continue;
      const int i = col + 4 * row;
      if (distance(grid[i], expected[i]) > kMaxOffGrid * side) {
        return refused("lies off the grid of the code", col, row);
      }
      if (!spreads[i] || *spreads[i] > kMaxSpread) {
        return refused("was not sampled inside one patch", col, row);
      }
    }
  }
  using Colors = schema::ColorCorrectionCard::Colors;
  static constexpr math::Color<unsigned char> Colors::*kGreys[] = {
      &Colors::tuna, &Colors::mako, &Colors::slate_gray, &Colors::heather, &Colors::periwinkle_gray};
  struct Grey {
    double printed, read;
  };
  std::vector<Grey> ramp;
  const Colors& printed = reference_colors(measured).colors;
  for (auto patch : kGreys) {
    const auto& p = printed.*patch;
    if (p.r == 0 && p.g == 0 && p.b == 0) continue;  // a grey this card does not print
    ramp.push_back({level(p), level(measured.colors.*patch)});
  }
  std::sort(ramp.begin(), ramp.end(), [](const Grey& a, const Grey& b) { return a.printed < b.printed; });
  for (size_t k = 1; k < ramp.size(); ++k) {
    if (ramp[k].read < ramp[k - 1].read - kRampSlack) {
      return absl::FailedPreconditionError("grey patches out of their printed order");
    }
  }
  if (ramp.size() >= 2 && ramp.back().read - ramp.front().read < kMinRamp) {
    return absl::FailedPreconditionError("grey patches read flat");
  }
  return absl::OkStatus();
}

}  // namespace ai::colorcorrection
