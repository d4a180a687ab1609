/*
 * Runs a fixed set of neural network operators on the CPU, on float32 data apart from a float16
 * conversion and a type-neutral reshape. FindBuiltin maps an operator code to a prepare and an
 * invoke function. Prepare checks the node, stores derived values such as padding in the node's
 * BuiltinData and sizes the output; where loops could outrun the output's size, it also counts
 * their steps. Invoke trusts all of that and checks nothing again, so a successful prepare must
 * come first and be repeated when input shapes change.
 */
#include "ai/runtime/builtin_ops.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace ai::runtime {
namespace {

// Reports the message and returns kOpError from the function it stands in, so it fits only
// functions that return OpStatus. The do/while makes it a single statement, which lets
// PrepareConcatenation use it under an `if` without braces.
#define ENSURE(context, condition, ...)               \
  do {                                                \
    if (!(condition)) {                               \
      (context)->ReportError((context), __VA_ARGS__); \
      return kOpError;                                \
    }                                                 \
  } while (0)

// The cast is unchecked: a node that reaches a caller must carry a BuiltinData. The reference is
// writable because the prepare functions store their results there for the kernels.
BuiltinData& Data(Node* node) { return *static_cast<BuiltinData*>(node->builtin_data); }

// False for null as well, so one call covers both a missing tensor and one of another type.
bool IsFloat(const Tensor* t) { return t && t->type == kTypeFloat32; }

// A NaN passes through: both comparisons with it are false, and std::max and std::min then return
// their first argument.
float Activate(float v, float lower, float upper) { return std::min(std::max(v, lower), upper); }

// Dimensions right-aligned into four, leading ones filled with 1.
struct Dims4 {
  int d[4];
};
// [5, 7] becomes {1, 1, 5, 7} and a scalar {1, 1, 1, 1}. A fifth dimension would be written in
// front of the array, so callers limit the rank to 4 first.
Dims4 Extend4(const Shape& s) {
  Dims4 out{{1, 1, 1, 1}};
  for (int i = 0; i < s.size; ++i) out.d[4 - s.size + i] = s.data[i];
  return out;
}

OpStatus Resize(Context* context, Tensor* tensor, const Shape& shape) {
  return context->ResizeTensor(context, tensor, shape);
}

// The steps of a kernel that walks every index of a shape extended to four:
// about its element count, unless a dimension is 0, after which the outer
// loops still turn.
int64_t ShapeSteps(const Shape& s) {
  const Dims4 d = Extend4(s);
  return LoopSteps({d.d[0], d.d[1], d.d[2], d.d[3]});
}

// ---- convolutions and pooling -------------------------------------------

OpStatus PrepareConvLike(Context* context, Node* node, bool depthwise) {
  // Shared by both convolutions, which differ in the filter's layout: [out, height, width, in] for
  // CONV_2D and [1, height, width, out] for DEPTHWISE_CONV_2D. Input and output are [batch,
  // height, width, channels]. The bias may be absent, and is then null here and in the kernels.
  BuiltinData& p = Data(node);
  const char* op = depthwise ? "DEPTHWISE_CONV_2D" : "CONV_2D";
  ENSURE(context, NumInputs(node) == 2 || NumInputs(node) == 3, "%s: %d inputs, expected 2 or 3", op,
         NumInputs(node));
  ENSURE(context, NumOutputs(node) == 1, "%s: %d outputs, expected 1", op, NumOutputs(node));
  Tensor* input = GetInput(context, node, 0);
  Tensor* filter = GetInput(context, node, 1);
  Tensor* bias = GetInput(context, node, 2);
  Tensor* output = GetOutput(context, node, 0);
  ENSURE(context, input && filter && output, "%s: input, filter and output are required", op);
  ENSURE(context, IsFloat(input) && IsFloat(filter) && IsFloat(output) && (!bias || IsFloat(bias)),
         "%s: only float32 tensors are supported", op);
  ENSURE(context, NumDimensions(input) == 4 && NumDimensions(filter) == 4,
         "%s: input and filter must have 4 dimensions", op);
  // Checked before any geometry is computed, since ComputeAxis divides by the stride.
  ENSURE(context, p.stride_w >= 1 && p.stride_h >= 1 && p.dilation_w >= 1 && p.dilation_h >= 1,
         "%s: strides and dilations must be positive", op);
  const int in_c = input->dims[3];
  int out_c;
  if (depthwise) {
    // The multiplier is derived from the shapes and overwrites what the options held: 8 input and
    // 24 output channels give 3. in_c > 0 stands first because it guards the modulo and the
    // division.
    ENSURE(context, filter->dims[0] == 1, "%s: filter dimension 0 must be 1", op);
    out_c = filter->dims[3];
    ENSURE(context, in_c > 0 && out_c % in_c == 0, "%s: %d output channels for %d input channels", op,
           out_c, in_c);
    p.depth_multiplier = out_c / in_c;
  } else {
    out_c = filter->dims[0];
    ENSURE(context, filter->dims[3] == in_c, "%s: filter has %d input channels, input %d", op,
           filter->dims[3], in_c);
  }
  if (bias) {
    ENSURE(context, NumDimensions(bias) == 1 && bias->dims[0] == out_c,
           "%s: bias must have %d values", op, out_c);
  }
  const int kh = filter->dims[1];
  const int kw = filter->dims[2];
  ENSURE(context, kh > 0 && kw > 0, "%s: empty filter", op);
  const AxisGeometry gy = ComputeAxis(p.padding, input->dims[1], kh, p.stride_h, p.dilation_h);
  const AxisGeometry gx = ComputeAxis(p.padding, input->dims[2], kw, p.stride_w, p.dilation_w);
  // ComputeAxis gives no output positions when an unpadded filter is larger than the input, for
  // example 5 taps over 3 pixels, or when the input axis is empty.
  ENSURE(context, gy.out > 0 && gx.out > 0, "%s: the filter does not fit the input", op);
  // The kernels place each tap in int: the dilated filter's reach from the
  // last output position must stay below 2^31.
  const auto reach = [](const AxisGeometry& g, int stride, int filter, int dilation) {
    // Computed in 64 bits, as the products themselves may pass 2^31. Ten output positions at
    // stride 2 with 3 taps at dilation 4 reach 9 * 2 + 2 * 4 + 1 = 27.
    return static_cast<int64_t>(g.out - 1) * stride + static_cast<int64_t>(filter - 1) * dilation + 1;
  };
  ENSURE(context,
         reach(gy, p.stride_h, kh, p.dilation_h) <= INT32_MAX &&
             reach(gx, p.stride_w, kw, p.dilation_w) <= INT32_MAX,
         "%s: the dilated filter reaches past 2^31", op);
  // From here on the kernels take these from BuiltinData and do not work them out again; only the
  // output's size travels in its dimensions.
  p.filter_h = kh;
  p.filter_w = kw;
  p.pad_top = gy.pad_before;
  p.pad_bottom = gy.pad_after;
  p.pad_left = gx.pad_before;
  p.pad_right = gx.pad_after;
  if (Resize(context, output, Shape{input->dims[0], gy.out, gx.out, out_c}) != kOpOk) return kOpError;
  const int batches = input->dims[0];
  // The extents stand in the order in which each kernel nests its loops. The order matters to
  // LoopSteps, which also counts the turns of outer loops around an empty inner one.
  return CheckSteps(context, op,
                    depthwise ? LoopSteps({batches, gy.out, gx.out, in_c, p.depth_multiplier, kh, kw})
                              : LoopSteps({batches, gy.out, gx.out, out_c, kh, kw, in_c}));
}

OpStatus PrepareConv(Context* context, Node* node) { return PrepareConvLike(context, node, false); }
OpStatus PrepareDepthwise(Context* context, Node* node) { return PrepareConvLike(context, node, true); }

OpStatus EvalConv(Context* context, Node* node) {
  const BuiltinData& p = Data(node);
  const Tensor* input = GetInput(context, node, 0);
  const Tensor* filter = GetInput(context, node, 1);
  const Tensor* bias = GetInput(context, node, 2);
  Tensor* output = GetOutput(context, node, 0);
  const float* in = input->data_as<float>();
  const float* w = filter->data_as<float>();
  const float* b = bias ? bias->data_as<float>() : nullptr;
  float* out = output->data_as<float>();
  const int batches = input->dims[0], ih = input->dims[1], iw = input->dims[2], ic = input->dims[3];
  const int oh = output->dims[1], ow = output->dims[2], oc = output->dims[3];
  float lower, upper;
  ActivationRange(p.activation, &lower, &upper);
  // Each output value is the bias plus the products of one filter with the input under it. Taps
  // that fall outside the input are skipped, which equals padding with zeros: with pad_top 1,
  // output row 0 and tap row 0 give y = -1.
  for (int n = 0; n < batches; ++n)
    for (int oy = 0; oy < oh; ++oy)
      for (int ox = 0; ox < ow; ++ox)
        for (int o = 0; o < oc; ++o) {
          float acc = b ? b[o] : 0.0f;
          for (int ky = 0; ky < p.filter_h; ++ky) {
            const int y = oy * p.stride_h - p.pad_top + ky * p.dilation_h;
            if (y < 0 || y >= ih) continue;
            for (int kx = 0; kx < p.filter_w; ++kx) {
              const int x = ox * p.stride_w - p.pad_left + kx * p.dilation_w;
              if (x < 0 || x >= iw) continue;
              // The cast makes the whole index size_t, so large tensors do not overflow int. y and
              // x are known not to be negative at this point.
              const float* src = in + ((static_cast<size_t>(n) * ih + y) * iw + x) * ic;
              const float* k = w + ((static_cast<size_t>(o) * p.filter_h + ky) * p.filter_w + kx) * ic;
              for (int c = 0; c < ic; ++c) acc += src[c] * k[c];
            }
          }
          // The clamp applies once to the finished sum; clamping partial sums would change the
          // result.
          out[((static_cast<size_t>(n) * oh + oy) * ow + ox) * oc + o] = Activate(acc, lower, upper);
        }
  return kOpOk;
}

OpStatus EvalDepthwise(Context* context, Node* node) {
  const BuiltinData& p = Data(node);
  const Tensor* input = GetInput(context, node, 0);
  const Tensor* filter = GetInput(context, node, 1);
  const Tensor* bias = GetInput(context, node, 2);
  Tensor* output = GetOutput(context, node, 0);
  const float* in = input->data_as<float>();
  const float* w = filter->data_as<float>();
  const float* b = bias ? bias->data_as<float>() : nullptr;
  float* out = output->data_as<float>();
  const int batches = input->dims[0], ih = input->dims[1], iw = input->dims[2], ic = input->dims[3];
  const int oh = output->dims[1], ow = output->dims[2], oc = output->dims[3];
  // Each input channel feeds m output channels of its own: with m = 3, channel 2 produces outputs
  // 6, 7 and 8. No sum runs across input channels, unlike in EvalConv.
  const int m = p.depth_multiplier;
  float lower, upper;
  ActivationRange(p.activation, &lower, &upper);
  for (int n = 0; n < batches; ++n)
    for (int oy = 0; oy < oh; ++oy)
      for (int ox = 0; ox < ow; ++ox)
        for (int c = 0; c < ic; ++c)
          for (int j = 0; j < m; ++j) {
            const int o = c * m + j;
            float acc = b ? b[o] : 0.0f;
            for (int ky = 0; ky < p.filter_h; ++ky) {
              const int y = oy * p.stride_h - p.pad_top + ky * p.dilation_h;
              if (y < 0 || y >= ih) continue;
              for (int kx = 0; kx < p.filter_w; ++kx) {
                const int x = ox * p.stride_w - p.pad_left + kx * p.dilation_w;
                if (x < 0 || x >= iw) continue;
                // The filter's last dimension is the output channel, so consecutive taps of one
                // output lie oc floats apart. In EvalConv the taps of one filter lie together
                // instead.
                acc += in[((static_cast<size_t>(n) * ih + y) * iw + x) * ic + c] *
                       w[(static_cast<size_t>(ky) * p.filter_w + kx) * oc + o];
              }
            }
            out[((static_cast<size_t>(n) * oh + oy) * ow + ox) * oc + o] = Activate(acc, lower, upper);
          }
  return kOpOk;
}

OpStatus PrepareMaxPool(Context* context, Node* node) {
  // The window size comes from the options here, not from a filter tensor, so it is checked along
  // with the strides. Pooling has no dilation, hence the 1 passed to ComputeAxis.
  BuiltinData& p = Data(node);
  ENSURE(context, NumInputs(node) == 1 && NumOutputs(node) == 1, "MAX_POOL_2D: one input and one output");
  Tensor* input = GetInput(context, node, 0);
  Tensor* output = GetOutput(context, node, 0);
  ENSURE(context, input && output && IsFloat(input) && IsFloat(output),
         "MAX_POOL_2D: only float32 tensors are supported");
  ENSURE(context, NumDimensions(input) == 4, "MAX_POOL_2D: input must have 4 dimensions");
  ENSURE(context, p.stride_w >= 1 && p.stride_h >= 1 && p.filter_w >= 1 && p.filter_h >= 1,
         "MAX_POOL_2D: strides and filter sizes must be positive");
  const AxisGeometry gy = ComputeAxis(p.padding, input->dims[1], p.filter_h, p.stride_h, 1);
  const AxisGeometry gx = ComputeAxis(p.padding, input->dims[2], p.filter_w, p.stride_w, 1);
  ENSURE(context, gy.out > 0 && gx.out > 0, "MAX_POOL_2D: the window does not fit the input");
  p.pad_top = gy.pad_before;
  p.pad_bottom = gy.pad_after;
  p.pad_left = gx.pad_before;
  p.pad_right = gx.pad_after;
  if (Resize(context, output, Shape{input->dims[0], gy.out, gx.out, input->dims[3]}) != kOpOk) return kOpError;
  // The kernel walks only the part of each window inside the input.
  const int window_h = std::min(p.filter_h, input->dims[1]), window_w = std::min(p.filter_w, input->dims[2]);
  return CheckSteps(context, "MAX_POOL_2D",
                    LoopSteps({input->dims[0], gy.out, gx.out, input->dims[3], window_h, window_w}));
}

OpStatus EvalMaxPool(Context* context, Node* node) {
  const BuiltinData& p = Data(node);
  const Tensor* input = GetInput(context, node, 0);
  Tensor* output = GetOutput(context, node, 0);
  const float* in = input->data_as<float>();
  float* out = output->data_as<float>();
  const int batches = input->dims[0], ih = input->dims[1], iw = input->dims[2], c = input->dims[3];
  const int oh = output->dims[1], ow = output->dims[2];
  float lower, upper;
  ActivationRange(p.activation, &lower, &upper);
  for (int n = 0; n < batches; ++n)
    for (int oy = 0; oy < oh; ++oy)
      for (int ox = 0; ox < ow; ++ox)
        for (int ch = 0; ch < c; ++ch) {
          // Minus infinity loses to every finite value, so windows of negative values alone give
          // the right maximum. The geometry from ComputeAxis leaves each window at least one input
          // pixel. A NaN is passed over, as it never compares greater than `best`.
          float best = -std::numeric_limits<float>::infinity();
          // The window's part inside the input: the options may ask for a
          // window far larger than the input, all of it padding.
          const int64_t y0 = static_cast<int64_t>(oy) * p.stride_h - p.pad_top;
          const int64_t x0 = static_cast<int64_t>(ox) * p.stride_w - p.pad_left;
          const int64_t y_end = std::min<int64_t>(y0 + p.filter_h, ih), x_end = std::min<int64_t>(x0 + p.filter_w, iw);
          for (int64_t y = std::max<int64_t>(y0, 0); y < y_end; ++y)
            for (int64_t x = std::max<int64_t>(x0, 0); x < x_end; ++x)
              best = std::max(best, in[((static_cast<size_t>(n) * ih + y) * iw + x) * c + ch]);
          out[((static_cast<size_t>(n) * oh + oy) * ow + ox) * c + ch] = Activate(best, lower, upper);
        }
  return kOpOk;
}

// ---- element-wise ---------------------------------------------------------

OpStatus PrepareBinary(Context* context, Node* node) {
  ENSURE(context, NumInputs(node) == 2 && NumOutputs(node) == 1, "ADD/MUL: two inputs and one output");
  Tensor* a = GetInput(context, node, 0);
  Tensor* b = GetInput(context, node, 1);
  Tensor* output = GetOutput(context, node, 0);
  ENSURE(context, a && b && output && IsFloat(a) && IsFloat(b) && IsFloat(output),
         "ADD/MUL: only float32 tensors are supported");
  ENSURE(context, NumDimensions(a) <= 4 && NumDimensions(b) <= 4, "ADD/MUL: at most 4 dimensions");
  const int rank = std::max(NumDimensions(a), NumDimensions(b));
  // Broadcasting aligns shapes at their last dimension: [4, 1, 3] and [5, 3] are compared as {1,
  // 4, 1, 3} and {1, 1, 5, 3} and give [4, 5, 3].
  const Dims4 da = Extend4(a->dims), db = Extend4(b->dims);
  Shape out;
  out.size = rank;
  for (int i = 4 - rank; i < 4; ++i) {
    const int x = da.d[i], y = db.d[i];
    ENSURE(context, x == y || x == 1 || y == 1, "ADD/MUL: shapes do not broadcast (%d and %d)", x, y);
    // Takes the other side whenever x is 1, which also covers a 0: sizes 1 and 0 give an empty
    // dimension. The index drops the leading ones, so the output keeps the larger of the two
    // ranks.
    out.data[i - (4 - rank)] = (x == 1) ? y : x;
  }
  if (Resize(context, output, out) != kOpOk) return kOpError;
  // Bounded by the output's size unless a dimension is 0.
  return CheckSteps(context, "ADD/MUL", ShapeSteps(out));
}

template <typename F>
OpStatus EvalBinary(Context* context, Node* node, F f) {
  const BuiltinData& p = Data(node);
  const Tensor* a = GetInput(context, node, 0);
  const Tensor* b = GetInput(context, node, 1);
  Tensor* output = GetOutput(context, node, 0);
  const Dims4 da = Extend4(a->dims), db = Extend4(b->dims), dout = Extend4(output->dims);
  // Strides of each input over the output's index, 0 along broadcast axes.
  size_t sa[4], sb[4];
  // ra and rb hold the number of elements in the dimensions already passed. For shape [5, 3] under
  // an output of [4, 5, 3] the strides are {0, 0, 3, 1}: the same 15 values are read again for
  // each of the 4 outer steps.
  size_t ra = 1, rb = 1;
  for (int i = 3; i >= 0; --i) {
    sa[i] = da.d[i] == 1 ? 0 : ra;
    sb[i] = db.d[i] == 1 ? 0 : rb;
    ra *= da.d[i];
    rb *= db.d[i];
  }
  float lower, upper;
  ActivationRange(p.activation, &lower, &upper);
  const float* x = a->data_as<float>();
  const float* y = b->data_as<float>();
  float* out = output->data_as<float>();
  // The loops run in the output's memory order, so its index simply counts up; only the inputs
  // need strides.
  size_t o = 0;
  for (int i0 = 0; i0 < dout.d[0]; ++i0)
    for (int i1 = 0; i1 < dout.d[1]; ++i1)
      for (int i2 = 0; i2 < dout.d[2]; ++i2)
        for (int i3 = 0; i3 < dout.d[3]; ++i3) {
          const size_t ia = i0 * sa[0] + i1 * sa[1] + i2 * sa[2] + i3 * sa[3];
          const size_t ib = i0 * sb[0] + i1 * sb[1] + i2 * sb[2] + i3 * sb[3];
          out[o++] = Activate(f(x[ia], y[ib]), lower, upper);
        }
  return kOpOk;
}

OpStatus EvalAdd(Context* context, Node* node) {
  return EvalBinary(context, node, [](float a, float b) { return a + b; });
}
OpStatus EvalMul(Context* context, Node* node) {
  return EvalBinary(context, node, [](float a, float b) { return a * b; });
}

OpStatus PrepareUnary(Context* context, Node* node) {
  // Used for RELU, HARD_SWISH and LOGISTIC, hence messages without an operator name. No step check
  // is needed: EvalUnary makes one flat pass over the elements, and an empty tensor gives no turns
  // at all.
  ENSURE(context, NumInputs(node) == 1 && NumOutputs(node) == 1, "one input and one output expected");
  Tensor* input = GetInput(context, node, 0);
  Tensor* output = GetOutput(context, node, 0);
  ENSURE(context, input && output && IsFloat(input) && IsFloat(output),
         "only float32 tensors are supported");
  return Resize(context, output, input->dims);
}

template <typename F>
OpStatus EvalUnary(Context* context, Node* node, F f) {
  const Tensor* input = GetInput(context, node, 0);
  Tensor* output = GetOutput(context, node, 0);
  const float* in = input->data_as<float>();
  float* out = output->data_as<float>();
  // The count comes from the input's bytes. The output has room for as many values because
  // PrepareUnary gave it the same shape and type.
  const size_t n = input->bytes / sizeof(float);
  for (size_t i = 0; i < n; ++i) out[i] = f(in[i]);
  return kOpOk;
}

OpStatus EvalRelu(Context* context, Node* node) {
  return EvalUnary(context, node, [](float v) { return std::max(v, 0.0f); });
}
OpStatus EvalHardSwish(Context* context, Node* node) {
  // Zero up to -3, v itself from 3 on, and a curve between: v = 1 gives 1 * 4 / 6 = 0.667.
  return EvalUnary(context, node,
                   [](float v) { return v * std::min(std::max(v + 3.0f, 0.0f), 6.0f) / 6.0f; });
}
OpStatus EvalLogistic(Context* context, Node* node) {
  // Large negative inputs need no special case: for v = -100 the exponential overflows to infinity
  // and the quotient is 0.
  return EvalUnary(context, node, [](float v) { return 1.0f / (1.0f + std::exp(-v)); });
}

OpStatus PrepareDequantize(Context* context, Node* node) {
  ENSURE(context, NumInputs(node) == 1 && NumOutputs(node) == 1, "DEQUANTIZE: one input and one output");
  Tensor* input = GetInput(context, node, 0);
  Tensor* output = GetOutput(context, node, 0);
  ENSURE(context, input && output && input->type == kTypeFloat16 && IsFloat(output),
         "DEQUANTIZE: only float16 to float32 is supported");
  // Input and output have the same number of elements but not of bytes, as each value grows from 2
  // bytes to 4. EvalDequantize therefore counts by the input's element size.
  return Resize(context, output, input->dims);
}

OpStatus EvalDequantize(Context* context, Node* node) {
  const Tensor* input = GetInput(context, node, 0);
  Tensor* output = GetOutput(context, node, 0);
  const uint16_t* in = input->data_as<uint16_t>();
  float* out = output->data_as<float>();
  const size_t n = input->bytes / sizeof(uint16_t);
  for (size_t i = 0; i < n; ++i) out[i] = HalfToFloat(in[i]);
  return kOpOk;
}

// ---- shape and data movement ---------------------------------------------

// A constant int32 parameter tensor, or nullptr.
const int32_t* ConstInts(const Tensor* t, int64_t* count) {
  // The value must be constant because prepare derives the output's shape or the reduced axes from
  // it, and the kernels rely on the same values later. `count` is written only on success, so
  // callers look at the pointer first.
  if (!t || t->type != kTypeInt32 || !t->constant || !t->data) return nullptr;
  *count = static_cast<int64_t>(t->bytes / sizeof(int32_t));
  return t->data_as<int32_t>();
}

OpStatus PreparePad(Context* context, Node* node) {
  ENSURE(context, NumInputs(node) == 2 && NumOutputs(node) == 1, "PAD: two inputs and one output");
  Tensor* input = GetInput(context, node, 0);
  Tensor* paddings = GetInput(context, node, 1);
  Tensor* output = GetOutput(context, node, 0);
  ENSURE(context, input && output && IsFloat(input) && IsFloat(output), "PAD: only float32 data is supported");
  ENSURE(context, NumDimensions(input) <= 4, "PAD: at most 4 dimensions");
  int64_t count = 0;
  const int32_t* pads = ConstInts(paddings, &count);
  ENSURE(context, pads, "PAD: the paddings must be a constant int32 tensor");
  const int rank = NumDimensions(input);
  // The shape check makes the reads below valid: there is one pair, before and after, for each
  // input dimension.
  ENSURE(context, NumDimensions(paddings) == 2 && paddings->dims[0] == rank && paddings->dims[1] == 2,
         "PAD: paddings must be [%d, 2]", rank);
  Shape out = input->dims;
  for (int i = 0; i < rank; ++i) {
    ENSURE(context, pads[2 * i] >= 0 && pads[2 * i + 1] >= 0 && pads[2 * i] <= (1 << 20) &&
                        pads[2 * i + 1] <= (1 << 20),
           "PAD: padding %d is out of range", i);
    // Added in 64 bits because an input dimension near 2^31 could overflow int. A dimension of 5
    // with the pair (1, 2) becomes 8.
    const int64_t padded = static_cast<int64_t>(input->dims[i]) + pads[2 * i] + pads[2 * i + 1];
    ENSURE(context, padded <= INT32_MAX, "PAD: dimension %d of %lld is too large", i, static_cast<long long>(padded));
    out.data[i] = static_cast<int>(padded);
  }
  if (Resize(context, output, out) != kOpOk) return kOpError;
  // Clearing the output is bounded by its size; the walk over the input's
  // indices is not when a dimension is 0.
  return CheckSteps(context, "PAD", ShapeSteps(input->dims));
}

OpStatus EvalPad(Context* context, Node* node) {
  const Tensor* input = GetInput(context, node, 0);
  const Tensor* paddings = GetInput(context, node, 1);
  Tensor* output = GetOutput(context, node, 0);
  const int rank = NumDimensions(input);
  int before[4] = {0, 0, 0, 0};
  const int32_t* pads = paddings->data_as<int32_t>();
  // Right-aligned like Extend4, so that before[k] belongs to the same axis as din.d[k]. The
  // amounts after the data are not needed here; they are already part of the output's dimensions.
  for (int i = 0; i < rank; ++i) before[4 - rank + i] = pads[2 * i];
  const Dims4 din = Extend4(input->dims), dout = Extend4(output->dims);
  const float* in = input->data_as<float>();
  float* out = output->data_as<float>();
  // The whole output is cleared first and the input then copied over it, so whatever the loops do
  // not reach is the zero padding.
  std::fill(out, out + output->bytes / sizeof(float), 0.0f);
  size_t i = 0;
  for (int a = 0; a < din.d[0]; ++a)
    for (int b = 0; b < din.d[1]; ++b)
      for (int c = 0; c < din.d[2]; ++c)
        for (int d = 0; d < din.d[3]; ++d) {
          // Shifts each input index by its leading padding and flattens it in the output's shape.
          // With an output of [1, 8, 8, 3] and one row and column in front, the first input value
          // lands at (1 * 8 + 1) * 3 = 27.
          const size_t o = ((static_cast<size_t>(a + before[0]) * dout.d[1] + b + before[1]) * dout.d[2] +
                            c + before[2]) * dout.d[3] + d + before[3];
          out[o] = in[i++];
        }
  return kOpOk;
}

OpStatus PrepareReshape(Context* context, Node* node) {
  BuiltinData& p = Data(node);
  ENSURE(context, (NumInputs(node) == 1 || NumInputs(node) == 2) && NumOutputs(node) == 1,
         "RESHAPE: one or two inputs and one output");
  Tensor* input = GetInput(context, node, 0);
  Tensor* shape_tensor = GetInput(context, node, 1);
  Tensor* output = GetOutput(context, node, 0);
  ENSURE(context, input && output && input->type == output->type, "RESHAPE: input and output types differ");
  Shape target;
  int64_t count = 0;
  // A constant shape tensor wins over the shape in the options. A shape tensor that is present but
  // not constant is an error and does not fall back to the options.
  if (const int32_t* dims = ConstInts(shape_tensor, &count)) {
    // Must come before the loop, which appends to an array of fixed size.
    ENSURE(context, count <= kMaxDims, "RESHAPE: %lld dimensions", static_cast<long long>(count));
    for (int64_t i = 0; i < count; ++i) target.data[target.size++] = dims[i];
  } else {
    ENSURE(context, !shape_tensor, "RESHAPE: the new shape must be constant");
    ENSURE(context, p.has_new_shape, "RESHAPE: no new shape given");
    target = p.new_shape;
  }
  int unknown = -1;
  int64_t known = 1;
  for (int i = 0; i < target.size; ++i) {
    if (target.data[i] == -1) {
      ENSURE(context, unknown < 0, "RESHAPE: more than one dimension is -1");
      unknown = i;
    } else {
      ENSURE(context, target.data[i] >= 0, "RESHAPE: negative dimension %d", target.data[i]);
      known *= target.data[i];
      // Checked after each factor: a product of two values below 2^31 fits in 64 bits, so `known`
      // cannot overflow before it is tested.
      ENSURE(context, known <= INT32_MAX, "RESHAPE: shape too large");
    }
  }
  const int64_t elements = input->dims.elements();
  if (unknown >= 0) {
    // One dimension of -1 takes what the others leave: 12 elements into [3, -1] give [3, 4]. known
    // > 0 guards the modulo, so -1 next to a dimension of 0 is refused.
    ENSURE(context, known > 0 && elements % known == 0, "RESHAPE: %lld elements do not fit",
           static_cast<long long>(elements));
    target.data[unknown] = static_cast<int>(elements / known);
    known = elements;
  }
  ENSURE(context, known == elements, "RESHAPE: %lld elements into %lld", static_cast<long long>(elements),
         static_cast<long long>(known));
  return Resize(context, output, target);
}

OpStatus EvalReshape(Context* context, Node* node) {
  const Tensor* input = GetInput(context, node, 0);
  Tensor* output = GetOutput(context, node, 0);
  // An empty tensor may have no storage at all.
  if (input->bytes > 0 && output->data != input->data) std::memcpy(output->data, input->data, input->bytes);
  return kOpOk;
}

OpStatus PrepareConcatenation(Context* context, Node* node) {
  BuiltinData& p = Data(node);
  ENSURE(context, NumInputs(node) >= 1 && NumOutputs(node) == 1, "CONCATENATION: inputs and one output");
  Tensor* first = GetInput(context, node, 0);
  Tensor* output = GetOutput(context, node, 0);
  ENSURE(context, first && output && IsFloat(first) && IsFloat(output),
         "CONCATENATION: only float32 tensors are supported");
  const int rank = NumDimensions(first);
  // A negative axis counts from the end: -1 with 4 dimensions is 3. The resolved value is written
  // back, so EvalConcatenation can use p.axis as it stands.
  int axis = p.axis < 0 ? p.axis + rank : p.axis;
  ENSURE(context, axis >= 0 && axis < rank, "CONCATENATION: axis %d for %d dimensions", p.axis, rank);
  p.axis = axis;
  Shape out = first->dims;
  int64_t total = 0;
  for (int i = 0; i < NumInputs(node); ++i) {
    const Tensor* t = GetInput(context, node, i);
    ENSURE(context, t && IsFloat(t) && NumDimensions(t) == rank, "CONCATENATION: input %d does not match", i);
    for (int d = 0; d < rank; ++d)
      if (d != axis)
        ENSURE(context, t->dims[d] == first->dims[d], "CONCATENATION: input %d differs in dimension %d", i, d);
    // Sizes add up along the joined axis only; the loop above has made sure that the other
    // dimensions equal the first input's. The sum is in 64 bits and tested before it is narrowed.
    total += t->dims[axis];
  }
  ENSURE(context, total <= INT32_MAX, "CONCATENATION: too large");
  out.data[axis] = static_cast<int>(total);
  ENSURE(context, p.activation == Activation::kNone, "CONCATENATION: fused activations are not supported");
  return Resize(context, output, out);
}

OpStatus EvalConcatenation(Context* context, Node* node) {
  const BuiltinData& p = Data(node);
  Tensor* output = GetOutput(context, node, 0);
  // The output is treated as `outer` rows, one for each index in front of the axis. Joining [2, 3]
  // and [2, 2] along axis 1 gives 2 rows of 5 values, with the second input at offset 3 of each.
  size_t outer = 1;
  for (int d = 0; d < p.axis; ++d) outer *= output->dims[d];
  // The maximum of 1 avoids a division by zero when a leading dimension is 0. There are no bytes
  // then, so every row length is 0 and nothing is copied.
  const size_t out_row = output->bytes / sizeof(float) / std::max<size_t>(outer, 1);
  float* out = output->data_as<float>();
  size_t offset = 0;
  for (int i = 0; i < NumInputs(node); ++i) {
    const Tensor* t = GetInput(context, node, i);
    const size_t row = t->bytes / sizeof(float) / std::max<size_t>(outer, 1);
    const float* in = t->data_as<float>();
    if (row == 0) continue;  // an empty input may have no storage at all
    for (size_t o = 0; o < outer; ++o) std::memcpy(out + o * out_row + offset, in + o * row, row * sizeof(float));
    offset += row;
  }
  return kOpOk;
}

OpStatus PrepareMean(Context* context, Node* node) {
  BuiltinData& p = Data(node);
  ENSURE(context, NumInputs(node) == 2 && NumOutputs(node) == 1, "MEAN: two inputs and one output");
  Tensor* input = GetInput(context, node, 0);
  Tensor* axes = GetInput(context, node, 1);
  Tensor* output = GetOutput(context, node, 0);
  ENSURE(context, input && output && IsFloat(input) && IsFloat(output), "MEAN: only float32 data is supported");
  ENSURE(context, NumDimensions(input) <= 4, "MEAN: at most 4 dimensions");
  int64_t count = 0;
  const int32_t* list = ConstInts(axes, &count);
  ENSURE(context, list, "MEAN: the axes must be a constant int32 tensor");
  const int rank = NumDimensions(input);
  // Flags, not a list, so an axis named twice, say as 3 and as -1, is reduced once.
  bool reduced[kMaxDims] = {};
  for (int64_t i = 0; i < count; ++i) {
    const int a = list[i] < 0 ? list[i] + rank : list[i];
    ENSURE(context, a >= 0 && a < rank, "MEAN: axis %d for %d dimensions", list[i], rank);
    reduced[a] = true;
  }
  Shape out;
  for (int d = 0; d < rank; ++d) {
    if (!reduced[d]) out.data[out.size++] = input->dims[d];
    else if (p.keep_dims) out.data[out.size++] = 1;
  }
  // Cleared first, because the loop only adds bits and prepare may run again on the same node.
  // Bits refer to the four right-aligned axes: axes 1 and 2 of [1, 7, 7, 960] set bits 1 and 2,
  // which is 6.
  p.reduce_mask = 0;
  for (int d = 0; d < rank; ++d)
    if (reduced[d]) p.reduce_mask |= 1 << (4 - rank + d);
  if (Resize(context, output, out) != kOpOk) return kOpError;
  // Every output position, then the values it sums, as the kernel loops.
  int64_t outer[4], inner[4];
  const Dims4 d = Extend4(input->dims);
  for (int i = 0; i < 4; ++i) {
    const bool reduce = p.reduce_mask & (1 << i);
    outer[i] = reduce ? 1 : d.d[i];
    inner[i] = reduce ? d.d[i] : 1;
  }
  // Eight extents for eight nested loops, in the order EvalMean runs them. Each axis has its real
  // size in one half and 1 in the other.
  return CheckSteps(context, "MEAN",
                    LoopSteps({outer[0], outer[1], outer[2], outer[3], inner[0], inner[1], inner[2], inner[3]}));
}

OpStatus EvalMean(Context* context, Node* node) {
  const BuiltinData& p = Data(node);
  const Tensor* input = GetInput(context, node, 0);
  Tensor* output = GetOutput(context, node, 0);
  // The output's own dimensions are not read: with or without keep_dims it holds the same number
  // of values in the same order, so a running index fills it.
  const Dims4 din = Extend4(input->dims);
  // Per axis: how many output positions, and how many input values each sums.
  int outer[4], inner[4];
  size_t stride[4];
  size_t count = 1;
  // In size_t: an input without elements may still have dimensions whose
  // product passes 2^31.
  size_t s = 1;
  // Strides of the input, built from the last axis forward. [1, 7, 7, 960] reduced over axes 1 and
  // 2 has strides {47040, 6720, 960, 1}, and each of its 960 outputs averages count = 49 values.
  for (int i = 3; i >= 0; s *= static_cast<size_t>(din.d[i]), --i) {
    const bool reduced = p.reduce_mask & (1 << i);
    outer[i] = reduced ? 1 : din.d[i];
    inner[i] = reduced ? din.d[i] : 1;
    stride[i] = s;
    if (reduced) count *= din.d[i];
  }
  const float* in = input->data_as<float>();
  float* out = output->data_as<float>();
  // Sums in double: a mean over thousands of values loses digits in float.
  size_t o = 0;
  for (int a = 0; a < outer[0]; ++a)
    for (int b = 0; b < outer[1]; ++b)
      for (int c = 0; c < outer[2]; ++c)
        for (int d = 0; d < outer[3]; ++d) {
          double sum = 0;
          // On any axis either the outer or the inner loop has a single turn at index 0, so a sum
          // such as a + ra is just the index of whichever loop really runs.
          for (int ra = 0; ra < inner[0]; ++ra)
            for (int rb = 0; rb < inner[1]; ++rb)
              for (int rc = 0; rc < inner[2]; ++rc)
                for (int rd = 0; rd < inner[3]; ++rd)
                  sum += in[(a + ra) * stride[0] + (b + rb) * stride[1] + (c + rc) * stride[2] + (d + rd) * stride[3]];
          // Reducing over an empty axis leaves nothing to average; the result is then 0 and not a
          // NaN from 0 / 0.
          out[o++] = count > 0 ? static_cast<float>(sum / static_cast<double>(count)) : 0.0f;
        }
  return kOpOk;
}

OpStatus PrepareResizeBilinear(Context* context, Node* node) {
  const BuiltinData& p = Data(node);
  ENSURE(context, NumInputs(node) == 2 && NumOutputs(node) == 1, "RESIZE_BILINEAR: two inputs and one output");
  Tensor* input = GetInput(context, node, 0);
  Tensor* size = GetInput(context, node, 1);
  Tensor* output = GetOutput(context, node, 0);
  ENSURE(context, input && output && IsFloat(input) && IsFloat(output),
         "RESIZE_BILINEAR: only float32 data is supported");
  ENSURE(context, NumDimensions(input) == 4, "RESIZE_BILINEAR: input must have 4 dimensions");
  ENSURE(context, !(p.align_corners && p.half_pixel_centers),
         "RESIZE_BILINEAR: align_corners and half_pixel_centers exclude each other");
  int64_t count = 0;
  const int32_t* hw = ConstInts(size, &count);
  ENSURE(context, hw && count == 2, "RESIZE_BILINEAR: the size must be a constant of two int32");
  // The requested size is height first, then width, and both must be positive because ResizeTap
  // divides by them.
  ENSURE(context, hw[0] > 0 && hw[1] > 0, "RESIZE_BILINEAR: size %d x %d", hw[0], hw[1]);
  // Every output pixel reads its neighbours in the input: an input without
  // rows or columns has none to read.
  ENSURE(context, input->dims[1] > 0 && input->dims[2] > 0, "RESIZE_BILINEAR: input of %d x %d pixels",
         input->dims[1], input->dims[2]);
  // One without channels has nothing to write, yet the kernel would still
  // walk every output pixel of a size as large as the model asks.
  ENSURE(context, input->dims[3] > 0, "RESIZE_BILINEAR: input without channels");
  // No step check is needed: of all the dimensions only the batch can still be 0, and its loop is
  // the outermost, so the walk never exceeds the output's size.
  return Resize(context, output, Shape{input->dims[0], hw[0], hw[1], input->dims[3]});
}

OpStatus EvalResizeBilinear(Context* context, Node* node) {
  const BuiltinData& p = Data(node);
  const Tensor* input = GetInput(context, node, 0);
  Tensor* output = GetOutput(context, node, 0);
  const int batches = input->dims[0], ih = input->dims[1], iw = input->dims[2], c = input->dims[3];
  const int oh = output->dims[1], ow = output->dims[2];
  const float* in = input->data_as<float>();
  float* out = output->data_as<float>();
  for (int n = 0; n < batches; ++n)
    for (int y = 0; y < oh; ++y) {
      // The vertical position is the same for a whole row, so it is worked out once outside the x
      // loop.
      const BilinearTap ty = ResizeTap(y, ih, oh, p.align_corners, p.half_pixel_centers);
      const int y0 = ty.first, y1 = ty.second;
      const float dy = ty.frac;
      for (int x = 0; x < ow; ++x) {
        const BilinearTap tx = ResizeTap(x, iw, ow, p.align_corners, p.half_pixel_centers);
        const int x0 = tx.first, x1 = tx.second;
        const float dx = tx.frac;
        const float* r0 = in + (static_cast<size_t>(n) * ih + y0) * iw * c;
        const float* r1 = in + (static_cast<size_t>(n) * ih + y1) * iw * c;
        float* dst = out + ((static_cast<size_t>(n) * oh + y) * ow + x) * c;
        for (int ch = 0; ch < c; ++ch) {
          // The four neighbours are weighted by their closeness, and the weights add up to 1. dy =
          // 0.5 and dx = 0.25 give 0.375 to each of the two left pixels and 0.125 to each of the
          // two right ones.
          dst[ch] = r0[x0 * c + ch] * (1 - dy) * (1 - dx) + r1[x0 * c + ch] * dy * (1 - dx) +
                    r0[x1 * c + ch] * (1 - dy) * dx + r1[x1 * c + ch] * dy * dx;
        }
      }
    }
  return kOpOk;
}

// prepare and invoke have the same signature, so the compiler does not notice if they are passed
// in the wrong order.
Registration Make(int32_t code, OpStatus (*prepare)(Context*, Node*), OpStatus (*invoke)(Context*, Node*)) {
  Registration r;
  r.prepare = prepare;
  r.invoke = invoke;
  r.builtin_code = code;
  r.version = 1;
  return r;
}

}  // namespace

