// frame_pictures DIR: draws the video-frame pictures the overlay can lay over
// the camera picture, one 1280 x 720 RGBA PNG per frame id, transparent where
// the camera shows through. Our own simple designs: cinema bars, flag-coloured
// borders, a festive and a floral border, two thin art frames.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// Paints each picture on a fresh, fully transparent canvas with OpenCV's drawing calls and saves
// them under fixed names. The drawing functions return a finished canvas, except burst and heart,
// which add one ornament to a canvas passed in. Later shapes replace what lies beneath, so the
// order of calls matters: a border is filled first and hollowed afterwards. The target folder must
// already exist, because imwrite does not create it.
constexpr int kWidth = 1280, kHeight = 720;

// Colours as R, G, B, A; OpenCV stores B, G, R, A.
cv::Scalar rgba(int r, int g, int b, int a = 255) { return cv::Scalar(b, g, r, a); }

cv::Mat blank() { return cv::Mat(kHeight, kWidth, CV_8UC4, cv::Scalar(0, 0, 0, 0)); }

cv::Mat cinema(const cv::Scalar& colour) {
  cv::Mat m = blank();
  // 720 / 9 gives bars of 80 rows, leaving 560 rows of camera picture between them.
  const int bar = kHeight / 9;
  cv::rectangle(m, cv::Rect(0, 0, kWidth, bar), colour, cv::FILLED);
  cv::rectangle(m, cv::Rect(0, kHeight - bar, kWidth, bar), colour, cv::FILLED);
  return m;
}

// A border of `thickness` pixels: the upper half in `top`, the lower in `bottom`.
cv::Mat border(const cv::Scalar& top, const cv::Scalar& bottom, int thickness) {
  cv::Mat m = blank();
  cv::rectangle(m, cv::Rect(0, 0, kWidth, kHeight / 2), top, cv::FILLED);
  // Subtracting instead of halving again keeps the last row covered if the height is ever odd.
  cv::rectangle(m, cv::Rect(0, kHeight / 2, kWidth, kHeight - kHeight / 2), bottom, cv::FILLED);
  // Filled drawing stores all four channels without blending, so this cuts a transparent hole. A
  // thickness of 24 leaves an opening of 1232 x 672.
  cv::rectangle(m, cv::Rect(thickness, thickness, kWidth - 2 * thickness, kHeight - 2 * thickness),
                cv::Scalar(0, 0, 0, 0), cv::FILLED);
  return m;
}

cv::Mat stripes() {
  cv::Mat m = blank();
  const int band = 36, stripe = 12;
  // Each step paints a red and a white stripe, 24 pixels together. The last step starts at x =
  // 1272, where OpenCV clips the red stripe to 8 columns and the white one falls outside the
  // canvas.
  for (int x = 0; x < kWidth; x += stripe * 2) {
    for (int y : {0, kHeight - band}) {
      cv::rectangle(m, cv::Rect(x, y, stripe, band), rgba(178, 34, 52), cv::FILLED);
      cv::rectangle(m, cv::Rect(x + stripe, y, stripe, band), rgba(255, 255, 255), cv::FILLED);
    }
  }
  // Must follow the stripes, since it covers their top left part.
  cv::rectangle(m, cv::Rect(0, 0, 220, 120), rgba(60, 59, 110), cv::FILLED);
  // Odd rows shift by half the 30-pixel spacing: row 0 starts at x = 20, row 1 at x = 35.
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 7; ++col)
      cv::circle(m, cv::Point(20 + col * 30 + (row % 2) * 15, 20 + row * 27), 5, rgba(255, 255, 255), cv::FILLED,
                 cv::LINE_AA);
  return m;
}

// Sixteen rays, 22.5 degrees apart, run from 30% of the radius to its full length and end in a
// dot; with radius 80 they start 24 pixels from the centre.
void burst(cv::Mat& m, cv::Point centre, int radius, const cv::Scalar& colour) {
  for (int i = 0; i < 16; ++i) {
    const double a = i * M_PI / 8;
    const cv::Point inner(centre.x + int(radius * 0.3 * std::cos(a)), centre.y + int(radius * 0.3 * std::sin(a)));
    const cv::Point outer(centre.x + int(radius * std::cos(a)), centre.y + int(radius * std::sin(a)));
    cv::line(m, inner, outer, colour, 3, cv::LINE_AA);
    cv::circle(m, outer, 4, colour, cv::FILLED, cv::LINE_AA);
  }
}

