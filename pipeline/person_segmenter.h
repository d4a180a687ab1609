// What the blur node asks of a person segmenter: the segmentation model's
// mask (ModelSegmenter, the blur node's default), or a stand-in with a fixed
// person-shaped mask for tests that must not depend on the model.
//
// A segmenter belongs to one worker slot: segment() is called by one thread at
// a time; set_mask_padding() may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include <opencv2/core/mat.hpp>

#include "ai/segmentation/person_segment.h"

namespace opencl {
class Image;
class Queue;
}  // namespace opencl

class PersonSegmenter {
 public:
  static constexpr uint32_t kMaskWidth = 256;
  static constexpr uint32_t kMaskHeight = 144;

  virtual ~PersonSegmenter() = default;
  // The person mask of `frame` on the device, in production on `queue`:
  // kMaskWidth x kMaskHeight, one byte per pixel (PixelFormat_Mono), each byte
  // (1 - person probability) x 255, so high on the background. A non-zero
  // padding p first grows the background (p < 0, dilation) or the person
  // (p > 0, erosion) with an elliptical element of radius |frame height x p / 720|
  // (PersonSegment::PaddingExtent and ApplyPadding).
  virtual std::shared_ptr<opencl::Image> segment(opencl::Queue& queue,
                                                 const std::shared_ptr<opencl::Image>& frame) = 0;
  // Applies from the next segment() call.
  virtual void set_mask_padding(int32_t padding) = 0;
};

// The person-segmentation model (PersonSegment) behind the blur node's
// interface. Without a usable model its masks are all person, so the blur
// leaves frames sharp.
class ModelSegmenter : public PersonSegmenter {
 public:
  std::shared_ptr<opencl::Image> segment(opencl::Queue& queue,
                                         const std::shared_ptr<opencl::Image>& frame) override {
    return model_.segment(queue, frame);
  }
  void set_mask_padding(int32_t padding) override { model_.set_mask_padding(padding); }
  const PersonSegment& model() const { return model_; }

 private:
  PersonSegment model_;
};

// The stand-in: 255 everywhere except 0 on a centred ellipse of half the mask's
// width and two thirds of its height, whatever the frame shows.
class EllipseMaskSegmenter : public PersonSegmenter {
 public:
  EllipseMaskSegmenter();

  std::shared_ptr<opencl::Image> segment(opencl::Queue& queue,
                                         const std::shared_ptr<opencl::Image>& frame) override;
  void set_mask_padding(int32_t padding) override { padding_.store(padding); }
  int32_t mask_padding() const { return padding_.load(); }

  // The mask segment() uploads for a frame of this height (host copy).
  cv::Mat mask_for(uint32_t frame_height);

 private:
  std::atomic<int32_t> padding_{0};
  const cv::Mat base_;
  // The padded mask of the last extent asked for.
  cv::Mat padded_;
  int32_t padded_extent_ = 0;
};