// scratch is written only for a code without a name, and the result then points into it, so it
// lives no longer than the caller's array. The longest text is 17 characters plus an 11-character
// number and the terminator, which fits in 40.
const char* BuiltinName(int32_t code, char (&scratch)[40]) {
  switch (code) {
    case kBuiltinAdd: return "ADD";
    case kBuiltinConcatenation: return "CONCATENATION";
    case kBuiltinConv2d: return "CONV_2D";
    case kBuiltinDepthwiseConv2d: return "DEPTHWISE_CONV_2D";
    case kBuiltinDequantize: return "DEQUANTIZE";
    case kBuiltinLogistic: return "LOGISTIC";
    case kBuiltinMaxPool2d: return "MAX_POOL_2D";
    case kBuiltinMul: return "MUL";
    case kBuiltinRelu: return "RELU";
    case kBuiltinReshape: return "RESHAPE";
    case kBuiltinResizeBilinear: return "RESIZE_BILINEAR";
    case kBuiltinCustom: return "CUSTOM";
    case kBuiltinPad: return "PAD";
    case kBuiltinMean: return "MEAN";
    case kBuiltinHardSwish: return "HARD_SWISH";
    default: std::snprintf(scratch, sizeof scratch, "builtin operator %d", code); return scratch;
  }
}

