// The person crop: an input filter that cuts the frame down to a square around
// the person the segmentation model finds, so the face model sees the person
// larger; its Output maps the detections from the crop back to the frame.
//
// Both run inside one detect, on the detector's thread; the segmenter is this
// filter's own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core/types.hpp>

#include "ai/facedetector/detector.h"
#include "ai/segmentation/person_segment.h"

namespace ai::facedetector {

class PersonSegmentCropFilter : public InputFilter {
 public:
  // Maps detections of the crop filter's last call back to its frame. Holds a
  // plain reference: both filters live in the same detector's lists.
  class Output : public OutputFilter {
   public:
    explicit Output(const PersonSegmentCropFilter* crop) : crop_(crop) {}
    void filter(std::vector<FaceDetection>& detections) override;

   private:
    const PersonSegmentCropFilter* crop_;
  };

  // In frame pixels.
  struct Point {
    double x = 0;
    double y = 0;
  };
  struct CropCorners {
    Point top_left;
    Point bottom_right;
  };

  // With a fresh segmenter (mask padding as it starts).
  PersonSegmentCropFilter();
  explicit PersonSegmentCropFilter(std::unique_ptr<PersonSegment> segment);

  // Replaces frame by its crop around the person; the whole frame when there
  // is no person. Without a frame it does nothing. A crop that cannot be made
  // is logged (WARN) and leaves the frame whole, and the whole frame is then
  // what the mapping back uses. Errors of the mask, its resize, threshold and
  // extreme-point steps pass to the caller.
  void filter(opencl::Queue& queue, std::shared_ptr<opencl::Image>& frame) override;

  // The square around the person's extreme points (top, bottom, left, right)
  // in a width x height frame, held to the frame as the crop keeps it.
  static CropCorners CropFor(double width, double height, const std::vector<cv::Point>& extremes);

  // Of the last call: the frame's size and the crop's corners (untruncated).
  double frame_width() const { return frame_width_; }
  double frame_height() const { return frame_height_; }
  const CropCorners& corners() const { return corners_; }

 protected:
  // The person mask of the frame (one byte per pixel, high on the background,
  // any size); the segmenter's unless a test scripts it.
  virtual std::shared_ptr<opencl::Image> person_mask(opencl::Queue& queue,
                                                     const std::shared_ptr<opencl::Image>& frame);
  // The cut itself; opencl::Crop unless a test scripts a failure.
  virtual std::shared_ptr<opencl::Image> crop(opencl::Queue& queue, const std::shared_ptr<opencl::Image>& frame,
                                              uint32_t left, uint32_t right, uint32_t top, uint32_t bottom);

 private:
  std::unique_ptr<PersonSegment> segment_;
  double frame_width_ = 0;
  double frame_height_ = 0;
  CropCorners corners_;
};

// Appends the auto-framing node's chain to a detector made by
// create_default_detector: a person crop (with a fresh segmenter) to the input
// filters, then the keypoint box and the crop's mapping back to the output
// filters, so boxes are the keypoints' bounds in frame coordinates. Returns
// the crop filter, owned by the detector.
std::shared_ptr<PersonSegmentCropFilter> append_person_crop_chain(Detector& detector);

}  // namespace ai::facedetector
