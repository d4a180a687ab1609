/*
 * Stands in for a model with a fixed ellipse mask: the frame contributes only its height, which
 * together with the padding sets how far the mask is padded before it is uploaded.
 */
#include "pipeline/person_segmenter.h"

#include <opencv2/imgproc.hpp>

#include "image/image.h"
#include "image/pixel_format.h"
#include "opencl/image.h"
#include "opencl/transfer.h"

namespace {

cv::Mat EllipseMask() {
  cv::Mat m(PersonSegmenter::kMaskHeight, PersonSegmenter::kMaskWidth, CV_8UC1, cv::Scalar(255));
  // OpenCV takes half-axes: 256 / 4 = 64 and 144 / 3 = 48 around the centre (128, 72).
  cv::ellipse(m, {PersonSegmenter::kMaskWidth / 2, PersonSegmenter::kMaskHeight / 2},
              {PersonSegmenter::kMaskWidth / 4, PersonSegmenter::kMaskHeight / 3}, 0, 0, 360,
              cv::Scalar(0), cv::FILLED);
  return m;
}

}  // namespace

EllipseMaskSegmenter::EllipseMaskSegmenter() : base_(EllipseMask()) {}

// Loads the padding once, so a change from another thread cannot take effect halfway through a
// call. The cached mask and extent have no lock, hence one caller at a time.
cv::Mat EllipseMaskSegmenter::mask_for(uint32_t frame_height) {
  // The model's padding rule, so that tests on the stand-in see what the model would do.
  const int32_t extent = PersonSegment::PaddingExtent(frame_height, padding_.load());
  if (extent == 0) return base_;
  if (padded_.empty() || extent != padded_extent_) {
    padded_ = base_;
    PersonSegment::ApplyPadding(padded_, extent);
    padded_extent_ = extent;
  }
  return padded_;
}

std::shared_ptr<opencl::Image> EllipseMaskSegmenter::segment(
    opencl::Queue& queue, const std::shared_ptr<opencl::Image>& frame) {
  const cv::Mat mask = mask_for(frame->height());
  return opencl::Upload(queue, image::CVImage(mask, PixelFormat_Mono));
}
