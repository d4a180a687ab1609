// Test helper: writes small model files in memory, tensor by tensor and
// operator by operator, through the same generated schema the reader uses.
#pragma once

#include <flatbuffers/flatbuffers.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ai/runtime/model_format_generated.h"

namespace ai::runtime::testing {

namespace mf = tessik::modelfile;

// Single to half precision, rounding to nearest even (normal range and zero).
inline uint16_t FloatToHalf(float f) {
  // The bits are copied out with memcpy because reading a float through an integer pointer would
  // be undefined behaviour.
  uint32_t x;
  std::memcpy(&x, &f, sizeof x);
  const uint32_t sign = (x >> 16) & 0x8000u;
  // The exponent bias changes from 127 to 15, so 1.0f, stored with 127, gets 15 here.
  const int32_t exponent = static_cast<int32_t>((x >> 23) & 0xff) - 127 + 15;
  uint32_t mantissa = x & 0x7fffffu;
  // Anything below 2^-14 becomes a zero that keeps its sign; no subnormal halves are produced.
  if (exponent <= 0) return static_cast<uint16_t>(sign);
  // From 65536 upwards, where the exponent reaches 31, the result is infinity with the same sign.
  if (exponent >= 31) return static_cast<uint16_t>(sign | 0x7c00u);
  uint32_t half = sign | static_cast<uint32_t>(exponent) << 10 | mantissa >> 13;
  const uint32_t rest = mantissa & 0x1fffu;
  // The 13 dropped bits are compared with 0x1000, exactly half a step, and a tie moves up only
  // from an odd value: 1 + 2^-11 stays 0x3c00, while 1 + 3 * 2^-11 goes from 0x3c01 to 0x3c02. A
  // carry out of the mantissa runs into the exponent, which is still right: 65520 goes from 0x7bff
  // to 0x7c00, infinity.
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
  return static_cast<uint16_t>(half);
}

// Collects tensors, operators and the graph's input and output lists, and serialises nothing until
// Finish. The indices that AddTensor and its variants return are what AddOp, SetInputs and
// SetOutputs expect. They are not range-checked, so a test can also describe a broken graph.
class ModelBuilder {
 public:
  using Options = std::function<std::pair<mf::BuiltinOptions, flatbuffers::Offset<void>>(flatbuffers::FlatBufferBuilder&)>;

  // Empty data means the tensor has no contents of its own; Finish then points it at buffer 0.
  int AddTensor(std::vector<int> shape, mf::FileTensorType type = mf::FileTensorType_FLOAT32,
                std::vector<uint8_t> data = {}, std::string name = {}) {
    // The size is read before the push, so the name carries the index that is returned: the third
    // tensor is t2.
    if (name.empty()) name = "t" + std::to_string(tensors_.size());
    tensors_.push_back({std::move(shape), type, std::move(data), std::move(name), UINT32_MAX});
    return static_cast<int>(tensors_.size()) - 1;
  }
  // Copies the values in host byte order. Nothing compares their number with the shape, so the
  // caller has to keep the two in step.
  int AddFloats(std::vector<int> shape, const std::vector<float>& values) {
    std::vector<uint8_t> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return AddTensor(std::move(shape), mf::FileTensorType_FLOAT32, std::move(bytes));
  }
  int AddInts(std::vector<int> shape, const std::vector<int32_t>& values) {
    std::vector<uint8_t> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return AddTensor(std::move(shape), mf::FileTensorType_INT32, std::move(bytes));
  }
  // A float16 constant and the DEQUANTIZE node that turns it into float32;
  // returns the float32 tensor.
  int AddHalfWeights(std::vector<int> shape, const std::vector<float>& values) {
    std::vector<uint8_t> bytes(values.size() * 2);
    for (size_t i = 0; i < values.size(); ++i) {
      const uint16_t h = FloatToHalf(values[i]);
      std::memcpy(bytes.data() + 2 * i, &h, 2);
    }
    // The shape is copied, not moved, because the float32 tensor below needs it too.
    const int half = AddTensor(shape, mf::FileTensorType_FLOAT16, std::move(bytes));
    const int full = AddTensor(shape);
    AddOp(6, {half}, {full});
    return full;
  }
  // A null options function writes the NONE option type, and an empty custom name or empty custom
  // options leave that field out of the file.
  void AddOp(int32_t code, std::vector<int> inputs, std::vector<int> outputs, Options options = nullptr,
             std::string custom = {}, std::vector<uint8_t> custom_options = {}, int version = 1) {
    ops_.push_back({code, std::move(inputs), std::move(outputs), std::move(options), std::move(custom),
                    std::move(custom_options), version, UINT32_MAX});
  }
  void SetInputs(std::vector<int> inputs) { inputs_ = std::move(inputs); }
  void SetOutputs(std::vector<int> outputs) { outputs_ = std::move(outputs); }
  // Points a tensor at another buffer index, or an operator at another code
  // entry, whatever the file holds there (for damaged files).
  void SetBufferIndex(int tensor, uint32_t buffer) { tensors_[tensor].buffer = buffer; }
  // The op index counts AddOp calls, and AddHalfWeights makes one as well. UINT32_MAX can't be
  // forced through either setter, as it marks an index that was not overridden.
  void SetCodeIndex(int op, uint32_t code) { ops_[op].code_index = code; }
  // Writes the code into deprecated_builtin_code only (as older files do).
  void UseDeprecatedCodes(bool v) { deprecated_only_ = v; }

