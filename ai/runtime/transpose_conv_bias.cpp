/*
 * Computes a transposed 2-D convolution with a bias on float32 tensors, as the prepare and invoke
 * callbacks of a custom operation. Prepare checks the node, works out the output size, resizes the
 * output and has the amount of work checked. Invoke fills the output with the bias and then adds
 * each input value, times the filter, at the place where it lands. The two share no stored state
 * apart from the output's shape: both read the option bytes again and derive the padding through
 * the same helper, so size and offsets agree. A failed check reports a message through the context
 * and returns kOpError.
 */
#include "ai/runtime/transpose_conv_bias.h"

#include "ai/runtime/builtin_ops.h"

#include <algorithm>
#include <cstring>

namespace TF {
namespace {

using ai::runtime::Context;
using ai::runtime::GetInput;
using ai::runtime::GetOutput;
using ai::runtime::kOpError;
using ai::runtime::kOpOk;
using ai::runtime::kTypeFloat32;
using ai::runtime::Node;
using ai::runtime::NumDimensions;
using ai::runtime::NumInputs;
using ai::runtime::NumOutputs;
using ai::runtime::OpStatus;
using ai::runtime::Shape;
using ai::runtime::SizeOfDimension;
using ai::runtime::Tensor;

// The check texts name the expressions as the operation's authors wrote them,
// so that a failure reads the same whichever runtime reports it.
#define TCB_ENSURE(context, condition, text)                                                   \
  do {                                                                                         \
    if (!(condition)) {                                                                        \
      (context)->ReportError((context), "%s:%d %s was not true.", __FILE_NAME__, __LINE__, text); \
      return kOpError;                                                                         \
    }                                                                                          \
  } while (0)

// Each operand is evaluated once and held as an int, so enum values such as tensor types can be
// compared and printed too. The macro returns from the enclosing function, which therefore has to
// return OpStatus.
#define TCB_ENSURE_EQ(context, a, b, a_text, b_text)                                             \
  do {                                                                                           \
    const int a_value = (a);                                                                     \
    const int b_value = (b);                                                                     \
    if (a_value != b_value) {                                                                    \
      (context)->ReportError((context), "%s:%d %s != %s (%d != %d)", __FILE_NAME__, __LINE__, a_text, \
                             b_text, a_value, b_value);                                          \
      return kOpError;                                                                           \
    }                                                                                            \
  } while (0)

// Padding kind, stride width, stride height: three raw signed 32-bit integers.
struct Options {
  // Only the value 1 leads to padding; with any other value TotalPadding returns zeros.
  int32_t padding = 0;
  int32_t stride_w = 0;
  int32_t stride_h = 0;
};

// The options are read only when the node carries all twelve bytes and both
// strides can divide; anything else is refused rather than read past the bytes
// or divided by.
OpStatus ReadOptions(Context* context, const Node* node, Options* options) {
  // More than twelve bytes are accepted and the rest ignored.
  if (!node->custom_initial_data || node->custom_initial_data_size < 3 * sizeof(int32_t)) {
    context->ReportError(context, "%s:%d option bytes: %zu, 12 required", __FILE_NAME__, __LINE__,
                         node->custom_initial_data_size);
    return kOpError;
  }
  int32_t raw[3];
  // memcpy, because the option bytes need not be aligned for int32_t. They are taken in host byte
  // order.
  std::memcpy(raw, node->custom_initial_data, sizeof raw);
  options->padding = raw[0];
  options->stride_w = raw[1];
  options->stride_h = raw[2];
  // Has to be settled here, since TotalPadding takes remainders by both strides.
  if (options->stride_w <= 0 || options->stride_h <= 0) {
    context->ReportError(context, "%s:%d strides must be positive (%d, %d)", __FILE_NAME__, __LINE__,
                         options->stride_w, options->stride_h);
    return kOpError;
  }
  return kOpOk;
}

// Totals for both sides together; invoke takes half of each for the top and left offsets.
struct Padding {
  int height = 0;
  int width = 0;
};

// Needs positive strides and an input of at least 1 x 1, which prepare makes sure of before
// calling.
Padding TotalPadding(const Options& o, const Tensor* input, const Tensor* weights) {
  Padding p;
  if (o.padding == 1) {
    const int ih = SizeOfDimension(input, 1), iw = SizeOfDimension(input, 2);
    const int fh = SizeOfDimension(weights, 1), fw = SizeOfDimension(weights, 2);
    // The rows to cut from the full output. With 4 input rows and stride 2, a filter of 3 gives 3
    // - 3 % 2 - 1 = 1 and a filter of 2 gives 0. With 5 rows a filter of 3 gives 2, so the output
    // has 2 * 4 + 3 - 2 = 9 rows. The max matters when the stride is larger than the filter:
    // filter 1, stride 3 and 3 rows would give -2.
    p.height = std::max(0, fh - (ih - 1) % o.stride_h - 1);
    p.width = std::max(0, fw - (iw - 1) % o.stride_w - 1);
  }
  return p;
}

// The order of the checks is part of the behaviour: the first one that fails supplies the only
// message, and the tests compare its text. Counts come before the tensors are fetched, and ranks
// before single dimensions are read.
OpStatus transpose_conv_bias_prepare(Context* context, Node* node) {
  TCB_ENSURE_EQ(context, NumInputs(node), 3, "::tflite::NumInputs(node)", "3");
  TCB_ENSURE_EQ(context, NumOutputs(node), 1, "::tflite::NumOutputs(node)", "1");
  const Tensor* weights = GetInput(context, node, 1);
  TCB_ENSURE(context, weights != nullptr, "weights != nullptr");
  const Tensor* bias = GetInput(context, node, 2);
  TCB_ENSURE(context, bias != nullptr, "bias != nullptr");
  const Tensor* input = GetInput(context, node, 0);
  TCB_ENSURE(context, input != nullptr, "input != nullptr");
  Tensor* output = GetOutput(context, node, 0);
  TCB_ENSURE(context, output != nullptr, "output != nullptr");
  TCB_ENSURE_EQ(context, NumDimensions(input), 4, "::tflite::NumDimensions(input)", "4");
  TCB_ENSURE_EQ(context, NumDimensions(weights), 4, "::tflite::NumDimensions(weights)", "4");
  TCB_ENSURE_EQ(context, NumDimensions(bias), 1, "::tflite::NumDimensions(bias)", "1");
  // Dimension 0 of the weights is the output channel, and each output channel has one bias.
  TCB_ENSURE_EQ(context, SizeOfDimension(weights, 0), SizeOfDimension(bias, 0),
                "::tflite::SizeOfDimension(weights, 0)", "::tflite::SizeOfDimension(bias, 0)");
  const auto data_type = input->type;
  // Only the input is compared with float32 itself; the three checks after it tie the other
  // tensors to the input's type.
  TCB_ENSURE(context, data_type == kTypeFloat32, "data_type == kTfLiteFloat32");
  TCB_ENSURE_EQ(context, output->type, data_type, "output->type", "data_type");
  TCB_ENSURE_EQ(context, weights->type, data_type, "weights->type", "data_type");
  TCB_ENSURE_EQ(context, bias->type, data_type, "bias->type", "data_type");
  TCB_ENSURE_EQ(context, SizeOfDimension(input, 3), SizeOfDimension(weights, 3),
                "::tflite::SizeOfDimension(input, 3)", "::tflite::SizeOfDimension(weights, 3)");
  Options options;
  // ReadOptions has already reported the reason, so nothing is added here.
  if (ReadOptions(context, node, &options) != kOpOk) return kOpError;
  // Output size and padding are worked out from these; none of them may be 0.
  if (SizeOfDimension(input, 1) <= 0 || SizeOfDimension(input, 2) <= 0 || SizeOfDimension(weights, 1) <= 0 ||
      SizeOfDimension(weights, 2) <= 0) {
    context->ReportError(context, "%s:%d input of %d x %d with a filter of %d x %d", __FILE_NAME__, __LINE__,
                         SizeOfDimension(input, 1), SizeOfDimension(input, 2), SizeOfDimension(weights, 1),
                         SizeOfDimension(weights, 2));
    return kOpError;
  }
  const Padding pad = TotalPadding(options, input, weights);
  // Held in 64 bits so that the products below can't overflow: a stride of 2^30 over 5 rows
  // already gives 2^32.
  const int64_t ih = SizeOfDimension(input, 1), iw = SizeOfDimension(input, 2);
  // The last input row starts at stride * (rows - 1) and the filter reaches on from there. With 4
  // rows and stride 2, a filter of 3 gives 6 + 3 = 9 rows without padding and 8 with a padding of
  // 1.
  const int64_t out_h = options.stride_h * (ih - 1) + SizeOfDimension(weights, 1) - pad.height;
  const int64_t out_w = options.stride_w * (iw - 1) + SizeOfDimension(weights, 2) - pad.width;
  // The upper limit protects the narrowing to int in the shape below.
  if (out_h <= 0 || out_w <= 0 || out_h > INT32_MAX || out_w > INT32_MAX) {
    context->ReportError(context, "%s:%d output of %lld x %lld", __FILE_NAME__, __LINE__,
                         static_cast<long long>(out_h), static_cast<long long>(out_w));
    return kOpError;
  }
  const Shape shape{SizeOfDimension(input, 0), static_cast<int>(out_h), static_cast<int>(out_w),
                    SizeOfDimension(weights, 0)};
  // Invoke takes its output loop limits from this shape, so the resize must have succeeded before
  // it runs.
  if (context->ResizeTensor(context, output, shape) != kOpOk) return kOpError;
  // The output is filled with the bias, then every input value meets every
  // weight of its channel.
  const int64_t fill = ai::runtime::LoopSteps({shape[0], out_h, out_w, shape[3]});
  // For a 1 x 4 x 4 x 8 input and 16 filters of 2 x 2, this is 8192 steps, against 1024 for
  // filling an 8 x 8 x 16 output.
  const int64_t spread =
      ai::runtime::LoopSteps({shape[0], ih, iw, SizeOfDimension(input, 3), SizeOfDimension(weights, 1),
                              SizeOfDimension(weights, 2), SizeOfDimension(weights, 0)});
  return ai::runtime::CheckSteps(context, "Convolution2DTransposeBias", fill, spread);
}

// Fetches and checks the tensors and options again, because prepare leaves nothing behind but the
// output's shape.
OpStatus transpose_conv_bias_eval(Context* context, Node* node) {
  const Tensor* weights = GetInput(context, node, 1);
  TCB_ENSURE(context, weights != nullptr, "weights != nullptr");
  const Tensor* bias = GetInput(context, node, 2);
  TCB_ENSURE(context, bias != nullptr, "bias != nullptr");
  const Tensor* input = GetInput(context, node, 0);
  TCB_ENSURE(context, input != nullptr, "input != nullptr");
  Tensor* output = GetOutput(context, node, 0);
  TCB_ENSURE(context, output != nullptr, "output != nullptr");
  Options options;
  if (ReadOptions(context, node, &options) != kOpOk) return kOpError;
  const Padding pad = TotalPadding(options, input, weights);
  // An odd total leaves the smaller half at the top and left: a total of 1 gives offset 0, and the
  // surplus row falls off the bottom.
  const int top = pad.height / 2;
  const int left = pad.width / 2;
  if (input->type != kTypeFloat32) {
    context->ReportError(context, "Type %d, not currently supported.", static_cast<int>(input->type));
    return kOpError;
  }
  // The loops cover only what both tensors have, while the offsets below use each tensor's own
  // depth so that the steps through memory stay right.
  const int batches = std::min(SizeOfDimension(output, 0), SizeOfDimension(input, 0));
  const int in_channels = std::min(SizeOfDimension(weights, 3), SizeOfDimension(input, 3));
  const int out_channels = std::min(SizeOfDimension(output, 3), SizeOfDimension(weights, 0));
  const int out_h = SizeOfDimension(output, 1), out_w = SizeOfDimension(output, 2);
  const int in_h = SizeOfDimension(input, 1), in_w = SizeOfDimension(input, 2), in_depth = SizeOfDimension(input, 3);
  const int fh = SizeOfDimension(weights, 1), fw = SizeOfDimension(weights, 2), w_depth = SizeOfDimension(weights, 3);
  const int out_depth = SizeOfDimension(output, 3);
  const float* in = input->data_as<const float>();
  const float* w = weights->data_as<const float>();
  const float* b = bias->data_as<const float>();
  float* out = output->data_as<float>();
  for (int n = 0; n < batches; ++n) {
    for (int y = 0; y < out_h; ++y)
      for (int x = 0; x < out_w; ++x) {
        // Layout is batch, row, column, channel. The cast on the first factor makes the whole
        // offset size_t, so large tensors don't overflow int.
        float* px = out + ((static_cast<size_t>(n) * out_h + y) * out_w + x) * out_depth;
        // The bias is assigned, not added, which also clears the results of an earlier run; the
        // loops below only accumulate.
        for (int c = 0; c < out_channels; ++c) px[c] = b[c];
      }
    for (int in_y = 0; in_y < in_h; ++in_y)
      for (int in_x = 0; in_x < in_w; ++in_x)
        for (int in_c = 0; in_c < in_channels; ++in_c) {
          const float value = in[((static_cast<size_t>(n) * in_h + in_y) * in_w + in_x) * in_depth + in_c];
          for (int filter_y = 0; filter_y < fh; ++filter_y)
            for (int filter_x = 0; filter_x < fw; ++filter_x) {
              // Where this filter cell lands. Neighbouring input pixels may reach the same output
              // pixel when the filter is larger than the stride, hence the addition below.
              const int out_y = in_y * options.stride_h - top + filter_y;
              const int out_x = in_x * options.stride_w - left + filter_x;
              // Drops what the padding cuts away: with stride 2, a filter of 3, offset 0 and 8
              // output rows, input row 3 with filter row 2 lands on row 8.
              if (out_y < 0 || out_y >= out_h || out_x < 0 || out_x >= out_w) continue;
              float* px = out + ((static_cast<size_t>(n) * out_h + out_y) * out_w + out_x) * out_depth;
              // Weights are laid out as output channel, filter row, filter column, input channel,
              // so each step of out_c moves on by a whole filter.
              for (int out_c = 0; out_c < out_channels; ++out_c)
                px[out_c] += value * w[((static_cast<size_t>(out_c) * fh + filter_y) * fw + filter_x) * w_depth + in_c];
            }
        }
  }
  return kOpOk;
}

}  // namespace

// The record is a function-local static, built on the first call; later calls return the same
// pointer, and the caller must not free it.
ai::runtime::Registration* register_transpose_conv_bias() {
  static ai::runtime::Registration registration = [] {
    ai::runtime::Registration r;
    r.prepare = transpose_conv_bias_prepare;
    r.invoke = transpose_conv_bias_eval;
    return r;
  }();
  return &registration;
}

}  // namespace TF
