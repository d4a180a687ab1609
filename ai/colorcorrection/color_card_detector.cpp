/*
 * Finds the card's QR code in a frame, locates the card around it, samples its patches and reports
 * the outcome in fractions of the frame size. A detect call passes begin_call, then run if
 * allowed, then finish_call, all on one clock reading; begin_call keeps it in now_, from which
 * find_code and take_first_valid derive expiry times. The last detection, the code region and the
 * candidate boxes outlive a call, each with its own expiry time, so later calls can reuse or draw
 * them.
 */
#include "ai/colorcorrection/color_card_detector.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>
#include <zbar.h>

#include "ai/colorcorrection/card_location.h"
#include "ai/colorcorrection/overlay.h"
#include "ai/colorcorrection/patch_grid.h"
#include "image/image.h"
#include "image/plain/pixel_format.h"
#include "opencl/transfer.h"

namespace ai::colorcorrection {

namespace {

using namespace zbar;
constexpr int64_t kMs = 1'000'000;

// Shoelace formula; its sign depends on the winding, hence the abs. The square (0,0), (10,0),
// (10,10), (0,10) gives twice = 200 and area 100.
int32_t quad_area(const std::array<cv::Point, 4>& c) {
  const int32_t twice = c[0].x * c[1].y + c[1].x * c[2].y + c[2].x * c[3].y + c[3].x * c[0].y -
                        c[1].x * c[0].y - c[2].x * c[1].y - c[3].x * c[2].y - c[0].x * c[3].y;
  return std::abs(twice / 2);
}

}  // namespace

bool is_card_identifier(const std::string& text) {
  if (text == "Hello :)") return true;
  return text.size() == 4 && text[0] == 'T' && text[1] == 'C' && text[2] >= '0' && text[2] <= '9' &&
         text[3] >= '0' && text[3] <= '9';
}

int otsu_threshold(const cv::Mat& grey) {
  cv::Mat unused;
  // With THRESH_OTSU the 0 is ignored and the return value is the computed threshold.
  return static_cast<int>(cv::threshold(grey, unused, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU));
}

// Grows the bounds of the points about their centre to 1.5 times the width and height: x from 100
// to 200 becomes 75 to 225. The box may reach outside the frame.
PixelBox expand_box(const std::vector<cv::Point>& points) {
  const PixelBox b = point_bounds(points);
  const double mx = (b.tl.x + b.br.x) / 2.0, my = (b.tl.y + b.br.y) / 2.0;
  auto scaled = [](double v, double mid) { return static_cast<int>(mid + (v - mid) * 1.5); };
  return {{scaled(b.tl.x, mx), scaled(b.tl.y, my)}, {scaled(b.br.x, mx), scaled(b.br.y, my)}};
}

ColorCardDetector::ColorCardDetector(std::shared_ptr<platform::base::Clock> clock)
    : clock_(std::move(clock)), scanner_(zbar_image_scanner_create()) {
  // ZBAR_NONE addresses all symbologies, so this must come before QR codes are turned on.
  zbar_image_scanner_set_config(scanner_, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner_, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
}

ColorCardDetector::~ColorCardDetector() { zbar_image_scanner_destroy(scanner_); }

int64_t ColorCardDetector::now_ns() const {
  return platform::base::NowNanoseconds(*clock_);
}

void ColorCardDetector::detect(opencl::Queue& queue, const std::shared_ptr<opencl::Image>& frame,
                               std::optional<ColorCardDetection>& result, cv::Mat* debug) {
  // Kept outside the lambda, which returns a reference into rgb that run still reads afterwards.
  std::shared_ptr<image::Image> host;
  std::shared_ptr<image::CVImage> rgb;
  detect_with(
      [&]() -> const cv::Mat& {
        host = opencl::Download(queue, frame);
        rgb = std::make_shared<image::CVImage>(*host, PixelFormat_RGB);
        return rgb->mat();
      },
      result, debug);
}

bool ColorCardDetector::begin_call(int64_t now, std::optional<ColorCardDetection>& result) {
  now_ = now;
  // last_run_ is set before the outcome is known, so a failed run also blocks the next 100 ms:
  // after a run at 0, a call at 99 ms is refused and one at 100 ms runs. Only a success moves
  // hold_until_, so a refusal after a failure leaves result empty.
  if (now >= hold_until_ && (!has_run_ || now - last_run_ >= 100 * kMs)) {
    has_run_ = true;
    last_run_ = now;
    return true;
  }
  if (now < hold_until_) result = last_detection_;
  return false;
}

void ColorCardDetector::run(const cv::Mat& rgb, int64_t now,
                            std::optional<ColorCardDetection>& result, cv::Mat* debug) {
  const cv::Mat grey = to_grey(rgb);
  const auto code = find_code(grey);
  if (!code || code->points < 4) return;
  Quad p;
  for (int k = 0; k < 4; ++k) p[k] = {double(code->corners[k].x), double(code->corners[k].y)};
  const auto location = locate_card(rgb, p);
  if (!location) return;
  std::optional<cv::Mat>* card_view = nullptr;
  std::optional<cv::Mat>* patch_tiles = nullptr;
  // Renewed by each debug run that locates a card, even if check_read then refuses it. Runs that
  // stop earlier leave the last images for finish_call to draw.
  if (debug) {
    card_view_ = cv::Mat();
    patch_tiles_ = cv::Mat();
    card_view = &card_view_;
    patch_tiles = &patch_tiles_;
  }
  const PatchGrid grid = build_patch_grid(location->crop, location->code, card_view);
  CellSpreads spreads;
  CardColors colors = sample_patches(location->crop, grid, patch_tiles, &spreads);
  colors.card_id = code->text;
  // A read that does not hold together is no card: its colours would steer
  // the camera the wrong way.
  if (!check_read(grid, location->code, colors, spreads).ok()) return;
  const double w = rgb.cols, h = rgb.rows;
  auto norm = [w, h](const Point& q) { return Point{q.x / w, q.y / h}; };
  ColorCardDetection d;
  d.card_id = code->text;
  d.code_corners = {norm(p[0]), norm(p[1]), norm(p[2]), norm(p[3])};
  const auto& c = location->card;
  d.card_corners = {norm(c[0]), norm(c[1]), norm(c[2]), norm(c[3])};
  d.card = std::move(colors);
  result = d;
  last_detection_ = std::move(d);
  hold_until_ = now + 100 * kMs;
}

void ColorCardDetector::finish_call(int64_t now, const std::optional<ColorCardDetection>& result,
                                    cv::Mat* debug) {
  if (!debug) return;
  OverlayState state;
  // Boxes and region are drawn until they expire, even when this call ran nothing; the card view
  // and tiles have no expiry.
  if (now < candidates_until_) state.candidate_boxes = &candidate_boxes_;
  if (now < code_region_until_ && code_region_) state.code_region = &*code_region_;
  state.card_view = &card_view_;
  state.patch_tiles = &patch_tiles_;
  state.result = &result;
  draw_overlay(*debug, state);
}

std::optional<CodeSymbol> ColorCardDetector::take_first_valid(
    const std::vector<CodeSymbol>& symbols) {
  for (const auto& s : symbols) {
    if (!is_card_identifier(s.text)) continue;
    // Remembered before the card is located, so a run that fails later still lets the next search
    // start here.
    code_region_ = expand_box({s.corners.begin(), s.corners.end()});
    code_region_until_ = now_ + 1000 * kMs;
    return s;
  }
  return std::nullopt;
}

std::optional<CodeSymbol> ColorCardDetector::find_code(const cv::Mat& grey) {
  if (now_ < code_region_until_ && code_region_) {
    if (auto s = take_first_valid(locate_in_region(grey, *code_region_))) return s;
  }
  const int t = otsu_threshold(grey);
  cv::Mat edges;
  // The edge limits follow the frame's brightness: t = 120 gives 60 and 120.
  cv::Canny(grey, edges, 0.5 * t, t, 3, false);
  const auto squares = find_squares(edges);
  if (squares.empty()) return std::nullopt;
  std::vector<PixelBox> boxes;
  for (const auto& square : squares) boxes.push_back(expand_box(square));
  candidate_boxes_ = boxes;
  candidates_until_ = now_ + 1000 * kMs;
  // Largest first, as the search stops at the first accepted code; candidate_boxes_ keeps the
  // order of find_squares.
  std::stable_sort(boxes.begin(), boxes.end(),
                   [](const PixelBox& a, const PixelBox& b) { return a.area() > b.area(); });
  for (const auto& box : boxes) {
    if (auto s = take_first_valid(locate_in_region(grey, box))) return s;
  }
  return std::nullopt;
}

std::vector<CodeSymbol> ColorCardDetector::locate_in_region(const cv::Mat& grey,
                                                            const PixelBox& box) {
  ++regions_scanned_;
  const auto cut = crop_region(grey, box);
  if (!cut.ok()) return {};
  cv::Mat enlarged;
  cv::resize(*cut, enlarged, cv::Size(cut->cols * 2, cut->rows * 2), 0, 0, cv::INTER_LINEAR);
  auto symbols = scan(enlarged);
  // A box over the left or top edge is cut there, so the crop starts at 0: with tl.x = -40, an
  // enlarged x of 20 maps to 10, not -30.
  const cv::Point origin(std::max(box.tl.x, 0), std::max(box.tl.y, 0));
  for (auto& s : symbols) {
    for (auto& c : s.corners) c = cv::Point(c.x / 2, c.y / 2) + origin;
  }
  return symbols;
}

std::vector<CodeSymbol> ColorCardDetector::scan(const cv::Mat& grey_in) {
  // zbar takes no row stride, so the rows must lie back to back. The null cleanup handler leaves
  // the pixels with grey, which must outlive the image.
  const cv::Mat grey = grey_in.isContinuous() ? grey_in : grey_in.clone();
  zbar_image_t* image = zbar_image_create();
  zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image, grey.cols, grey.rows);
  zbar_image_set_data(image, grey.data, static_cast<unsigned long>(grey.cols) * grey.rows, nullptr);
  const auto zbar_start = std::chrono::steady_clock::now();
  zbar_scan_image(scanner_, image);
  zbar_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now() - zbar_start)
                  .count();
  std::vector<CodeSymbol> symbols;
  for (const zbar_symbol_t* s = zbar_image_first_symbol(image); s; s = zbar_symbol_next(s)) {
    CodeSymbol symbol;
    symbol.text.assign(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
    const int n = static_cast<int>(zbar_symbol_get_loc_size(s));
    symbol.points = std::min(n, 4);
    // zbar lists the corners counter-clockwise from the top left; this order makes them clockwise.
    // If only three are given, corners[1] stays (0, 0).
    static constexpr int kOrder[4] = {0, 3, 2, 1};
    for (int k = 0; k < 4; ++k) {
      if (kOrder[k] < n) {
        symbol.corners[k] = {zbar_symbol_get_loc_x(s, kOrder[k]), zbar_symbol_get_loc_y(s, kOrder[k])};
      }
    }
    symbols.push_back(std::move(symbol));
  }
  zbar_image_destroy(image);
  // Smallest first, so take_first_valid picks the smallest accepted code.
  std::stable_sort(symbols.begin(), symbols.end(), [](const CodeSymbol& a, const CodeSymbol& b) {
    return quad_area(a.corners) < quad_area(b.corners);
  });
  return symbols;
}

}  // namespace ai::colorcorrection
