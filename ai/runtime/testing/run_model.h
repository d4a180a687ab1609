// Test helper: runs an in-memory model on either path and collects outputs
// and every message the runtime reported.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ai/runtime/interpreter.h"
#include "ai/runtime/model.h"
#include "ai/runtime/resolver.h"

namespace ai::runtime::testing {

// Formats each message into an entry of its own, in the order reported, so a test can search the
// text.
class CapturingReporter : public ErrorReporter {
 public:
  void Report(const char* format, va_list args) override {
    char line[2048];
    // vsnprintf cuts a message at 2047 characters and still terminates it.
    std::vsnprintf(line, sizeof line, format, args);
    lines.emplace_back(line);
  }
  std::string all() const {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
  }
  std::vector<std::string> lines;
};

// A model that can't be built leaves everything but errors at its defaults. Outputs and shapes are
// filled after a successful allocation whatever Invoke returned, so check invoked before relying
// on the values.
struct Outcome {
  bool allocated = false;
  bool invoked = false;
  std::vector<std::vector<float>> outputs;
  std::vector<Shape> shapes;
  size_t nodes = 0;
  size_t fast_nodes = 0;
  std::string errors;
};

// A null resolver selects the built-in one. Inputs are matched by position, and there may be fewer
// than the model has.
inline Outcome RunModel(const std::vector<uint8_t>& file, const std::vector<std::vector<float>>& inputs, bool fast,
                        const OpResolver* resolver = nullptr, int threads = 1) {
  Outcome out;
  CapturingReporter reporter;
  BuiltinOpResolver builtin;
  auto model = Model::BuildFromBuffer(file.data(), file.size(), &reporter);
  if (!model) {
    out.errors = reporter.all();
    return out;
  }
  std::unique_ptr<Interpreter> interpreter;
  InterpreterBuilder(*model, resolver ? *resolver : builtin, &reporter)(&interpreter);
  interpreter->SetUseFastPath(fast);
  interpreter->SetNumThreads(threads);
  out.allocated = interpreter->AllocateTensors() == kOpOk;
  out.nodes = interpreter->nodes_size();
  out.fast_nodes = interpreter->fast_nodes_size();
  if (out.allocated) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      Tensor* t = interpreter->input_tensor(i);
      EXPECT_EQ(t->bytes, inputs[i].size() * sizeof(float)) << "input " << i;
      // A wrong size is recorded as a test failure but the run goes on; the copy is skipped so
      // that it can't write past the tensor.
      if (t->bytes == inputs[i].size() * sizeof(float))
        std::copy(inputs[i].begin(), inputs[i].end(), t->data_as<float>());
    }
    out.invoked = interpreter->Invoke() == kOpOk;
    for (size_t i = 0; i < interpreter->outputs().size(); ++i) {
      const Tensor* t = interpreter->output_tensor(i);
      const float* f = t->data_as<const float>();
      // The bytes are read as float32: a tensor of 64 bytes gives 16 values.
      out.outputs.emplace_back(f, f + t->bytes / sizeof(float));
      out.shapes.push_back(t->dims);
    }
  }
  out.errors = reporter.all();
  return out;
}

// The same arguments give the same values on each call, so a failure can be repeated.
inline std::vector<float> Random(size_t n, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// Largest |a - b| and where it is; a size mismatch gives infinity.
struct Diff {
  float max = 0;
  size_t at = 0;
};
inline Diff MaxDiff(const std::vector<float>& a, const std::vector<float>& b) {
  Diff d;
  // Infinity exceeds any finite tolerance, so a wrong length can't pass as a small difference.
  if (a.size() != b.size()) return {INFINITY, 0};
  for (size_t i = 0; i < a.size(); ++i) {
    const float e = std::fabs(a[i] - b[i]);
    // The first NaN stands: every later comparison with it fails, which
    // would hand the place to whatever value came last.
    if (std::isnan(e)) return {e, i};
    // Strictly greater, so the first of several equal differences keeps its place.
    if (e > d.max) d = {e, i};
  }
  return d;
}

}  // namespace ai::runtime::testing