// Adds up the turns of every nesting level, not just the innermost: {2, 3, 4} gives 2 + 6 + 24 =
// 32. A later 0 therefore does not hide the loops around it: {1000, 0, 5} still counts 1000.
// Negative extents count as 0, and a result too large for 64 bits stays at the maximum.
int64_t LoopSteps(std::initializer_list<int64_t> extents) {
  constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
  int64_t turns = 1, steps = 0;
  for (const int64_t extent : extents) {
    const int64_t n = std::max<int64_t>(extent, 0);
    // Tests by division before multiplying, since signed overflow would be undefined. The test for
    // 0 keeps the division valid.
    if (n != 0 && turns > kMost / n) return kMost;
    turns *= n;
    if (steps > kMost - turns) return kMost;
    steps += turns;
  }
  return steps;
}

OpStatus CheckSteps(Context* context, const char* op, int64_t steps, int64_t more) {
  // Adds `more` without overflow, stopping at the 64-bit maximum, which also keeps a saturated
  // LoopSteps result saturated. `more` must not be negative, or the subtraction itself would
  // overflow.
  steps = steps > std::numeric_limits<int64_t>::max() - more ? std::numeric_limits<int64_t>::max() : steps + more;
  ENSURE(context, steps <= kMostOperatorSteps, "%s: %lld steps a run, more than the %lld one operator may take", op,
         static_cast<long long>(steps), static_cast<long long>(kMostOperatorSteps));
  // Both within 2^62: no overflow.
  context->steps = std::min(context->steps + steps, int64_t{1} << 62);
  return kOpOk;
}

