// The person-segmentation model: one camera frame in GPU memory becomes a
// 256 x 144 mask that is high on the background and low on the person. The
// blur node holds one per worker, the face detector's person crop one more.
//
// Threads: segment() runs on one thread at a time per object (it uses the
// object's one interpreter); set_mask_padding() may be called from any thread
// while segment() runs and takes effect on the next frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <opencv2/core/mat.hpp>

#include "ai/runtime/tensorflow.h"

namespace opencl {
class Image;
class Queue;
}  // namespace opencl

class PersonSegment {
 public:
  static constexpr uint32_t kMaskWidth = 256;
  static constexpr uint32_t kMaskHeight = 144;
  static constexpr const char* kModelName = "selfie_segmentation_landscape.tflite";
  // The padding's element radius is held here, past the mask's diagonal
  // (292.4 pixels): from there on every pixel reaches every other, so a larger
  // element would give the same mask, and no setting builds one larger than
  // 601 x 601 pixels.
  static constexpr int32_t kMaxPaddingExtent = 300;

  // Loads kModelName (current directory first, then "models/"), builds the
  // interpreter and checks that its one input is [1, 144, 256, 3] float32
  // and output 0 holds 144 x 256 floats. A missing model, a failed allocation or
  // other shapes leave the object unusable (logged with tag "PersonSegment");
  // its masks are then all person (zeros).
  PersonSegment();
  PersonSegment(const PersonSegment&) = delete;
  PersonSegment& operator=(const PersonSegment&) = delete;

  // The mask of `frame` (any interleaved 8-bit format, any size): kMaskWidth x
  // kMaskHeight, PixelFormat_Mono, byte = (1 - person probability) x 255,
  // then eroded (padding > 0: more person) or dilated (padding < 0) by
  // PaddingExtent(frame height, padding). Resizing and channel conversion run
  // on the GPU on `queue`; only the small picture and the mask cross to and
  // from the host. Without a usable model, or when a run fails, the mask is
  // all zeros (logged once). GPU failures throw cl::Error or
  // std::runtime_error to the caller. The frame is not changed.
  std::shared_ptr<opencl::Image> segment(opencl::Queue& queue, const std::shared_ptr<opencl::Image>& frame);

  void set_mask_padding(int32_t value) { mask_padding_.store(value); }
  int32_t mask_padding() const { return mask_padding_.load(); }

  // Whether the model loaded and its tensors have the expected shapes.
  bool ready() const { return ready_; }

  // The steps of segment(), for tests and benchmarks.
  //
  // The frame as the model's picture: 256 x 144 RGB on the device; the frame
  // itself when it is that already.
  static std::shared_ptr<opencl::Image> ModelPicture(opencl::Queue& queue,
                                                     const std::shared_ptr<opencl::Image>& frame);
  // 144 x 256 bytes (1 - p) x 255, truncated and held to 0..255 (NaN: 0).
  static cv::Mat MaskFromProbabilities(std::span<const float> p);
  // E = trunc(frame_height x padding / 720) in single precision, held to
  // +-kMaxPaddingExtent.
  static int32_t PaddingExtent(uint32_t frame_height, int32_t padding);
  // Erosion (E > 0) or dilation (E < 0) of the mask with a (2|E| + 1)-pixel
  // ellipse anchored at its centre (|E| held to kMaxPaddingExtent); nothing
  // for E = 0. Every mask padding of the program goes through these two.
  static void ApplyPadding(cv::Mat& mask, int32_t extent);
  // Runs the model on the host picture (256 x 144, 3 bytes per pixel, RGB)
  // and returns the unpadded mask; all zeros without a usable model or when
  // the run fails.
  cv::Mat SegmentPicture(const cv::Mat& rgb);

 private:
  TF::TensorFlow tf_;
  ai::runtime::Tensor* input_ = nullptr;
  ai::runtime::Tensor* output_ = nullptr;
  std::atomic<int32_t> mask_padding_{1};
  bool ready_ = false;
  bool failure_logged_ = false;

  void LogFailureOnce(const char* what);
};
