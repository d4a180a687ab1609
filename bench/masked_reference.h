// OpenCV counterparts of the masked sharpeners: the same taps, filtered only
// where the mask selects. A masked kernel skips the pixels its mask leaves
// alone, so a reference that filters the whole frame would be judged on work
// the kernel never does.
#pragma once

#include <algorithm>
#include <atomic>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

namespace bench {

// The 25 pixels of a 7 x 7 footprint the adaptive sharpener reads, as a
// filter2D kernel (filter2D visits only the non-zero coefficients).
inline const cv::Mat& AdaptiveSharpenFootprint() {
  static const cv::Mat kernel = [] {
    const int taps[25][2] = {{0, 0},  {-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0},  {-1, 1},
                             {0, 1},  {1, 1},   {0, -2}, {-2, 0}, {2, 0},  {0, 2},  {0, 3},
                             {1, 2},  {-1, 2},  {3, 0},  {2, 1},  {2, -1}, {-3, 0}, {-2, 1},
                             {-2, -1}, {0, -3}, {1, -2}, {-1, -2}};
    cv::Mat k = cv::Mat::zeros(7, 7, CV_32F);
    for (const auto& t : taps) k.at<float>(3 + t[1], 3 + t[0]) = -1.0f / 24;
    k.at<float>(3, 3) = 2.0f;
    return k;
  }();
  return kernel;
}

// The highest mask byte each sharpener works on: the adaptive one copies
// bytes above 150, the plain one bytes from 150 up.
constexpr int kAdaptiveSharpenSelects = 150;
constexpr int kSharpenSelects = 149;

// `out` = `src` filtered with `kernel` where `mask` (one byte a pixel, the
// frame's size) is at most `selects`, copied elsewhere. The frame is cut
// into bands of rows; each band is filtered over the runs of columns in which
// any of its pixels is selected (the mask read once, as the kernel reads it
// once; runs closer than a few pixels are joined) and the filtered pixels are
// copied in through the mask. Returns the share of the frame that was
// filtered, which is at least the selected share and, for a person-shaped
// mask or its background, a few percent above it.
inline double MaskedFilter(const cv::Mat& src, const cv::Mat& mask, const cv::Mat& kernel, int selects, cv::Mat& out) {
  constexpr int kBand = 16;
  constexpr int kJoin = 16;  // columns: nearer runs are filtered as one
  src.copyTo(out);
  const int bands = (src.rows + kBand - 1) / kBand;
  std::atomic<long long> filtered{0};
  cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
    cv::Mat column_min, selected, sharpened;
    long long mine = 0;
    for (int b = range.start; b < range.end; ++b) {
      const int y0 = b * kBand, y1 = std::min(src.rows, y0 + kBand);
      cv::reduce(mask.rowRange(y0, y1), column_min, 0, cv::REDUCE_MIN);
      const uint8_t* m = column_min.ptr<uint8_t>();
      for (int x = 0; x < src.cols;) {
        if (m[x] > selects) {
          ++x;
          continue;
        }
        int end = x + 1, gap = 0;
        for (int c = end; c < src.cols && gap < kJoin; ++c) {
          if (m[c] <= selects) {
            end = c + 1;
            gap = 0;
          } else {
            ++gap;
          }
        }
        const cv::Rect rect(x, y0, end - x, y1 - y0);
        x = end;
        // A region of the whole frame: its taps outside the rectangle read the
        // frame's pixels, the edges of the frame repeat, as the kernel's do.
        cv::filter2D(src(rect), sharpened, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        cv::compare(mask(rect), selects, selected, cv::CMP_LE);
        cv::Mat target = out(rect);
        sharpened.copyTo(target, selected);
        mine += rect.area();
      }
    }
    filtered += mine;
  });
  return static_cast<double>(filtered.load()) / static_cast<double>(src.total());
}

// The share of the frame whose mask byte is at most `selects`.
inline double SelectedShare(const cv::Mat& mask, int selects) {
  cv::Mat selected;
  cv::compare(mask, selects, selected, cv::CMP_LE);
  return static_cast<double>(cv::countNonZero(selected)) / static_cast<double>(mask.total());
}

}  // namespace bench
