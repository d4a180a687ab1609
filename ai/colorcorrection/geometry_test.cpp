// The image helpers, the card location and the patch grid.
#include <functional>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "ai/colorcorrection/card_location.h"
#include "ai/colorcorrection/image_helpers.h"
#include "ai/colorcorrection/patch_grid.h"
#include "platform/log/logger.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace ai::colorcorrection {
namespace {

using Poly = std::vector<cv::Point>;

// One shape to fill for find_squares; kept says whether its outline must come back as a square.
struct SquareCase {
  const char* name;
  Poly polygon;
  bool kept;
};

TEST(FindSquares, KeepsConvexQuadrilateralsOfAtLeast1000) {
  // Each rejected shape fails one condition only: the second is half a unit short in area, while
  // the pentagon and the concave shape are far above 1000 and fail on corner count and convexity.
  // The first lies exactly on the limit, so the comparison has to stay inclusive.
  const SquareCase cases[] = {
      // A filled 41 x 26 block has the outline 40 x 25.
      {"area1000", {{10, 10}, {50, 10}, {50, 35}, {10, 35}}, true},
      // 2A = 40 * 25 + 37 * 27 = 1999.
      {"area999.5", {{10, 10}, {50, 10}, {47, 35}, {10, 37}}, false},
      {"pentagon", {{100, 10}, {186, 72}, {153, 173}, {47, 173}, {14, 72}}, false},
      {"concave", {{10, 10}, {150, 10}, {60, 40}, {10, 150}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat image(200, 200, CV_8UC1, cv::Scalar(0));
    // The outline search takes every non-zero pixel as foreground, so a fill as faint as 9 has to
    // work as well as 255.
    cv::fillPoly(image, std::vector<Poly>{c.polygon}, cv::Scalar(9));
    const auto squares = find_squares(image);
    ASSERT_EQ(squares.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(cv::contourArea(squares[0]), 1000.0);
    }
  }
}

TEST(CropRegion, ClipsToTheImageOrFails) {
  cv::Mat image(20, 30, CV_8UC1);
  // Pixels hold their running index modulo 256. With 30 columns, row 2 starts at 60, so a view
  // taken from the wrong row or column would show a different value.
  for (size_t i = 0; i < image.total(); ++i) image.data[i] = static_cast<uint8_t>(i);
  // The box ends left of the image: clipping gives left = 0 and right = -2, which leaves no width.
  const auto outside = crop_region(image, {{-10, 0}, {-2, 5}});
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.status().ToString(), "INVALID_ARGUMENT: invalid crop region size!");
  // Columns -4..6 clip to 0..6 and rows 2..40 clip to 2..20, hence a view of 6 x 18.
  const auto over_left = crop_region(image, {{-4, 2}, {6, 40}});
  ASSERT_TRUE(over_left.ok());
  EXPECT_EQ(over_left->cols, 6);
  EXPECT_EQ(over_left->rows, 18);
  EXPECT_EQ(over_left->at<uint8_t>(0, 0), image.at<uint8_t>(2, 0));
  EXPECT_EQ(over_left->data, image.ptr(2, 0)) << "a view, not a copy";
}

TEST(PointBounds, EmptyAndSome) {
  EXPECT_EQ(point_bounds({}), (PixelBox{{0, 0}, {0, 0}}));
  // The extremes come from different points, and one is negative in each axis, so a box that
  // started from zero or took both coordinates from one point would fail.
  EXPECT_EQ(point_bounds({{5, -1}, {-3, 7}, {2, 2}}), (PixelBox{{-3, -1}, {5, 7}}));
}

// Corners run clockwise on screen from the top left, with y pointing down. The order matters:
// corner 0 tells locate_card which way the code is turned.
Quad Upright(double x0, double y0, double side) {
  return {Point{x0, y0}, Point{x0 + side, y0}, Point{x0 + side, y0 + side}, Point{x0, y0 + side}};
}

TEST(LocateCard, UprightCodeGivesCardAndCrop) {
  cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(1, 2, 3));
  const auto loc = locate_card(frame, Upright(600, 100, 100));
  ASSERT_TRUE(loc.has_value());
  // In units of the code's side, 100 here, the card reaches 1.8 to the left of corner 0, 3.3 - 1.8
  // = 1.5 to its right, 0.5 above and 4.3 below: 600 - 180 = 420, 600 + 150 = 750, 100 - 50 = 50,
  // 100 + 430 = 530.
  const double want[4][2] = {{420, 50}, {750, 50}, {750, 530}, {420, 530}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(loc->card[k].x, want[k][0], 1e-9) << k;
    EXPECT_NEAR(loc->card[k].y, want[k][1], 1e-9) << k;
  }
  EXPECT_EQ(loc->box, (PixelBox{{420, 50}, {750, 530}}));
  // The 330 x 480 box is scaled so that its long side becomes 400: the factor is 400 / 480 = 5/6,
  // and 330 * 5/6 = 275.
  EXPECT_EQ(loc->crop.cols, 275);
  EXPECT_EQ(loc->crop.rows, 400);
  // The code is given in crop pixels, shifted by the box corner and then scaled: (600 - 420) * 5/6
  // = 150 and (100 - 50) * 5/6 = 41.67.
  EXPECT_NEAR(loc->code[0].x, 150, 0.01);
  EXPECT_NEAR(loc->code[0].y, 41.67, 0.01);
  EXPECT_NEAR(loc->code[2].x, 233.33, 0.01);
  EXPECT_NEAR(loc->code[2].y, 125, 0.01);
}

// A card edge may lie on the last pixel but not on the frame size itself: with W = 100, x0 = 85
// puts the right edge at 100 and fails, x0 = 84 puts it at 99 and passes. The bottom case is the
// same in y: 10 + 43 = 53 = H.
TEST(LocateCard, InFrameTestAndScale) {
  // Upright code of side 10 at x0: the card reaches from x0 - 18 to x0 + 15.
  struct Case {
    const char* name;
    Quad code;
    int width, height;
    bool found;
    int crop_long_side;
  };
  const Case cases[] = {
      {"right edge at W", Upright(85, 20, 10), 100, 100, false, 0},
      {"right edge at W-1", Upright(84, 20, 10), 100, 100, true, 400},
      // The left edge comes to -0.5, which truncates to 0.
      {"just left of 0", Upright(17.5, 20, 10), 100, 100, true, 400},
      {"bottom edge at H", Upright(40, 10, 10), 100, 53, false, 0},
      // Height 4.8 * 20 + 1 = 97 rows: 400 / 97 * 97 truncates to 399.
      {"long side 97", Quad{Point{40, 10}, Point{60, 10}, Point{60, 30}, Point{40, 30.2}}, 200, 200,
       true, 399},
      // zbar gave fewer corners: the others sit at (0, 0) and the card box is degenerate.
      {"degenerate code", Quad{Point{0, 0}, Point{0, 0}, Point{0, 0}, Point{0, 0}}, 100, 100, false,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat frame(c.height, c.width, CV_8UC3, cv::Scalar(0));
    const auto loc = locate_card(frame, c.code);
    ASSERT_EQ(loc.has_value(), c.found);
    if (loc) {
      EXPECT_EQ(std::max(loc->crop.cols, loc->crop.rows), c.crop_long_side);
    }
  }
}

// The offsets turn with the code, so every sign flips: card[0] is (700 + 180, 600 + 50) and
// card[2] is (700 - 150, 600 - 430). The crop keeps the width of the upright case.
TEST(LocateCard, TurnedHalfWayPutsTheFirstCornerLowerRight) {
  cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(0));
  // The code turned by 180 degrees: its top-left corner is at the lower right.
  const Quad code{Point{700, 600}, Point{600, 600}, Point{600, 500}, Point{700, 500}};
  const auto loc = locate_card(frame, code);
  ASSERT_TRUE(loc.has_value());
  EXPECT_NEAR(loc->card[0].x, 880, 1e-9);
  EXPECT_NEAR(loc->card[0].y, 650, 1e-9);
  EXPECT_NEAR(loc->card[2].x, 550, 1e-9);
  EXPECT_NEAR(loc->card[2].y, 170, 1e-9);
  EXPECT_EQ(loc->crop.cols, 275);
}

// The code as the upright LocateCard case leaves it in the crop, with a side of 83.33. The grid
// tests below all start from it.
const Quad kCropCode{Point{150, 125.0 / 3}, Point{700.0 / 3, 125.0 / 3}, Point{700.0 / 3, 125},
                     Point{150, 125}};

// The tolerance matches expected values written to two decimals.
void ExpectPoint(const Point& got, double x, double y) {
  EXPECT_NEAR(got.x, x, 0.01);
  EXPECT_NEAR(got.y, y, 0.01);
}

// Cells are indexed column + 4 * row. The four cells on the code lie at 0.2 and 0.8 of its side:
// 150 + 16.67 = 166.67 and 150 + 66.67 = 216.67. That makes the pitch 50, and with no centres to
// snap to, the other cells continue at that pitch: 166.67 - 50 = 116.67, then 66.67.
TEST(PatchGrid, SeedsAndExtrapolatesWithoutCentres) {
  const PatchGrid g = build_patch_grid_from({}, kCropCode);
  ExpectPoint(g[2 + 0], 166.67, 58.33);
  ExpectPoint(g[3 + 0], 216.67, 58.33);
  ExpectPoint(g[3 + 4], 216.67, 108.33);
  ExpectPoint(g[2 + 4], 166.67, 108.33);
  ExpectPoint(g[1 + 0], 116.67, 58.33);
  ExpectPoint(g[0 + 0], 66.67, 58.33);
  ExpectPoint(g[2 + 8], 166.67, 158.33);
}

TEST(PatchGrid, SnapsToCentresWithinTheRadius) {
  // Seeds 50 apart: the radius is 0.6 * 50 = 30. Cell (1, 0) is estimated at (116.67, 58.33).
  const Point estimate{350.0 / 3, 175.0 / 3};
  struct Case {
    const char* name;
    std::vector<Point> centres;
    Point want;
  };
  // A centre exactly at the radius still counts, one just past it leaves the estimate alone, and
  // several in reach are averaged: offsets (10, 0) and (0, 20) give (5, 10).
  const Case cases[] = {
      {"at the radius", {{estimate.x + 30, estimate.y}}, {estimate.x + 30, estimate.y}},
      {"beyond the radius", {{estimate.x - 30.001, estimate.y}}, estimate},
      {"two centres", {{estimate.x + 10, estimate.y}, {estimate.x, estimate.y + 20}},
       {estimate.x + 5, estimate.y + 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PatchGrid g = build_patch_grid_from(c.centres, kCropCode);
    ExpectPoint(g[1], c.want.x, c.want.y);
  }
}

TEST(SnapToCentres, TakesWhatItUsesFromThePool) {
  // Three points lie within 5 of the origin, two of them at exactly 5. Their mean is ((0 + 3 + 0)
  // / 3, (0 + 4 + 5) / 3) = (1, 3).
  std::vector<Point> pool{{0, 0}, {10, 0}, {3, 4}, {0, 5}};
  const auto got = snap_to_centres(pool, {0, 0}, 5);
  ASSERT_TRUE(got.has_value());
  EXPECT_NEAR(got->x, 1, 1e-12);
  EXPECT_NEAR(got->y, 3, 1e-12);
  ASSERT_EQ(pool.size(), 1u);
  EXPECT_EQ(pool[0].x, 10);
  // The used points have left the pool and (10, 0) is out of reach, so a second call finds
  // nothing. This keeps one centre from serving two cells.
  EXPECT_FALSE(snap_to_centres(pool, {0, 0}, 5).has_value());
}

TEST(PatchGrid, BottomLeftCellsAreNeverSnapped) {
  const PatchGrid plain = build_patch_grid_from({}, kCropCode);
  for (int idx : {0 + 4 * 4, 1 + 4 * 4, 0 + 4 * 5, 1 + 4 * 5}) {
    SCOPED_TRACE(idx);
    // A centre 3 pixels away is far inside the radius of 30, so any other cell would move to it;
    // these four must keep their extrapolated place.
    const Point near{plain[idx].x + 3, plain[idx].y};
    const PatchGrid g = build_patch_grid_from({near}, kCropCode);
    ExpectPoint(g[idx], plain[idx].x, plain[idx].y);
  }
}

TEST(FindPatchCentres, AreaRatioBounds) {
  // The code is 100 x 100 (area 10000) at the top right; the square's outline
  // is (side - 1)^2 after filling side x side pixels.
  const Quad code = Upright(250, 20, 100);
  // 0.2 * 10000 = 2000 = 50 x 40; 1.8 * 10000 = 18000 = 150 x 120.
  const struct {
    const char* name;
    int w, h;
    bool kept;
  } rects[] = {{"ratio 0.2", 50, 40, true}, {"ratio 1.8", 150, 120, false}, {"ratio 0.19", 50, 38, false}};
  // The lower bound is inclusive and the upper one exclusive: 2000 / 10000 = 0.2 is kept, 18000 /
  // 10000 = 1.8 is not, and 50 * 38 = 1900 falls just short.
  for (const auto& r : rects) {
    SCOPED_TRACE(r.name);
    cv::Mat crop(400, 400, CV_8UC3, cv::Scalar(0, 0, 0));
    // One extra pixel each way, because the outline runs through pixel centres: 51 x 41 filled
    // pixels give a 50 x 40 outline.
    cv::rectangle(crop, cv::Rect(20, 200, r.w + 1, r.h + 1), cv::Scalar(50, 60, 70), cv::FILLED);
    const auto centres = find_patch_centres(crop, code, nullptr);
    // The painted code is one centre (ratio 1); the rectangle another when kept.
    EXPECT_EQ(centres.size(), r.kept ? 2u : 1u);
  }
}

TEST(SamplePatches, MeansRoundHalfToEvenAndStoreOnlyPatches) {
  cv::Mat crop(400, 300, CV_8UC3, cv::Scalar(0, 0, 0));
  PatchGrid grid{};
  // Centres stand 60 apart, so no two cells sample the same pixels. Cell (0, 0) is at (20, 20),
  // the middle of the 8 x 8 block painted from (16, 16).
  for (int i = 0; i < 24; ++i) grid[i] = {20.0 + 60 * (i % 4), 20.0 + 60 * (i / 4)};
  // Cell (0, 0): half the square 10, half 11 (mean 10.5 -> 10); half 11, half 12 (11.5 -> 12).
  crop(cv::Rect(16, 16, 8, 8)).setTo(cv::Scalar(10, 11, 200));
  // Overwrites the lower four rows, which leaves each channel split evenly between two
  // neighbouring levels.
  crop(cv::Rect(16, 20, 8, 4)).setTo(cv::Scalar(11, 12, 201));
  // Cell (0, 4) has no patch; paint it to see nothing lands anywhere.
  crop(cv::Rect(16, 256, 8, 8)).setTo(cv::Scalar(99, 99, 99));
  CellSpreads spreads;
  const CardColors m = sample_patches(crop, grid, nullptr, &spreads);
  EXPECT_EQ(m.colors.coral_tree.r, 10);
  EXPECT_EQ(m.colors.coral_tree.g, 12);
  EXPECT_EQ(m.colors.coral_tree.b, 200);
  EXPECT_TRUE(m.card_id.empty());
  // The neighbour of the painted cell without a patch stays black, so that paint was not stored
  // under the next name.
  EXPECT_EQ(m.colors.slate_gray.r, 0);  // cell (1, 4)
  // Half one level, half the next: every channel spreads by half a level.
  EXPECT_EQ(spreads[0], 0.5);
  EXPECT_EQ(spreads[1], 0.0);
}

// One read of the default card on the code's own grid, changed by each case.
TEST(CheckRead, RefusesReadsThatDoNotHoldTogether) {
  using Colors = schema::ColorCorrectionCard::Colors;
  const PatchGrid plain = build_patch_grid_from({}, kCropCode);  // pitch 50
  auto at = [](int col, int row) { return col + 4 * row; };
  // Everything check_read judges except the code itself. Each case changes a fresh copy, so no
  // change carries over to the next.
  struct Read {
    PatchGrid grid;
    CardColors card;
    CellSpreads spreads;
  };
  struct Case {
    const char* name;
    std::function<void(Read&)> change;
    bool ok;
  };
  // The refusals cover three things: a cell a whole pitch (50) from its place, where 10 is
  // tolerated; a spread that is large or absent; and greys whose order or contrast is lost.
  const Case cases[] = {
      {"as printed", [](Read&) {}, true},
      {"cell a little off", [&](Read& r) { r.grid[at(1, 3)].x += 10; }, true},
      {"cell on its neighbour's centre", [&](Read& r) { r.grid[at(1, 3)] = plain[at(0, 3)]; }, false},
      {"square across a patch edge", [&](Read& r) { r.spreads[at(3, 5)] = 40.0; }, false},
      {"square not cut out", [&](Read& r) { r.spreads[at(0, 0)].reset(); }, false},
      {"greys swapped", [](Read& r) { std::swap(r.card.colors.heather, r.card.colors.slate_gray); }, false},
      {"greys apart by noise", [](Read& r) { r.card.colors.tuna = {67, 72, 83}; }, true},
      {"greys flat",
       [](Read& r) {
         for (auto patch : {&Colors::tuna, &Colors::mako, &Colors::slate_gray, &Colors::heather, &Colors::periwinkle_gray})
           r.card.colors.*patch = {30, 30, 30};
       },
       false},
      // This card prints no dark greys: whatever is read there is not a grey.
      {"card without dark greys",
       [](Read& r) {
         r.card = reference_colors(CardColors{{}, "TC01"});
         r.card.card_id = "TC01";
         r.card.colors.tuna = {200, 10, 10};
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Read r{plain, reference_colors(CardColors{}), {}};
    // Every cell needs a value here, since an empty spread alone makes the read fail.
    r.spreads.fill(2.0);
    c.change(r);
    EXPECT_EQ(check_read(r.grid, kCropCode, r.card, r.spreads).ok(), c.ok);
  }
}

TEST(SamplePatches, CellOutsideTheCropIsLoggedAndBlack) {
  // Clears the captured log first, so the count at the end covers this test only.
  platform::vandrel::testing::reset();
  cv::Mat crop(100, 100, CV_8UC3, cv::Scalar(80, 90, 100));
  PatchGrid grid{};
  // The other cells all sample the middle of the crop, which leaves cell 1 as the only possible
  // source of a warning.
  for (auto& p : grid) p = {50, 50};
  grid[1] = {-20, 50};  // cameo
  const CardColors m = sample_patches(crop, grid, nullptr);
  EXPECT_EQ(m.colors.cameo.r, 0);
  EXPECT_EQ(m.colors.cameo.g, 0);
  EXPECT_EQ(m.colors.cameo.b, 0);
  EXPECT_EQ(m.colors.coral_tree.r, 80);
  int warnings = 0;
  for (const auto& line : platform::vandrel::testing::logged()) {
    if (line.level != kLogWarn) continue;
    ++warnings;
    EXPECT_EQ(line.tag, "color correction");
    EXPECT_EQ(line.message, "failed to crop RoI: INVALID_ARGUMENT: invalid crop region size!");
  }
  EXPECT_EQ(warnings, 1);
}

}  // namespace
}  // namespace ai::colorcorrection