// Infinite bounds turn Activate into a pass-through, so kernels need no separate path for no
// activation. A value outside the enum's names leaves the switch and is treated as no activation
// too.
void ActivationRange(Activation activation, float* lower, float* upper) {
  const float inf = std::numeric_limits<float>::infinity();
  switch (activation) {
    case Activation::kNone: *lower = -inf; *upper = inf; return;
    case Activation::kRelu: *lower = 0.0f; *upper = inf; return;
    case Activation::kReluN1To1: *lower = -1.0f; *upper = 1.0f; return;
    case Activation::kRelu6: *lower = 0.0f; *upper = 6.0f; return;
  }
  *lower = -inf;
  *upper = inf;
}

// Works out one axis, height or width, of a sliding window. Arguments that are not positive return
// the geometry as constructed, and the prepare functions test `out` before they use it.
AxisGeometry ComputeAxis(Padding padding, int in, int filter, int stride, int dilation) {
  AxisGeometry g;
  if (in <= 0 || filter <= 0 || stride <= 0 || dilation <= 0) return g;
  // Dilation spreads the taps: 3 taps at dilation 2 cover 5 pixels.
  const int64_t effective = static_cast<int64_t>(filter - 1) * dilation + 1;
  if (padding == Padding::kSame) {
    // kSame gives the input size divided by the stride, rounded up, and pads to make it fit. Input
    // 8, filter 3, stride 2: 4 positions need 3 * 2 + 3 = 9 pixels, one more than there are. An
    // odd remainder goes behind, so this one is padded 0 before and 1 after.
    g.out = static_cast<int>((static_cast<int64_t>(in) + stride - 1) / stride);
    const int64_t total = std::max<int64_t>((static_cast<int64_t>(g.out) - 1) * stride + effective - in, 0);
    g.pad_before = static_cast<int>(total / 2);
    g.pad_after = static_cast<int>(total - total / 2);
  } else {
    // Without padding, only positions where the whole filter lies inside count: input 8, filter 3,
    // stride 2 give (8 - 3) / 2 + 1 = 3. The comparison comes first, as a negative difference
    // would not divide to the right count.
    g.out = in >= effective ? static_cast<int>((in - effective) / stride + 1) : 0;
  }
  return g;
}