  // Writes children before parents, as a FlatBuffer needs: strings, vectors and tables must be
  // complete before the table that refers to them is started.
  std::vector<uint8_t> Finish() {
    flatbuffers::FlatBufferBuilder b;
    std::vector<flatbuffers::Offset<mf::Buffer>> buffers;
    // Buffer 0 stays empty and serves the tensors without data, so the first tensor with data gets
    // buffer 1.
    buffers.push_back(mf::CreateBuffer(b));
    std::vector<flatbuffers::Offset<mf::Tensor>> tensors;
    for (const auto& t : tensors_) {
      uint32_t buffer = 0;
      if (!t.data.empty()) {
        // Makes the data start on a 16-byte boundary within the file. The call only prepares the
        // builder for the vector written next, so nothing may come between the two.
        b.ForceVectorAlignment(t.data.size(), 1, 16);
        buffers.push_back(mf::CreateBuffer(b, b.CreateVector(t.data)));
        buffer = static_cast<uint32_t>(buffers.size() - 1);
      }
      // A forced index wins even when the tensor has data; the buffer just written stays in the
      // file.
      if (t.buffer != UINT32_MAX) buffer = t.buffer;
      tensors.push_back(mf::CreateTensor(b, b.CreateVector(t.shape), t.type, buffer, b.CreateString(t.name)));
    }
    std::vector<flatbuffers::Offset<mf::OperatorCode>> codes;
    std::vector<flatbuffers::Offset<mf::Operator>> ops;
    for (const auto& op : ops_) {
      const auto custom = op.custom.empty() ? 0 : b.CreateString(op.custom);
      // The old field has 8 bits, so codes from 127 up are stored there as 127 and in full in the
      // wider field: 150 gives 127 and 150, while 32 gives 32 in both.
      const int8_t deprecated = static_cast<int8_t>(op.code < 127 ? op.code : 127);
      // Operators that share a code still get an entry each, so without an override operator i
      // uses entry i.
      codes.push_back(mf::CreateOperatorCode(b, deprecated, custom, op.version, deprecated_only_ ? 0 : op.code));
      std::pair<mf::BuiltinOptions, flatbuffers::Offset<void>> options{mf::BuiltinOptions_NONE, 0};
      if (op.options) options = op.options(b);
      const auto custom_options = op.custom_options.empty() ? 0 : b.CreateVector(op.custom_options);
      const uint32_t code_index = op.code_index != UINT32_MAX ? op.code_index : static_cast<uint32_t>(codes.size() - 1);
      ops.push_back(mf::CreateOperator(b, code_index, b.CreateVector(op.inputs),
                                       b.CreateVector(op.outputs), options.first, options.second,
                                       custom_options));
    }
    auto graph = mf::CreateSubGraph(b, b.CreateVector(tensors), b.CreateVector(inputs_), b.CreateVector(outputs_),
                                    b.CreateVector(ops), b.CreateString("main"));
    std::vector<flatbuffers::Offset<mf::SubGraph>> graphs{graph};
    auto model = mf::CreateModel(b, 3, b.CreateVector(codes), b.CreateVector(graphs), b.CreateString("test"),
                                 b.CreateVector(buffers));
    mf::FinishModelBuffer(b, model);
    // Copied out because the builder owns its memory and releases it on return.
    return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
  }

