/*
 * Sizes and names element types, builds and measures shapes, looks up a node's tensors and passes
 * printf-style messages on. GetInput and GetOutput turn a position in a node's list into a pointer
 * into the context's tensor array, so the result is borrowed, not owned. ReportF packs its
 * arguments for the virtual Report, which the default reporter prints to standard error.
 */
#include "ai/runtime/types.h"

#include <cstdio>

namespace ai::runtime {

size_t ElementSize(TensorType type) {
  switch (type) {
    case kTypeFloat32: case kTypeInt32: return 4;
    case kTypeUInt8: case kTypeBool: case kTypeInt8: return 1;
    case kTypeInt64: case kTypeComplex64: case kTypeFloat64: return 8;
    case kTypeInt16: case kTypeFloat16: return 2;
    case kTypeString: case kTypeNone: return 0;
  }
  return 0;
}

const char* TypeName(TensorType type) {
  switch (type) {
    case kTypeNone: return "none";
    case kTypeFloat32: return "float32";
    case kTypeInt32: return "int32";
    case kTypeUInt8: return "uint8";
    case kTypeInt64: return "int64";
    case kTypeString: return "string";
    case kTypeBool: return "bool";
    case kTypeInt16: return "int16";
    case kTypeComplex64: return "complex64";
    case kTypeInt8: return "int8";
    case kTypeFloat16: return "float16";
    case kTypeFloat64: return "float64";
  }
  return "unknown";
}

Shape::Shape(std::initializer_list<int> dims) {
  for (int d : dims) {
    // Dimensions past kMaxDims are dropped: a list of seven keeps its first six.
    if (size == kMaxDims) break;
    data[size++] = d;
  }
}

int64_t Shape::elements() const {
  int64_t n = 1;
  for (int i = 0; i < size; ++i) {
    if (data[i] < 0) return -1;
    n *= data[i];
    // Tested after each factor, so n is below 2^31 before a multiply and the product fits int64_t.
    // 70000 x 70000 = 4.9e9 returns -1 here; rank 0 leaves n at 1.
    if (n > INT32_MAX) return -1;
  }
  return n;
}

bool Shape::operator==(const Shape& other) const {
  if (size != other.size) return false;
  for (int i = 0; i < size; ++i)
    if (data[i] != other.data[i]) return false;
  return true;
}

Tensor* GetInput(Context* context, const Node* node, int i) {
  if (i < 0 || i >= node->inputs.size) return nullptr;
  const int index = node->inputs[i];
  // An optional input left out is stored as -1 and comes back as nullptr.
  if (index < 0 || static_cast<size_t>(index) >= context->tensors_size) return nullptr;
  return &context->tensors[index];
}

Tensor* GetOutput(Context* context, const Node* node, int i) {
  if (i < 0 || i >= node->outputs.size) return nullptr;
  const int index = node->outputs[i];
  if (index < 0 || static_cast<size_t>(index) >= context->tensors_size) return nullptr;
  return &context->tensors[index];
}

void ErrorReporter::ReportF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Report(format, args);
  va_end(args);
}

namespace {
class StderrReporter : public ErrorReporter {
 public:
  void Report(const char* format, va_list args) override {
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
    std::fprintf(stderr, "%s\n", line);
  }
};
}  // namespace

ErrorReporter* DefaultErrorReporter() {
  static StderrReporter reporter;
  return &reporter;
}

}  // namespace ai::runtime