BilinearTap ResizeTap(int at, int in, int out, bool align_corners, bool half_pixel_centers) {
  // With align_corners the first and last pixels of both sizes coincide: 3 to 5 pixels gives a
  // scale of 2 / 4, so output 4 reads input 2. The test for out > 1 avoids a division by zero; a
  // single output pixel uses the plain ratio.
  const float scale = align_corners && out > 1 ? static_cast<float>(in - 1) / static_cast<float>(out - 1)
                                               : static_cast<float>(in) / static_cast<float>(out);
  // Half-pixel centres can place a sample outside the input: from 2 to 4 pixels, output 0 falls at
  // 0.5 * 0.5 - 0.5 = -0.25.
  const float f = half_pixel_centers ? (static_cast<float>(at) + 0.5f) * scale - 0.5f : static_cast<float>(at) * scale;
  // Held inside the input at both ends: with wide tensors the scale's
  // rounding can put the last sample a hair past the last pixel.
  BilinearTap t;
  t.first = std::clamp(static_cast<int>(std::floor(f)), 0, in - 1);
  t.second = std::clamp(static_cast<int>(std::ceil(f)), 0, in - 1);
  // Taken from the clamped pixel, so it can be negative or point past the edge, such as -0.25
  // above. `first` and `second` are then the same pixel and their weights, 1.25 and -0.25, still
  // add up to its value.
  t.frac = f - static_cast<float>(t.first);
  return t;
}