 private:
  struct T {
    std::vector<int> shape;
    mf::FileTensorType type;
    std::vector<uint8_t> data;
    std::string name;
    // UINT32_MAX means not overridden: Finish then picks 0 or the index of the tensor's own data.
    uint32_t buffer = UINT32_MAX;
  };
  struct Op {
    int32_t code;
    std::vector<int> inputs, outputs;
    // Called by Finish with its own builder; an empty function means no options.
    Options options;
    std::string custom;
    std::vector<uint8_t> custom_options;
    int version;
    uint32_t code_index = UINT32_MAX;
  };
  std::vector<T> tensors_;
  std::vector<Op> ops_;
  std::vector<int> inputs_, outputs_;
  bool deprecated_only_ = false;
};

// Option records for AddOp.
inline ModelBuilder::Options ConvOptions(mf::Padding padding, int stride_w, int stride_h,
                                         mf::Activation act = mf::Activation_NONE) {
  // Captures by value because the function runs later, inside Finish, when these parameters are
  // gone. The offset it returns is valid only in the builder it was given.
  return [=](flatbuffers::FlatBufferBuilder& b) {
    return std::make_pair(mf::BuiltinOptions_Conv2DOptions,
                          mf::CreateConv2DOptions(b, padding, stride_w, stride_h, act).Union());
  };
}
inline ModelBuilder::Options DepthwiseOptions(mf::Padding padding, int stride_w, int stride_h, int multiplier) {
  return [=](flatbuffers::FlatBufferBuilder& b) {
    return std::make_pair(mf::BuiltinOptions_DepthwiseConv2DOptions,
                          mf::CreateDepthwiseConv2DOptions(b, padding, stride_w, stride_h, multiplier).Union());
  };
}
// One stride and one filter size serve both directions.
inline ModelBuilder::Options PoolOptions(mf::Padding padding, int stride, int filter) {
  return [=](flatbuffers::FlatBufferBuilder& b) {
    return std::make_pair(mf::BuiltinOptions_Pool2DOptions,
                          mf::CreatePool2DOptions(b, padding, stride, stride, filter, filter).Union());
  };
}
inline ModelBuilder::Options ConcatOptions(int axis) {
  return [=](flatbuffers::FlatBufferBuilder& b) {
    return std::make_pair(mf::BuiltinOptions_ConcatenationOptions, mf::CreateConcatenationOptions(b, axis).Union());
  };
}
inline ModelBuilder::Options ReshapeOptions(std::vector<int> shape) {
  // The captured shape is written as a vector first, since its offset is an argument of the table
  // that holds it.
  return [=](flatbuffers::FlatBufferBuilder& b) {
    return std::make_pair(mf::BuiltinOptions_ReshapeOptions,
                          mf::CreateReshapeOptions(b, b.CreateVector(shape)).Union());
  };
}
inline ModelBuilder::Options ResizeOptions(bool align_corners, bool half_pixel) {
  return [=](flatbuffers::FlatBufferBuilder& b) {
    return std::make_pair(mf::BuiltinOptions_ResizeBilinearOptions,
                          mf::CreateResizeBilinearOptions(b, 0, 0, align_corners, half_pixel).Union());
  };
}
inline ModelBuilder::Options ReducerOptions(bool keep_dims) {
  return [=](flatbuffers::FlatBufferBuilder& b) {
    return std::make_pair(mf::BuiltinOptions_ReducerOptions, mf::CreateReducerOptions(b, keep_dims).Union());
  };
}
inline ModelBuilder::Options AddOptions(mf::Activation act) {
  return [=](flatbuffers::FlatBufferBuilder& b) {
    return std::make_pair(mf::BuiltinOptions_AddOptions, mf::CreateAddOptions(b, act).Union());
  };
}

}  // namespace ai::runtime::testing
