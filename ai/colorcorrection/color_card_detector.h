// Finds the colour card in a frame through its QR code (zbar) and measures its
// 17 patches; a read that fails check_read counts as no card. At most one
// detection run per 100 ms; a success is reported again for 100 ms without
// looking at the frame.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ai/colorcorrection/card_colors.h"
#include "ai/colorcorrection/image_helpers.h"
#include "platform/base/clock.h"

namespace zbar {
struct zbar_image_scanner_s;
}

namespace opencl {
class Queue;
class Image;
}  // namespace opencl

namespace ai::colorcorrection {

struct CodeSymbol {
  std::string text;
  // Top-left, top-right, bottom-right, bottom-left of the code itself.
  std::array<cv::Point, 4> corners{};
  // How many of the corners zbar gave.
  int points = 0;
};

struct ColorCardDetection {
  std::string card_id;
  // Fractions of the frame's width and height.
  math::RectPlane2<double> code_corners;
  math::RectPlane2<double> card_corners;
  CardColors card;
};

bool is_card_identifier(const std::string& text);
int otsu_threshold(const cv::Mat& grey);
PixelBox expand_box(const std::vector<cv::Point>& points);

class ColorCardDetector {
 public:
  explicit ColorCardDetector(
      std::shared_ptr<platform::base::Clock> clock = platform::base::RealClock::Instance());
  ~ColorCardDetector();
  ColorCardDetector(const ColorCardDetector&) = delete;
  ColorCardDetector& operator=(const ColorCardDetector&) = delete;

  // The device frame is read back and converted to RGB only when a run starts.
  void detect(opencl::Queue& queue, const std::shared_ptr<opencl::Image>& frame,
              std::optional<ColorCardDetection>& result, cv::Mat* debug);
  // The same on a host RGB frame; `rgb` is called only when a run starts.
  template <typename GetRgb>
  void detect_with(GetRgb&& rgb, std::optional<ColorCardDetection>& result, cv::Mat* debug) {
    result.reset();
    const int64_t now = now_ns();
    if (begin_call(now, result)) run(rgb(), now, result, debug);
    finish_call(now, result, debug);
  }
  void detect(const cv::Mat& rgb, std::optional<ColorCardDetection>& result, cv::Mat* debug) {
    detect_with([&rgb]() -> const cv::Mat& { return rgb; }, result, debug);
  }

  std::optional<CodeSymbol> find_code(const cv::Mat& grey);
  std::vector<CodeSymbol> locate_in_region(const cv::Mat& grey, const PixelBox& box);
  std::vector<CodeSymbol> scan(const cv::Mat& grey);

  // For tests and the tool.
  const std::vector<PixelBox>& candidate_boxes() const { return candidate_boxes_; }
  const std::optional<PixelBox>& code_region() const { return code_region_; }
  int regions_scanned() const { return regions_scanned_; }
  // Wall time spent inside zbar so far, for the bench.
  int64_t zbar_ns() const { return zbar_ns_; }

 private:
  int64_t now_ns() const;
  bool begin_call(int64_t now, std::optional<ColorCardDetection>& result);
  void run(const cv::Mat& rgb, int64_t now, std::optional<ColorCardDetection>& result,
           cv::Mat* debug);
  void finish_call(int64_t now, const std::optional<ColorCardDetection>& result, cv::Mat* debug);
  std::optional<CodeSymbol> take_first_valid(const std::vector<CodeSymbol>& symbols);

  std::shared_ptr<platform::base::Clock> clock_;
  zbar::zbar_image_scanner_s* scanner_ = nullptr;
  std::optional<ColorCardDetection> last_detection_;
  int64_t hold_until_ = 0;
  std::optional<PixelBox> code_region_;
  int64_t code_region_until_ = 0;
  int64_t last_run_ = 0;
  // The first call runs whatever the clock reads (a clock may start at 0).
  bool has_run_ = false;
  std::vector<PixelBox> candidate_boxes_;
  int64_t candidates_until_ = 0;
  std::optional<cv::Mat> card_view_;
  std::optional<cv::Mat> patch_tiles_;
  int64_t now_ = 0;  // the time read by the current call
  int regions_scanned_ = 0;
  int64_t zbar_ns_ = 0;
};

}  // namespace ai::colorcorrection
