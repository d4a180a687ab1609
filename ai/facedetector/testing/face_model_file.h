// Test support: face model files of builtin operations only, for loaders that
// resolve no custom operation (the default detector, the auto-framing node).
// The input is of the given shape; the two outputs, regressors [1, rows, 16]
// and scores [1, rows, 1], are all zeros (no face).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ai/runtime/testing/model_builder.h"

namespace ai::facedetector::testing {

// runnable false adds a node the runtime has no kernel for, so that the file
// loads and its tensors fail allocation.
inline std::vector<uint8_t> BuiltinFaceModel(std::vector<int> input_shape, int rows = 896, bool runnable = true) {
  ai::runtime::testing::ModelBuilder b;
  const int x = b.AddTensor(std::move(input_shape));
  const int zero = b.AddFloats({1}, {0.0f});
  const int r = b.AddFloats({1, rows, 16}, std::vector<float>(static_cast<size_t>(rows) * 16, 1.0f));
  const int s = b.AddFloats({1, rows, 1}, std::vector<float>(static_cast<size_t>(rows), 1.0f));
  const int regressors = b.AddTensor({1, rows, 16}), scores = b.AddTensor({1, rows, 1});
  b.AddOp(18, {r, zero}, {regressors});
  b.AddOp(18, {s, zero}, {scores});
  if (!runnable) b.AddOp(28, {x}, {b.AddTensor({1})});  // TANH: no kernel here
  b.SetInputs({x});
  b.SetOutputs({regressors, scores});
  return b.Finish();
}

// Writes the file where TF::load_model looks for `name` under `dir` first.
inline void WriteModel(const std::filesystem::path& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::filesystem::path path = dir / name;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace ai::facedetector::testing
