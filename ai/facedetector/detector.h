// The face detector: a model between two chains of pluggable filters. Input
// filters may replace the GPU frame before it is scaled into the model's input
// tensor; the concrete detector decodes the model's outputs into detections;
// output filters rework that list.
//
// Threads: one detect at a time per detector (one interpreter, one input
// buffer), on the caller's queue; filters are appended before the first
// detect and never while one runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ai/runtime/tensor_image.h"
#include "ai/runtime/tensorflow.h"
#include "opencl/image.h"
#include "opencl/queue.h"

// A face rectangle normalised to the frame the detector saw: 0 at the left or
// top edge, 1 at the right or bottom edge, x1 <= x2 and y1 <= y2.
struct FaceBox {
  double x1 = 0;
  double y1 = 0;
  double x2 = 0;
  double y2 = 0;
};

// One landmark of a face, normalised like the box; x and y mean nothing when
// valid is false.
struct FaceKeypoint {
  double x = 0;
  double y = 0;
  bool valid = false;
};

// One detected face, copied by value.
struct FaceDetection {
  // Keypoint order; kKeypointNames holds the names the face analysis reports.
  enum Keypoint : size_t { kEyeL, kEyeR, kNoseTip, kMouth, kEyeLTragion, kEyeRTragion, kKeypointCount };
  static constexpr std::array<const char*, kKeypointCount> kKeypointNames = {
      "eye_l", "eye_r", "nose_tip", "mouth", "eye_l_tragion", "eye_r_tragion"};

  double score = 0;  // 0 to 1
  FaceBox box;
  std::array<FaceKeypoint, kKeypointCount> keypoints;
};

namespace ai::facedetector {

using ::FaceBox;
using ::FaceDetection;
using ::FaceKeypoint;

// Runs on the GPU frame before it is scaled to the model's input; may put
// another image in the caller's frame reference.
class InputFilter {
 public:
  virtual ~InputFilter() = default;
  virtual void filter(opencl::Queue& queue, std::shared_ptr<opencl::Image>& frame) = 0;
};

// Reworks the decoded detections in place; survivors keep their order.
class OutputFilter {
 public:
  virtual ~OutputFilter() = default;
  virtual void filter(std::vector<FaceDetection>& detections) = 0;
};

class Detector : public TF::TensorFlow {
 public:
  struct Options {
    std::string model;  // relative file name, found as TF::load_model finds it
    uint64_t width = 0;  // expected input size of the model, in pixels
    uint64_t height = 0;
  };

  // Loads the model with the builtin operations. std::runtime_error "wrong
  // tensor image width" / "wrong tensor image height" (width first) when the
  // model's input differs from the expected size, "wrong tensor image size"
  // unless it is the model's one input and [1, height, width, 3] float32. A
  // model that cannot be loaded, or loads but cannot be allocated (logged),
  // leaves a detector whose every detect returns false.
  explicit Detector(const Options& options);
  virtual ~Detector();

  // The model's first input tensor seen as an RGB float image; none without a
  // runnable model.
  virtual std::shared_ptr<image::Tensor> input_tensor();

  // Runs the input filters on frame, scales it into the model's input, runs
  // the model, decodes and runs the output filters. True when the model ran:
  // detections then holds exactly the filtered result. False leaves detections
  // untouched. frame may afterwards refer to an image an input filter put in
  // its place. OpenCL failures (cl::Error) and the filters' own exceptions pass
  // to the caller.
  bool detect(std::vector<FaceDetection>& detections, opencl::Queue& queue,
              std::shared_ptr<opencl::Image>& frame);

  // Appends one detection per face found in the output tensors of the last run.
  virtual void decode(std::vector<FaceDetection>& detections) = 0;

  uint64_t width() const { return width_; }
  uint64_t height() const { return height_; }
  // False when no model could be loaded or its tensors not allocated.
  bool runnable() const { return interpreter_ && allocated_; }

  // Run in list order; a null entry is skipped with a WARN line.
  std::vector<std::shared_ptr<InputFilter>> input_filters;
  std::vector<std::shared_ptr<OutputFilter>> output_filters;

 protected:
  // Over a model already loaded (or none), with the given operations; the
  // resolver need only live during construction.
  Detector(std::unique_ptr<TF::Model> model, const ai::runtime::OpResolver& resolver, uint64_t width,
           uint64_t height);

 private:
  uint64_t width_;
  uint64_t height_;
};

}  // namespace ai::facedetector
