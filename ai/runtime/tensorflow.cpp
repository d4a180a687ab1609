/*
 * Finds a model file, loads it and runs it through an interpreter. load_model picks one path and
 * logs an error if no model results; TensorFlow takes over the model, builds and allocates an
 * interpreter in its constructor, and then serves invoke and output. A failed step in construction
 * leaves the later members unset, and the calls test for that.
 */
#include "ai/runtime/tensorflow.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "ai/runtime/transpose_conv_bias.h"
#include "platform/log/logger.h"

namespace TF {
namespace {

// Tries a real open, so a file that exists but may not be read counts as absent. The descriptor is
// closed again, as only the path is passed on.
bool OpensForReading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The current directory for the failure line. Reading it can fail (a removed
// directory, for one); the line then carries that error, since the caller is
// only being told a model is missing.
std::string CurrentDirectory() {
  try {
    return std::filesystem::current_path().string();
  } catch (const std::exception& e) {
    return std::string("(unknown: ") + e.what() + ")";
  }
}

}  // namespace

std::unique_ptr<Model> load_model(const std::string& name) {
  // The path is chosen once: a damaged file in the current directory is not followed by a try
  // under "models/".
  const std::string path = OpensForReading(name) ? name : "models/" + name;
  std::unique_ptr<Model> model = Model::BuildFromFile(path.c_str(), ai::runtime::DefaultErrorReporter());
  if (!model) {
    const std::string pwd = CurrentDirectory();
    log_error("TF", "Failed to load model %s from resource: %s, pwd: %s", name.c_str(), name.c_str(), pwd.c_str());
  }
  return model;
}

CustomResolver::CustomResolver() {
  AddCustom("Convolution2DTransposeBias", register_transpose_conv_bias(), 1);
}

TensorFlow::TensorFlow(std::unique_ptr<Model> model, const ai::runtime::OpResolver& resolver)
    : model_(std::move(model)) {
  if (!model_) return;
  ai::runtime::InterpreterBuilder(*model_, resolver)(&interpreter_);
  if (!interpreter_) return;
  interpreter_->SetNumThreads(-1);
  allocated_ = interpreter_->AllocateTensors() == ai::runtime::kOpOk;
}

TensorFlow::~TensorFlow() {
  // The interpreter works on the model's data, so it has to go first.
  interpreter_.reset();
  model_.reset();
}

bool TensorFlow::invoke() { return interpreter_ && interpreter_->Invoke() == ai::runtime::kOpOk; }

std::span<const float> TensorFlow::output(size_t i) const {
  if (!interpreter_ || !allocated_) return {};
  const ai::runtime::Tensor* t = interpreter_->output_tensor(i);
  // The type check must come before the cast, or other element types would be read as floats.
  if (!t || t->type != ai::runtime::kTypeFloat32 || !t->data) return {};
  return {t->data_as<const float>(), t->bytes / sizeof(float)};
}

}  // namespace TF
