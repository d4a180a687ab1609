/*
 * Turns a camera frame into a small person mask: the GPU shrinks the frame and reorders its
 * channels, the host runs the model, and the padded result is uploaded again. The constructor
 * validates the model's tensors once and sets ready_ last, so later steps can use the raw tensor
 * pointers without checking them again. segment() chains the static steps around SegmentPicture(),
 * which substitutes an all-person mask when the model is unusable or its run fails. Those failures
 * share one log flag, so an object reports only the first.
 */
#include "ai/segmentation/person_segment.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "image/image.h"
#include "image/pixel_format.h"
#include "opencl/image.h"
#include "opencl/queue.h"
#include "opencl/resize.h"
#include "opencl/transfer.h"
#include "platform/log/logger.h"

namespace {

constexpr const char* kTag = "PersonSegment";

std::unique_ptr<TF::Model> LoadModel() {
  std::unique_ptr<TF::Model> model = TF::load_model(PersonSegment::kModelName);
  if (!model) log_error(kTag, "Failed to initialize model");
  return model;
}

// The byte count is checked as well as the shape because SegmentPicture() writes pixels straight
// through t->data.
bool HasShape(const ai::runtime::Tensor* t, std::initializer_list<int> dims) {
  return t && t->type == ai::runtime::kTypeFloat32 && t->data && t->dims == ai::runtime::Shape(dims) &&
         t->bytes == static_cast<size_t>(ai::runtime::Shape(dims).elements()) * sizeof(float);
}

// The output need only hold 144 x 256 floats in row order; models write it
// as [1, 144, 256, 1] or [1, 144, 256].
bool HoldsMask(const ai::runtime::Tensor* t) {
  // Size alone would let a transposed [1, 256, 144, 1] output through, as it holds equally many
  // floats; the checks on dims 1 and 2 reject it.
  return t && t->type == ai::runtime::kTypeFloat32 && t->data &&
         t->bytes == size_t{PersonSegment::kMaskWidth} * PersonSegment::kMaskHeight * sizeof(float) &&
         t->dims.size >= 3 && t->dims[1] == static_cast<int>(PersonSegment::kMaskHeight) &&
         t->dims[2] == static_cast<int>(PersonSegment::kMaskWidth);
}

std::string ShapeText(const ai::runtime::Tensor* t) {
  if (!t) return "none";
  std::string s = "[";
  for (int i = 0; i < t->dims.size; ++i) s += (i ? "," : "") + std::to_string(t->dims[i]);
  return s + "] type " + std::to_string(static_cast<int>(t->type));
}

cv::Mat PersonEverywhere() {
  return cv::Mat::zeros(PersonSegment::kMaskHeight, PersonSegment::kMaskWidth, CV_8UC1);
}

}  // namespace

PersonSegment::PersonSegment() : tf_(LoadModel(), TF::CustomResolver()) {
  // LoadModel() has already logged this failure.
  if (!tf_.interpreter()) return;
  if (!tf_.allocated()) {
    log_error(kTag, "TensorFlow Lite tensor allocation allocation failed");
    return;
  }
  // Only the first input is ever filled: a model that wants more would run
  // on whatever its other inputs hold.
  if (tf_.interpreter()->inputs().size() != 1) {
    log_error(kTag, "unexpected model inputs: %zu (want one [1,144,256,3] float input)",
              tf_.interpreter()->inputs().size());
    return;
  }
  input_ = tf_.interpreter()->input_tensor(0);
  output_ = tf_.interpreter()->output_tensor(0);
  if (!HasShape(input_, {1, static_cast<int>(kMaskHeight), static_cast<int>(kMaskWidth), 3}) ||
      !HoldsMask(output_)) {
    log_error(kTag, "unexpected model tensors: input %s, output %s (want [1,144,256,3] and 144 x 256 floats)",
              ShapeText(input_).c_str(), ShapeText(output_).c_str());
    input_ = output_ = nullptr;
    return;
  }
  ready_ = true;
  log_info(kTag, "PersonSegment initialized successfully");
}

void PersonSegment::LogFailureOnce(const char* what) {
  if (failure_logged_) return;
  failure_logged_ = true;
  log_error(kTag, "%s: the mask marks the whole frame as person", what);
}

std::shared_ptr<opencl::Image> PersonSegment::ModelPicture(opencl::Queue& queue,
                                                           const std::shared_ptr<opencl::Image>& frame) {
  // Resizing first leaves the colour conversion only 256 x 144 pixels to process.
  return opencl::ColorConvert(queue, opencl::Resize(queue, frame, kMaskWidth, kMaskHeight), PixelFormat_RGB);
}

