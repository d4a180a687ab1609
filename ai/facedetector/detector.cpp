#include "ai/facedetector/detector.h"

#include <stdexcept>

#include "image/plain/pixel_format.h"
#include "opencl/resize.h"
#include "opencl/to_float.h"
#include "opencl/transfer.h"
#include "platform/log/logger.h"

namespace ai::facedetector {
namespace {
constexpr const char* kTag = "facedetector";
}  // namespace

Detector::Detector(const Options& options)
    : Detector(TF::load_model(options.model), ai::runtime::BuiltinOpResolver(), options.width, options.height) {}

Detector::Detector(std::unique_ptr<TF::Model> model, const ai::runtime::OpResolver& resolver, uint64_t width,
                   uint64_t height)
    : TF::TensorFlow(std::move(model), resolver), width_(width), height_(height) {
  // Without a runnable model there is nothing to check; detect then reports
  // every run as failed and frames go on without faces. A model that loaded
  // but cannot run says so here (the runtime's reasons go to standard error).
  if (interpreter_ && !allocated_) log_error(kTag, "the face model cannot run: its tensors could not be allocated");
  if (!runnable()) return;
  const std::shared_ptr<image::Tensor> tensor = input_tensor();
  if (!tensor || tensor->width() != width_) throw std::runtime_error("wrong tensor image width");
  if (tensor->height() != height_) throw std::runtime_error("wrong tensor image height");
  // The read into the tensor writes one picture of width x height RGB floats:
  // a tensor of another type, batch or channel count would take it wrongly or
  // be written past its end, and a second input would never be filled.
  const ai::runtime::Tensor* raw = interpreter_->input_tensor(0);
  const ai::runtime::Shape picture{1, static_cast<int>(tensor->height()), static_cast<int>(tensor->width()), 3};
  if (interpreter_->inputs().size() != 1 || raw->type != ai::runtime::kTypeFloat32 || !(raw->dims == picture) ||
      raw->bytes != static_cast<size_t>(tensor->stride()) * tensor->height())
    throw std::runtime_error("wrong tensor image size");
  log_info(kTag, "detector initialized successfully");
}

Detector::~Detector() {
  output_filters.clear();
  input_filters.clear();
}

std::shared_ptr<image::Tensor> Detector::input_tensor() {
  if (!interpreter_) return nullptr;
  const ai::runtime::Tensor* tensor = interpreter_->input_tensor(0);
  if (!tensor) return nullptr;
  return std::make_shared<image::Tensor>(*tensor, PixelFormat_RGBF);
}

bool Detector::detect(std::vector<FaceDetection>& detections, opencl::Queue& queue,
                      std::shared_ptr<opencl::Image>& frame) {
  if (!runnable()) return false;
  const std::shared_ptr<image::Tensor> tensor = input_tensor();
  for (const auto& f : input_filters) {
    if (!f) {
      log_warn(kTag, "some opencl input filter is nullptr");
      continue;
    }
    f->filter(queue, frame);
  }
  std::shared_ptr<opencl::Image> image = opencl::Resize(queue, frame, tensor->width(), tensor->height());
  if (image->format() != PixelFormat_RGB) {
    image = opencl::ColorConvert(queue, image, PixelFormat_RGB);
    queue.Finish();
  }
  const std::shared_ptr<opencl::Image> floats = opencl::ToFloat(queue, image, 0.0f, 1.0f);
  floats->Read(queue, *tensor);

  if (!invoke()) return false;
  detections.clear();
  decode(detections);
  for (const auto& f : output_filters) {
    if (!f) {
      log_warn(kTag, "some output filter is nullptr");
      continue;
    }
    f->filter(detections);
  }
  return true;
}

}  // namespace ai::facedetector
