#include "pipeline/person_segmenter.h"

#include <algorithm>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

#include "image/image.h"
#include "image/pixel_format.h"
#include "opencl/image.h"
#include "opencl/transfer.h"

namespace {

cv::Mat EllipseMask() {
  cv::Mat m(PersonSegmenter::kMaskHeight, PersonSegmenter::kMaskWidth, CV_8UC1, cv::Scalar(255));
  cv::ellipse(m, {PersonSegmenter::kMaskWidth / 2, PersonSegmenter::kMaskHeight / 2},
              {PersonSegmenter::kMaskWidth / 4, PersonSegmenter::kMaskHeight / 3}, 0, 0, 360,
              cv::Scalar(0), cv::FILLED);
  return m;
}

// Beyond the mask's diagonal every pixel sees every other one, so a larger
// element changes nothing; the bound keeps a huge padding from building a
// huge element.
constexpr int64_t kMaxRadius = 300;

}  // namespace

EllipseMaskSegmenter::EllipseMaskSegmenter() : base_(EllipseMask()) {}

cv::Mat EllipseMaskSegmenter::mask_for(uint32_t frame_height) {
  const int64_t p = padding_.load();
  const int64_t radius = std::min<int64_t>(std::llabs(static_cast<int64_t>(frame_height) * p / 720),
                                           kMaxRadius);
  if (radius == 0) return base_;
  const int32_t sign = p < 0 ? -1 : 1;
  if (padded_.empty() || radius != padded_radius_ || sign != padded_sign_) {
    const int side = static_cast<int>(2 * radius + 1);
    const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, {side, side});
    if (sign < 0) {
      cv::dilate(base_, padded_, element);
    } else {
      cv::erode(base_, padded_, element);
    }
    padded_radius_ = static_cast<int32_t>(radius);
    padded_sign_ = sign;
  }
  return padded_;
}

std::shared_ptr<opencl::Image> EllipseMaskSegmenter::segment(
    opencl::Queue& queue, const std::shared_ptr<opencl::Image>& frame) {
  const cv::Mat mask = mask_for(frame->height());
  return opencl::Upload(queue, image::CVImage(mask, PixelFormat_Mono));
}
