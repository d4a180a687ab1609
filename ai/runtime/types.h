// The model runtime's vocabulary, shared by the interpreter, its kernels and
// custom operations: element types, tensors, graph nodes, the context a kernel
// reaches the interpreter through, and the registration record that names an
// operation's callbacks. Plain structs with function pointers, so that an
// operation written against them needs nothing else of the runtime.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace ai::runtime {

// Element types under the codes every caller sees (float32 = 1); model files
// number them differently and are mapped on reading.
enum TensorType : int32_t {
  kTypeNone = 0,
  kTypeFloat32 = 1,
  kTypeInt32 = 2,
  kTypeUInt8 = 3,
  kTypeInt64 = 4,
  kTypeString = 5,
  kTypeBool = 6,
  kTypeInt16 = 7,
  kTypeComplex64 = 8,
  kTypeInt8 = 9,
  kTypeFloat16 = 10,
  kTypeFloat64 = 11,
};

// Bytes of one element; 0 for types without a fixed size (strings, none).
size_t ElementSize(TensorType type);
const char* TypeName(TensorType type);

enum OpStatus : int32_t { kOpOk = 0, kOpError = 1 };

// A tensor shape. Rank is bounded so that shapes never allocate; a model with
// more dimensions is refused when it is read.
inline constexpr int kMaxDims = 6;
struct Shape {
  int size = 0;
  int data[kMaxDims] = {};

  Shape() = default;
  Shape(std::initializer_list<int> dims);
  int operator[](int i) const { return data[i]; }
  // Product of the dimensions, or -1 when one is negative or it passes 2^31 - 1.
  int64_t elements() const;
  bool operator==(const Shape& other) const;
};

struct Tensor {
  TensorType type = kTypeNone;
  Shape dims;
  // Set once by the interpreter's allocation; constants point at their data
  // from the start. Stays put for the interpreter's lifetime.
  void* data = nullptr;
  size_t bytes = 0;
  const char* name = "";
  bool constant = false;

  template <typename T>
  T* data_as() const { return static_cast<T*>(data); }
};

// Tensor indices of a node; -1 marks an optional input left out.
struct IndexList {
  const int* data = nullptr;
  int size = 0;
  int operator[](int i) const { return data[i]; }
};

struct Node {
  IndexList inputs;
  IndexList outputs;
  // The operation's option bytes as the model file holds them (custom
  // operations), exactly as stored; no decoding.
  const void* custom_initial_data = nullptr;
  size_t custom_initial_data_size = 0;
  // Parsed options of a builtin operation.
  void* builtin_data = nullptr;
  // What the registration's init returned.
  void* user_data = nullptr;
};

// What a kernel may ask of the interpreter that runs it.
struct Context {
  // Gives a tensor a new shape; only while tensors are being allocated.
  OpStatus (*ResizeTensor)(Context* context, Tensor* tensor, const Shape& new_size) = nullptr;
  // One printf-style message to the interpreter's error reporter.
  void (*ReportError)(Context* context, const char* format, ...)
      __attribute__((format(printf, 2, 3))) = nullptr;
  Tensor* tensors = nullptr;
  size_t tensors_size = 0;
  void* impl = nullptr;
  // Steps of a run that the operators prepared so far declared (CheckSteps,
  // builtin_ops.h, adds them).
  int64_t steps = 0;
};

// An operation's callbacks. A builtin operation is named by its code, a custom
// one by its name; the version distinguishes revisions of either.
struct Registration {
  void* (*init)(Context* context, const char* buffer, size_t length) = nullptr;
  void (*free)(Context* context, void* buffer) = nullptr;
  OpStatus (*prepare)(Context* context, Node* node) = nullptr;
  OpStatus (*invoke)(Context* context, Node* node) = nullptr;
  int32_t builtin_code = 0;
  const char* custom_name = nullptr;
  int version = 0;
};

inline int NumInputs(const Node* node) { return node->inputs.size; }
inline int NumOutputs(const Node* node) { return node->outputs.size; }
inline int NumDimensions(const Tensor* t) { return t->dims.size; }
inline int SizeOfDimension(const Tensor* t, int dim) { return t->dims.data[dim]; }

// The node's i-th input or output, or nullptr when it has none there.
Tensor* GetInput(Context* context, const Node* node, int i);
Tensor* GetOutput(Context* context, const Node* node, int i);

// Where the runtime's messages go (model reading, allocation, kernels).
class ErrorReporter {
 public:
  virtual ~ErrorReporter() = default;
  virtual void Report(const char* format, va_list args) = 0;
  void ReportF(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// Writes each message as one line on standard error.
ErrorReporter* DefaultErrorReporter();

}  // namespace ai::runtime