cv::Mat PersonSegment::MaskFromProbabilities(std::span<const float> p) {
  cv::Mat mask(kMaskHeight, kMaskWidth, CV_8UC1);
  const size_t n = std::min(p.size(), mask.total());
  uint8_t* out = mask.ptr<uint8_t>();
  for (size_t i = 0; i < n; ++i) {
    const float v = (1.0f - p[i]) * 255.0f;
    // The range is tested before the cast because converting an out-of-range float to uint8_t is
    // undefined. NaN fails both comparisons and ends as 0. For p = 0.25, v is 191.25 and the byte
    // 191.
    out[i] = v >= 255.0f ? 255 : v > 0.0f ? static_cast<uint8_t>(v) : 0;
  }
  // A span shorter than the mask leaves its remaining pixels as person.
  std::fill(out + n, out + mask.total(), uint8_t{0});
  return mask;
}

int32_t PersonSegment::PaddingExtent(uint32_t frame_height, int32_t padding) {
  const float e = static_cast<float>(frame_height) * static_cast<float>(padding) / 720.0f;
  const float limit = static_cast<float>(kMaxPaddingExtent);
  // Clamping while still in float keeps the cast defined for extreme paddings. With 1080 rows and
  // padding -3, e is -4.5 and the result -4.
  return static_cast<int32_t>(std::clamp(e, -limit, limit));
}

void PersonSegment::ApplyPadding(cv::Mat& mask, int32_t extent) {
  if (extent == 0) return;
  // Widened to 64 bits first, since the absolute value of INT32_MIN does not fit in an int32_t.
  const int k = static_cast<int>(std::min<int64_t>(std::llabs(int64_t{extent}), kMaxPaddingExtent));
  const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * k + 1, 2 * k + 1}, {k, k});
  cv::Mat out;
  if (extent > 0) {
    // Erosion takes the minimum under the element, so the zeros of the person spread outwards. The
    // default border value keeps pixels outside the mask from affecting the result.
    cv::erode(mask, out, element, {k, k}, 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
  } else {
    cv::dilate(mask, out, element, {k, k}, 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
  }
  mask = out;
}

cv::Mat PersonSegment::SegmentPicture(const cv::Mat& rgb) {
  if (!ready_) {
    LogFailureOnce("no usable segmentation model");
    return PersonEverywhere();
  }
  if (rgb.cols != static_cast<int>(kMaskWidth) || rgb.rows != static_cast<int>(kMaskHeight) ||
      rgb.type() != CV_8UC3) {
    LogFailureOnce("the model picture is not 256 x 144 RGB");
    return PersonEverywhere();
  }
  // Straight into the input tensor: convertTo keeps a destination of the
  // right size and type.
  cv::Mat input(kMaskHeight, kMaskWidth, CV_32FC3, input_->data);
  // The factor is 1/255, mapping bytes to 0..1. The size check above matters here: a picture of
  // another size would make convertTo allocate a new buffer, and the model would run on stale
  // input.
  rgb.convertTo(input, CV_32FC3, 0.00392156862745098);
  if (!tf_.invoke()) {
    LogFailureOnce("the segmentation model run failed");
    return PersonEverywhere();
  }
  // The bytes go into a newly allocated mask, so the next run cannot overwrite a mask already
  // returned.
  return MaskFromProbabilities({output_->data_as<const float>(), size_t{kMaskWidth} * kMaskHeight});
}

std::shared_ptr<opencl::Image> PersonSegment::segment(opencl::Queue& queue,
                                                      const std::shared_ptr<opencl::Image>& frame) {
  const uint32_t frame_height = frame->height();
  cv::Mat mask;
  if (!ready_) {
    // The empty picture is never examined, because SegmentPicture() tests ready_ first; the GPU
    // steps are skipped.
    mask = SegmentPicture(cv::Mat());
  } else {
    const auto host = opencl::Download(queue, ModelPicture(queue, frame));
    mask = SegmentPicture(image::ToMat(host));
    // The extent uses the original frame's height, since the model picture always has 144 rows. An
    // all-zero mask from a failed run stays zero under either padding.
    ApplyPadding(mask, PaddingExtent(frame_height, mask_padding_.load()));
  }
  return opencl::Upload(queue, image::MakeCVImage(mask, PixelFormat_Mono));
}