cv::Mat fireworks() {
  cv::Mat m = border(rgba(60, 59, 110), rgba(178, 34, 52), 14);
  // A centre 110 pixels in, less the radius of 80 and the 4-pixel dot, stays 26 pixels from the
  // edge and so clears the 14-pixel border.
  burst(m, {110, 110}, 80, rgba(255, 255, 255));
  burst(m, {kWidth - 110, 110}, 80, rgba(178, 34, 52));
  burst(m, {110, kHeight - 110}, 70, rgba(255, 215, 0));
  burst(m, {kWidth - 110, kHeight - 110}, 70, rgba(255, 255, 255));
  return m;
}

// Two touching circles form the lobes and a triangle the point. For size 18 the heart is about 36
// pixels wide and reaches from 9 above the given point to 24 below it.
void heart(cv::Mat& m, cv::Point at, int size, const cv::Scalar& colour) {
  cv::circle(m, {at.x - size / 2, at.y}, size / 2, colour, cv::FILLED, cv::LINE_AA);
  cv::circle(m, {at.x + size / 2, at.y}, size / 2, colour, cv::FILLED, cv::LINE_AA);
  const std::vector<cv::Point> tip = {{at.x - size, at.y + size / 6}, {at.x + size, at.y + size / 6},
                                      {at.x, at.y + size + size / 3}};
  cv::fillConvexPoly(m, tip, colour, cv::LINE_AA);
}

cv::Mat hearts() {
  cv::Mat m = border(rgba(244, 143, 177), rgba(244, 143, 177), 16);
  for (int x = 60; x < kWidth; x += 120) {
    heart(m, {x, 40}, 18, rgba(216, 27, 96));
    heart(m, {x, kHeight - 60}, 18, rgba(216, 27, 96));
  }
  return m;
}

// A thin frame set in from the edges, with heavier corner marks.
cv::Mat art(const cv::Scalar& colour) {
  cv::Mat m = blank();
  const int inset = 28, mark = 90;
  cv::rectangle(m, cv::Rect(inset, inset, kWidth - 2 * inset, kHeight - 2 * inset), colour, 3, cv::LINE_AA);
  for (cv::Point c : {cv::Point(inset, inset), cv::Point(kWidth - inset, inset), cv::Point(inset, kHeight - inset),
                      cv::Point(kWidth - inset, kHeight - inset)}) {
    // Both signs point inwards: the right corners at x = 1252 get dx = -1, so their marks end at x
    // = 1162.
    const int dx = c.x < kWidth / 2 ? 1 : -1, dy = c.y < kHeight / 2 ? 1 : -1;
    cv::line(m, c, {c.x + dx * mark, c.y}, colour, 9, cv::LINE_AA);
    cv::line(m, c, {c.x, c.y + dy * mark}, colour, 9, cv::LINE_AA);
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: frame_pictures DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  // Every picture is drawn before the first file is written.
  const std::vector<std::pair<const char*, cv::Mat>> pictures = {
      {"black.png", cinema(rgba(0, 0, 0))},
      {"white.png", cinema(rgba(255, 255, 255))},
      {"red.png", cinema(rgba(183, 28, 28))},
      {"ukraine.png", border(rgba(0, 87, 183), rgba(255, 215, 0), 24)},
      {"usa.png", stripes()},
      {"fourth_july.png", fireworks()},
      {"mother_day.png", hearts()},
      {"minimal_art_black.png", art(rgba(17, 17, 17))},
      {"minimal_art_gold.png", art(rgba(212, 175, 55))},
  };
  for (const auto& [name, picture] : pictures) {
    // PNG keeps the alpha channel. The first failed write ends the run, and files written before
    // it stay in the folder.
    if (!cv::imwrite(dir + "/" + name, picture)) {
      std::fprintf(stderr, "frame_pictures: cannot write %s/%s\n", dir.c_str(), name);
      return 1;
    }
  }
  return 0;
}