// Moves the sign, exponent and mantissa of a half into their places in a float. Every half has an
// exact float equivalent, so nothing is rounded.
float HalfToFloat(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  const uint32_t exponent = (h >> 10) & 0x1f;
  uint32_t mantissa = h & 0x3ffu;
  uint32_t bits;
  if (exponent == 0) {
    if (mantissa == 0) {
      bits = sign;
    } else {
      // Subnormal: normalise into single precision's range.
      int e = -1;
      // Shifts until the leading 1 reaches bit 10 and lowers the exponent to match. The smallest
      // value, 0x0001, takes 10 shifts and leaves e = 9, so the exponent field is 103, which is
      // 2^-24.
      do {
        ++e;
        mantissa <<= 1;
      } while ((mantissa & 0x400u) == 0);
      bits = sign | static_cast<uint32_t>(127 - 15 - e) << 23 | (mantissa & 0x3ffu) << 13;
    }
  } else if (exponent == 0x1f) {
    // Infinity has mantissa 0 and stays infinity; with any other mantissa the value is a NaN, and
    // keeping the bits keeps it one.
    bits = sign | 0x7f800000u | mantissa << 13;
  } else {
    // The exponent's bias changes from 15 to 127, and the mantissa grows from 10 to 23 bits, hence
    // the shift by 13. 0x3c00 has exponent 15, which becomes 127: the value 1.0.
    bits = sign | (exponent + 127 - 15) << 23 | mantissa << 13;
  }
  float f;
  // Copies the bit pattern; reading the integer through a float pointer would break the aliasing
  // rules.
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// The entries are function-local statics, built once at the first call and never changed, so the
// returned pointers stay valid while the program runs and callers must not free them. A new
// operator needs both an entry here and a case below.
const Registration* FindBuiltin(int32_t code) {
  static const Registration kAdd = Make(kBuiltinAdd, PrepareBinary, EvalAdd);
  static const Registration kMul = Make(kBuiltinMul, PrepareBinary, EvalMul);
  static const Registration kConv = Make(kBuiltinConv2d, PrepareConv, EvalConv);
  static const Registration kDepthwise = Make(kBuiltinDepthwiseConv2d, PrepareDepthwise, EvalDepthwise);
  static const Registration kMaxPool = Make(kBuiltinMaxPool2d, PrepareMaxPool, EvalMaxPool);
  static const Registration kRelu = Make(kBuiltinRelu, PrepareUnary, EvalRelu);
  static const Registration kHardSwish = Make(kBuiltinHardSwish, PrepareUnary, EvalHardSwish);
  static const Registration kLogistic = Make(kBuiltinLogistic, PrepareUnary, EvalLogistic);
  static const Registration kDequantize = Make(kBuiltinDequantize, PrepareDequantize, EvalDequantize);
  static const Registration kPad = Make(kBuiltinPad, PreparePad, EvalPad);
  static const Registration kReshape = Make(kBuiltinReshape, PrepareReshape, EvalReshape);
  static const Registration kConcat = Make(kBuiltinConcatenation, PrepareConcatenation, EvalConcatenation);
  static const Registration kMean = Make(kBuiltinMean, PrepareMean, EvalMean);
  static const Registration kResize = Make(kBuiltinResizeBilinear, PrepareResizeBilinear, EvalResizeBilinear);
  switch (code) {
    case kBuiltinAdd: return &kAdd;
    case kBuiltinMul: return &kMul;
    case kBuiltinConv2d: return &kConv;
    case kBuiltinDepthwiseConv2d: return &kDepthwise;
    case kBuiltinMaxPool2d: return &kMaxPool;
    case kBuiltinRelu: return &kRelu;
    case kBuiltinHardSwish: return &kHardSwish;
    case kBuiltinLogistic: return &kLogistic;
    case kBuiltinDequantize: return &kDequantize;
    case kBuiltinPad: return &kPad;
    case kBuiltinReshape: return &kReshape;
    case kBuiltinConcatenation: return &kConcat;
    case kBuiltinMean: return &kMean;
    case kBuiltinResizeBilinear: return &kResize;
    // Custom operators end up here as well: kBuiltinCustom has a name in BuiltinName but no kernel
    // in this table. Callers must be ready for null.
    default: return nullptr;
  }
}

}  // namespace ai::runtime
