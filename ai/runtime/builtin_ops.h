// The builtin operations of the runtime: their option records, their prepare
// step (checks and output shapes) and their reference kernels, plain loops
// that define what each operation computes. The fast path (xnn_ops.h) must
// agree with them.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "ai/runtime/types.h"

namespace ai::runtime {

// Operator codes of the model format that this runtime knows by name.
enum BuiltinCode : int32_t {
  kBuiltinAdd = 0,
  kBuiltinConcatenation = 2,
  kBuiltinConv2d = 3,
  kBuiltinDepthwiseConv2d = 4,
  kBuiltinDequantize = 6,
  kBuiltinLogistic = 14,
  kBuiltinMaxPool2d = 17,
  kBuiltinMul = 18,
  kBuiltinRelu = 19,
  kBuiltinReshape = 22,
  kBuiltinResizeBilinear = 23,
  kBuiltinCustom = 32,
  kBuiltinPad = 34,
  kBuiltinMean = 40,
  kBuiltinHardSwish = 117,
};

// "CONV_2D" for the codes above, "builtin operator <code>" otherwise.
const char* BuiltinName(int32_t code, char (&scratch)[40]);

enum class Padding : uint8_t { kSame, kValid };
enum class Activation : uint8_t { kNone, kRelu, kReluN1To1, kRelu6 };

// The options of one builtin node, as read from the file, and what prepare
// derives from them.
struct BuiltinData {
  Padding padding = Padding::kSame;
  int stride_w = 1;
  int stride_h = 1;
  int dilation_w = 1;
  int dilation_h = 1;
  int depth_multiplier = 1;
  int filter_w = 1;
  int filter_h = 1;
  Activation activation = Activation::kNone;
  int axis = 0;
  bool align_corners = false;
  bool half_pixel_centers = false;
  bool keep_dims = false;
  bool has_new_shape = false;
  Shape new_shape;

  // Set by prepare: the padding before and after each spatial axis.
  int pad_top = 0;
  int pad_bottom = 0;
  int pad_left = 0;
  int pad_right = 0;
  // Set by MEAN's prepare: bit i marks axis i of the shape extended to four.
  int reduce_mask = 0;
};

// The most steps (a multiply-add, a comparison, a value copied, a turn of a
// loop with nothing inside) one operator may take in a run; about a quarter
// of a second on the reference kernels. The tensors' memory bounds the
// output, but a window or a filter multiplies it, and so do the outer loops
// over a shape with a dimension of 0 (no elements, no memory): a model of a
// few KiB can ask for hours. So the prepare of every operator with such work
// refuses one that asks for more. The models here take at most about ten
// million (a convolution of the segmentation model).
inline constexpr int64_t kMostOperatorSteps = int64_t{1} << 28;

// The turns of nested loops of these extents, outermost first: the first
// extent, plus the first two's product, and so on (an inner loop that does
// nothing still turns the ones around it). Held at INT64_MAX.
int64_t LoopSteps(std::initializer_list<int64_t> extents);

// kOpOk when `steps` and `more` (both not negative) are together within
// kMostOperatorSteps, counted then into the context's steps; otherwise
// reports, for the prepare to fail,
// "<op>: <steps> steps a run, more than the <bound> one operator may take".
OpStatus CheckSteps(Context* context, const char* op, int64_t steps, int64_t more = 0);

// (lower, upper) limits of an activation.
void ActivationRange(Activation activation, float* lower, float* upper);

// The registration of a builtin code, or nullptr when the runtime has no kernel for it.
const Registration* FindBuiltin(int32_t code);

// Output size and padding before of one spatial axis under the format's rules:
// SAME gives ceil(in / stride) with the odd pixel of padding after, VALID gives
// only whole windows.
struct AxisGeometry {
  int out = 0;
  int pad_before = 0;
  int pad_after = 0;
};
AxisGeometry ComputeAxis(Padding padding, int in, int filter, int stride, int dilation);

// Where output position `at` of a bilinear resize samples one axis of `in`
// positions resized to `out`: between input positions `first` and `second`
// (both inside the input), `frac` of the way to the second.
struct BilinearTap {
  int first = 0;
  int second = 0;
  float frac = 0;
};
BilinearTap ResizeTap(int at, int in, int out, bool align_corners, bool half_pixel_centers);

// Half-precision bits to single precision (subnormals, infinities and NaN kept).
float HalfToFloat(uint16_t h);

}  // namespace ai::runtime
