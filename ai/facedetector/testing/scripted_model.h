// Test support: face models built in memory whose outputs a test scripts, and
// a detector over such a model whose decode hands back scripted detections
// (a stand-in for the real face model in tests of the detector's callers).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ai/facedetector/detector.h"
#include "ai/runtime/testing/model_builder.h"

namespace ai::facedetector::testing {

// What the scripted model writes at each run: the regressor rows and the raw
// scores, copied into the outputs and zero-filled past what is given. A run
// fails while `fail` is set. `runs` counts the runs, `input` keeps the last
// input the model saw.
struct Script {
  std::vector<float> regressors;
  std::vector<float> scores;
  bool fail = false;
  int runs = 0;
  std::vector<float> input;
};

namespace internal {

inline void* ScriptInit(ai::runtime::Context*, const char* buffer, size_t length) {
  Script* script = nullptr;
  if (length == sizeof script) std::memcpy(&script, buffer, sizeof script);
  return script;
}

inline ai::runtime::OpStatus ScriptInvoke(ai::runtime::Context* context, ai::runtime::Node* node) {
  auto* script = static_cast<Script*>(node->user_data);
  if (!script) return ai::runtime::kOpError;
  ++script->runs;
  if (script->fail) return ai::runtime::kOpError;
  const ai::runtime::Tensor* in = ai::runtime::GetInput(context, node, 0);
  script->input.assign(in->data_as<const float>(), in->data_as<const float>() + in->bytes / sizeof(float));
  const std::vector<float>* sources[2] = {&script->regressors, &script->scores};
  for (int i = 0; i < 2; ++i) {
    ai::runtime::Tensor* out = ai::runtime::GetOutput(context, node, i);
    float* f = out->data_as<float>();
    const size_t n = out->bytes / sizeof(float);
    const size_t given = std::min(n, sources[i]->size());
    std::copy_n(sources[i]->begin(), given, f);
    std::fill(f + given, f + n, 0.0f);
  }
  return ai::runtime::kOpOk;
}

inline const ai::runtime::Registration* ScriptRegistration() {
  static const ai::runtime::Registration registration = [] {
    ai::runtime::Registration r;
    r.init = ScriptInit;
    r.invoke = ScriptInvoke;
    r.custom_name = "TessikScriptedFaceOutputs";
    r.version = 1;
    return r;
  }();
  return &registration;
}

}  // namespace internal

// The builtin operations plus the scripted-outputs operation.
inline const ai::runtime::OpResolver& ScriptedResolver() {
  static const ai::runtime::BuiltinOpResolver resolver = [] {
    ai::runtime::BuiltinOpResolver r;
    r.AddCustom("TessikScriptedFaceOutputs", internal::ScriptRegistration(), 1);
    return r;
  }();
  return resolver;
}

struct ModelShape {
  int width = 128;  // input tensor [1, height, width, channels] of floats
  int height = 128;
  int rows = 896;  // regressors [1, rows, values], scores [1, rows, 1]
  int values = 16;
  int score_rows = -1;  // scores [1, score_rows, 1]; -1: rows
  int channels = 3;
};

// A model of that shape whose one operation writes the script's values; the
// script must outlive every interpreter built over the model.
inline std::unique_ptr<TF::Model> ScriptedModel(Script* script, const ModelShape& shape = {}) {
  ai::runtime::testing::ModelBuilder b;
  const int x = b.AddTensor({1, shape.height, shape.width, shape.channels});
  const int regressors = b.AddTensor({1, shape.rows, shape.values});
  const int scores = b.AddTensor({1, shape.score_rows < 0 ? shape.rows : shape.score_rows, 1});
  std::vector<uint8_t> options(sizeof script);
  std::memcpy(options.data(), &script, sizeof script);
  b.AddOp(32, {x}, {regressors, scores}, nullptr, "TessikScriptedFaceOutputs", options);
  b.SetInputs({x});
  b.SetOutputs({regressors, scores});
  const std::vector<uint8_t> file = b.Finish();
  return TF::Model::BuildFromBuffer(file.data(), file.size());
}

// A detector over a scripted model (128 x 128 unless asked otherwise) whose
// decode appends `detections` as they are. The input stage and the filter
// chains are the real ones; set script.fail to make the model run fail.
class ScriptedDetector : public Detector {
 public:
  explicit ScriptedDetector(uint64_t width = 128, uint64_t height = 128, ModelShape shape = {})
      : ScriptedDetector(std::make_unique<Script>(), width, height, shape) {}

  void decode(std::vector<FaceDetection>& out) override {
    ++decodes;
    out.insert(out.end(), detections.begin(), detections.end());
  }

  std::vector<FaceDetection> detections;
  int decodes = 0;
  Script& script() { return *script_; }

 private:
  ScriptedDetector(std::unique_ptr<Script> script, uint64_t width, uint64_t height, const ModelShape& shape)
      : Detector(ScriptedModel(script.get(), shape), ScriptedResolver(), width, height),
        script_(std::move(script)) {}
  // Outlives nothing it must: the interpreter only reads it during runs.
  std::unique_ptr<Script> script_;
};

}  // namespace ai::facedetector::testing
