/*
 * Cuts a frame to the area around a segmented person and later maps detections made on that cut
 * back to the full frame. The input side turns the mask into extreme points, the points into
 * corners, and the corners into a crop that replaces the caller's frame. The output side reads the
 * stored frame size and corners, so it must run after the input side of the same detection and
 * before the next frame overwrites them.
 */
#include "ai/facedetector/person_crop_filter.h"

#include <algorithm>
#include <stdexcept>

#include "ai/facedetector/blazeface.h"
#include "ai/facedetector/filters.h"
#include "opencl/crop.h"
#include "opencl/find_idx.h"
#include "opencl/resize.h"
#include "opencl/threshold.h"
#include "platform/log/logger.h"

namespace ai::facedetector {
namespace {
// Background values at or below this count as person: a person probability of
// at least about 0.588.
constexpr int32_t kPersonThreshold = 105;
}  // namespace

PersonSegmentCropFilter::PersonSegmentCropFilter() : PersonSegmentCropFilter(std::make_unique<PersonSegment>()) {}

PersonSegmentCropFilter::PersonSegmentCropFilter(std::unique_ptr<PersonSegment> segment)
    : segment_(std::move(segment)) {}

std::shared_ptr<opencl::Image> PersonSegmentCropFilter::person_mask(opencl::Queue& queue,
                                                                    const std::shared_ptr<opencl::Image>& frame) {
  // A null segmenter is accepted at construction and only fails here, so a subclass that overrides
  // this method can do without one.
  if (!segment_) throw std::logic_error("person crop filter without a segmenter");
  return segment_->segment(queue, frame);
}

std::shared_ptr<opencl::Image> PersonSegmentCropFilter::crop(opencl::Queue& queue,
                                                             const std::shared_ptr<opencl::Image>& frame,
                                                             uint32_t left, uint32_t right, uint32_t top,
                                                             uint32_t bottom) {
  return opencl::Crop(queue, frame, left, right, top, bottom);
}

PersonSegmentCropFilter::CropCorners PersonSegmentCropFilter::CropFor(double width, double height,
                                                                      const std::vector<cv::Point>& extremes) {
  // The order of the points is fixed, and at() throws std::out_of_range when there are fewer than
  // four.
  const cv::Point top = extremes.at(0), bottom = extremes.at(1), left = extremes.at(2), right = extremes.at(3);
  const double cx = (left.x + right.x) / 2.0;
  const double cy = (top.y + bottom.y) / 2.0;
  double w = right.x - left.x;
  // An extent under two pixels, negative ones included, gives way to the frame's full width; the
  // height is treated likewise below.
  if (w < 2) w = width;
  double h = bottom.y - top.y;
  if (h < 2) h = height;
  const double side = std::max(h, w);
  const FaceBox box = box_from_centre({cx, cy}, {side, side});
  CropCorners c;
  c.top_left = {std::max(0.0, std::min(width, box.x1)), std::max(0.0, std::min(height, box.y1))};
  // The far corner is at least side, so a square hanging over the left or top edge keeps its full
  // size. In a 1280 wide frame, side 300 around cx 50 spans -100 to 200 and becomes 0 to 300. Past
  // the right or bottom edge it is cut at the frame instead.
  c.bottom_right = {std::min(width, std::max(side, box.x2)), std::min(height, std::max(side, box.y2))};
  return c;
}

void PersonSegmentCropFilter::filter(opencl::Queue& queue, std::shared_ptr<opencl::Image>& frame) {
  if (!frame) return;
  frame_width_ = frame->width();
  frame_height_ = frame->height();
  const std::shared_ptr<opencl::Image> mask = person_mask(queue, frame);
  // Brings the mask to the frame's size, so that the extreme points found on it are already in
  // frame pixels.
  const std::shared_ptr<opencl::Image> scaled = opencl::ScaleDown8(queue, mask, frame->width(), frame->height());
  const std::shared_ptr<opencl::Image> person = opencl::Threshold(queue, scaled, kPersonThreshold, true);
  corners_ = CropFor(frame_width_, frame_height_, opencl::FindIdx(queue, person));
  try {
    // The cut takes whole pixels, while corners_ keeps the fractions for the mapping back.
    frame = crop(queue, frame, static_cast<uint32_t>(corners_.top_left.x), static_cast<uint32_t>(corners_.bottom_right.x),
                 static_cast<uint32_t>(corners_.top_left.y), static_cast<uint32_t>(corners_.bottom_right.y));
  } catch (const std::runtime_error& e) {
    log_warn("facedetector", "person segment crop filter ROI crop failed! %s", e.what());
    // The frame stays whole, so the mapping back must be the identity.
    corners_ = {{0, 0}, {frame_width_, frame_height_}};
  }
}

void PersonSegmentCropFilter::Output::filter(std::vector<FaceDetection>& detections) {
  if (!crop_) return;
  const double sw = crop_->frame_width(), sh = crop_->frame_height();
  const Point tl = crop_->corners().top_left, br = crop_->corners().bottom_right;
  // Turns a share of the crop into a share of the frame: with corners at 300 and 700 in a 1280
  // wide frame, 0.5 becomes (0.5 * 400 + 300) / 1280, about 0.39.
  auto x = [&](double v) { return (v * (br.x - tl.x) + tl.x) / sw; };
  auto y = [&](double v) { return (v * (br.y - tl.y) + tl.y) / sh; };
  for (FaceDetection& d : detections) {
    d.box = {x(d.box.x1), y(d.box.y1), x(d.box.x2), y(d.box.y2)};
    for (FaceKeypoint& k : d.keypoints) {
      if (!k.valid) continue;
      k.x = x(k.x);
      k.y = y(k.y);
    }
  }
}

std::shared_ptr<PersonSegmentCropFilter> append_person_crop_chain(Detector& detector) {
  auto crop = std::make_shared<PersonSegmentCropFilter>();
  detector.input_filters.push_back(crop);
  detector.output_filters.push_back(std::make_shared<KeypointsToFaceBoxFilter>());
  // Output gets a raw pointer, so the crop filter must outlive it; the shared pointer in
  // input_filters keeps it alive.
  detector.output_filters.push_back(std::make_shared<PersonSegmentCropFilter::Output>(crop.get()));
  return crop;
}

}  // namespace ai::facedetector
