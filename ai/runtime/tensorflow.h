// What the face detector and the person segmenter share of the model runtime:
// finding and loading a model file, the resolver with the segmentation model's
// custom operation, and a model held together with its interpreter.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "ai/runtime/interpreter.h"
#include "ai/runtime/model.h"
#include "ai/runtime/resolver.h"

namespace TF {

using Model = ai::runtime::Model;
using Interpreter = ai::runtime::Interpreter;

// name is relative ("facedetector/blazeface_short_range.tflite"): read from
// the current directory when a file of that name opens there, else from
// "models/" + name. None, after the ERROR line "Failed to load model ..." with
// tag "TF", when no sound model results.
std::unique_ptr<Model> load_model(const std::string& name);

// The builtin operations plus "Convolution2DTransposeBias" version 1.
class CustomResolver : public ai::runtime::BuiltinOpResolver {
 public:
  CustomResolver();
};

// Owns a model and the interpreter over it; the interpreter is destroyed
// first. Built over no model, it has no interpreter and every run fails.
class TensorFlow {
 public:
  // The resolver need only live during construction. The interpreter runs on
  // one thread (-1) and its tensors are allocated once here; a model that
  // cannot run leaves invoke failing.
  TensorFlow(std::unique_ptr<Model> model, const ai::runtime::OpResolver& resolver);
  ~TensorFlow();
  TensorFlow(const TensorFlow&) = delete;
  TensorFlow& operator=(const TensorFlow&) = delete;

  // One run on the current inputs; true when it reports success.
  bool invoke();
  // Output tensor i as floats (bytes / 4 of them); empty when there is no such
  // output or it holds no 32-bit floats.
  std::span<const float> output(size_t i) const;

  Interpreter* interpreter() const { return interpreter_.get(); }
  bool allocated() const { return allocated_; }

 protected:
  std::unique_ptr<Model> model_;
  std::unique_ptr<Interpreter> interpreter_;
  bool allocated_ = false;
};

}  // namespace TF
