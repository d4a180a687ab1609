/*
 * Checks the transposed convolution from two sides. Whole models are built in memory and run with
 * the fast path off and on, and the results are compared with a plain reference computation. The
 * callbacks are also called directly on hand-made tensors, which allows wrong counts, ranks, types
 * and options to be tried one by one. The direct calls gather their messages in one static list
 * that is cleared before each call, so a message has to be read before the next call.
 */
#include "ai/runtime/transpose_conv_bias.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "ai/runtime/tensorflow.h"
#include "ai/runtime/testing/model_builder.h"
#include "ai/runtime/testing/run_model.h"

namespace {

using ai::runtime::Context;
using ai::runtime::kOpError;
using ai::runtime::kOpOk;
using ai::runtime::kTypeFloat32;
using ai::runtime::kTypeInt32;
using ai::runtime::Node;
using ai::runtime::OpStatus;
using ai::runtime::Shape;
using ai::runtime::Tensor;
using ai::runtime::TensorType;
using ai::runtime::testing::MaxDiff;
using ai::runtime::testing::ModelBuilder;
using ai::runtime::testing::Random;
using ai::runtime::testing::RunModel;

// The order is that of the option record: padding kind, stride width, stride height. Width comes
// before height, unlike in the tensor shapes.
std::vector<uint8_t> OptionBytes(int32_t kind, int32_t sw, int32_t sh) {
  std::vector<uint8_t> bytes(12);
  const int32_t v[3] = {kind, sw, sh};
  std::memcpy(bytes.data(), v, 12);
  return bytes;
}

// The operation written out as a scatter: each input pixel adds its
// contribution where it lands.
std::vector<float> Naive(const std::vector<float>& in, int ih, int iw, int ic, const std::vector<float>& w, int oc,
                         int fh, int fw, const std::vector<float>& bias, int sh, int sw, int top, int left, int oh,
                         int ow) {
  // Holds one batch only, as rows, columns and channels.
  std::vector<float> out(static_cast<size_t>(oh) * ow * oc);
  for (int p = 0; p < oh * ow; ++p)
    for (int o = 0; o < oc; ++o) out[p * oc + o] = bias[o];
  for (int y = 0; y < ih; ++y)
    for (int x = 0; x < iw; ++x)
      for (int c = 0; c < ic; ++c)
        for (int ky = 0; ky < fh; ++ky)
          for (int kx = 0; kx < fw; ++kx) {
            // The same landing rule as in the kernel: with stride 2 and offset 0, input row 3 and
            // filter row 1 reach output row 7.
            const int oy = y * sh - top + ky, ox = x * sw - left + kx;
            if (oy < 0 || oy >= oh || ox < 0 || ox >= ow) continue;
            for (int o = 0; o < oc; ++o)
              out[(oy * ow + ox) * oc + o] += in[(y * iw + x) * ic + c] * w[((o * fh + ky) * fw + kx) * ic + c];
          }
  return out;
}

// One filter setup with the output size and offset worked out by hand, so that the kernel's own
// padding formula is not used to check itself.
struct ShapeCase {
  const char* name;
  // Kind 1 pads and kind 2 does not; the filter is square.
  int kind, filter;
  int out;  // height and width
  // Serves as the left offset too, since input, filter and strides are the same in both
  // directions.
  int top;  // offset the loop uses
  int ic = 8, oc = 16;
};

// The input is 4 x 4 and both strides are 2. A filter of 3 gives 2 * 3 + 3 = 9 rows unpadded and 8
// with the padding of 1.
TEST(TransposeConvBias, OutputShapesAndValuesOnBothPaths) {
  const ShapeCase cases[] = {
      {"2x2 filter, stride 2, same: one input pixel per output pixel", 1, 2, 8, 0},
      {"3x3 filter, same: padding 1 in total, offsets 0", 1, 3, 8, 0},
      {"3x3 filter, no padding", 2, 3, 9, 0},
      {"2x2 filter, stride 2, 24 channels into one (the segmentation's last)", 1, 2, 8, 0, 24, 1},
  };
  const int ih = 4, iw = 4;
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int ic = c.ic, oc = c.oc;
    // Fixed seeds make a failure repeatable, and different ones keep input, weights and bias from
    // starting with the same numbers.
    const auto in = Random(ih * iw * ic, 21);
    const auto w = Random(static_cast<size_t>(oc) * c.filter * c.filter * ic, 22);
    const auto bias = Random(oc, 23);
    ModelBuilder b;
    const int input = b.AddTensor({1, ih, iw, ic});
    // Output channels come first and input channels last, the order both the kernel and Naive
    // index by.
    const int weights = b.AddFloats({oc, c.filter, c.filter, ic}, w);
    const int bias_t = b.AddFloats({oc}, bias);
    // Declared as 1 x 1 x 1 x 1, so the shape expected below can't come from the file; it has to
    // be set during allocation.
    const int output = b.AddTensor({1, 1, 1, 1});
    b.AddOp(32, {input, weights, bias_t}, {output}, nullptr, "Convolution2DTransposeBias", OptionBytes(c.kind, 2, 2));
    b.SetInputs({input});
    b.SetOutputs({output});
    const auto file = b.Finish();
    const auto want = Naive(in, ih, iw, ic, w, oc, c.filter, c.filter, bias, 2, 2, c.top, c.top, c.out, c.out);
    TF::CustomResolver resolver;
    for (bool fast : {false, true}) {
      SCOPED_TRACE(fast ? "fast path" : "the operation's own kernel");
      const auto run = RunModel(file, {in}, fast, &resolver);
      // Fatal, because the lines below index the first output and its shape, which a failed run
      // may not have.
      ASSERT_TRUE(run.allocated && run.invoked) << run.errors;
      EXPECT_EQ(run.shapes[0], (Shape{1, c.out, c.out, oc}));
      // An absolute tolerance for rounding. A length mismatch gives infinity and a NaN stays NaN,
      // so both fail this comparison as well.
      EXPECT_LE(MaxDiff(run.outputs[0], want).max, 1e-5f);
      // Shows which path did the work; without it, a fast run that fell back to the kernel would
      // pass unnoticed.
      EXPECT_EQ(run.fast_nodes, fast ? 1u : 0u);
    }
    // With filter and stride both 2 and no offset, the footprints of neighbouring input pixels
    // don't overlap, so each output pixel depends on a single input pixel and can be checked with
    // a simple sum.
    if (c.filter == 2) {
      // Each output pixel is exactly bias + the sum over input channels.
      const auto run = RunModel(file, {in}, false, &resolver);
      // Output row 7 comes from input row 3 and filter row 1, row 3 from input row 1 and filter
      // row 1; the quotient and remainder by 2 give these.
      for (int y : {0, 3, 7})
        for (int x : {0, 4, 7})
          for (int o : {0, oc - 1}) {
            float sum = bias[o];
            for (int ch = 0; ch < ic; ++ch)
              sum += in[((y / 2) * iw + x / 2) * ic + ch] * w[((o * 2 + y % 2) * 2 + x % 2) * ic + ch];
            // The tighter comparison, within 4 units in the last place, is possible because the
            // sum adds bias and channels in the kernel's own order.
            EXPECT_FLOAT_EQ(run.outputs[0][(y * 8 + x) * oc + o], sum) << y << "," << x << "," << o;
          }
    }
  }
}

// Calls the callbacks directly over hand-made tensors, so that every check,
// even those no model file can reach, is exercised.
class Direct {
 public:
  // Starts from a node that prepare accepts: tensors 0 to 2 are input, weights and bias, and 3 is
  // the output. Each test then spoils just what it wants refused.
  Direct() {
    tensors_.resize(4);
    Set(0, {1, 4, 4, 8});
    Set(1, {16, 2, 2, 8});
    Set(2, {16});
    Set(3, {1, 1, 1, 1});
    inputs_ = {0, 1, 2};
    outputs_ = {3};
    options_ = OptionBytes(1, 2, 2);
    // The context takes plain function pointers, so both callbacks are static members.
    context_.ReportError = &Direct::Report;
    context_.ResizeTensor = &Direct::ResizeTensor;
  }
  // Sets only dimensions and type. No tensor gets data, so a direct invoke is suited only to cases
  // that are refused before the compute loops.
  void Set(int i, Shape dims, TensorType type = kTypeFloat32) {
    tensors_[i].dims = dims;
    tensors_[i].type = type;
  }
  std::vector<int>& inputs() { return inputs_; }
  std::vector<int>& outputs() { return outputs_; }
  std::vector<uint8_t>& options() { return options_; }
  Tensor& tensor(int i) { return tensors_[i]; }

  // Takes all pointers and sizes afresh, since a test may have resized or replaced the vectors
  // since the last call.
  OpStatus Call(bool prepare) {
    messages().clear();
    context_.tensors = tensors_.data();
    context_.tensors_size = tensors_.size();
    node_.inputs = {inputs_.data(), static_cast<int>(inputs_.size())};
    node_.outputs = {outputs_.data(), static_cast<int>(outputs_.size())};
    node_.custom_initial_data = options_.data();
    node_.custom_initial_data_size = options_.size();
    const auto* r = TF::register_transpose_conv_bias();
    return prepare ? r->prepare(&context_, &node_) : r->invoke(&context_, &node_);
  }
  // Shared by all Direct objects, because Report is static and is not told which object it serves.
  static std::vector<std::string>& messages() {
    static std::vector<std::string> m;
    return m;
  }

 private:
  static void Report(Context*, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    messages().emplace_back(line);
  }
  // Records the new shape without reserving memory, which is enough for prepare.
  static OpStatus ResizeTensor(Context*, Tensor* t, const Shape& s) {
    t->dims = s;
    return kOpOk;
  }
  std::vector<Tensor> tensors_;
  std::vector<int> inputs_, outputs_;
  std::vector<uint8_t> options_;
  Node node_;
  Context context_;
};

// The code, name and version are expected at their empty defaults, so this record alone doesn't
// say which operation it belongs to.
TEST(TransposeConvBias, RegistrationHoldsOnlyPrepareAndInvoke) {
  const auto* r = TF::register_transpose_conv_bias();
  EXPECT_EQ(r, TF::register_transpose_conv_bias());
  EXPECT_EQ(r->init, nullptr);
  EXPECT_EQ(r->free, nullptr);
  EXPECT_NE(r->prepare, nullptr);
  EXPECT_NE(r->invoke, nullptr);
  EXPECT_EQ(r->builtin_code, 0);
  EXPECT_EQ(r->custom_name, nullptr);
  EXPECT_EQ(r->version, 0);
}

// Several cases carry two faults at once and expect the text of the earlier check, which pins down
// the order as well as the wording.
TEST(TransposeConvBias, PrepareChecksInOrderWithTheirTexts) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    void (*change)(Direct&);
    const char* text;  // after "<file>:<line> "
  };
  // An index of -1 stands for an absent tensor. In the type cases the numbers printed are the enum
  // values, 2 for int32 and 1 for float32.
  const Case cases[] = {
      {"two inputs", [](Direct& d) { d.inputs().pop_back(); }, "::tflite::NumInputs(node) != 3 (2 != 3)"},
      {"two outputs, and two inputs too: the first check wins",
       [](Direct& d) { d.inputs().pop_back(), d.outputs().push_back(3); }, "::tflite::NumInputs(node) != 3 (2 != 3)"},
      {"two outputs", [](Direct& d) { d.outputs().push_back(3); }, "::tflite::NumOutputs(node) != 1 (2 != 1)"},
      {"no weights", [](Direct& d) { d.inputs()[1] = -1; }, "weights != nullptr was not true."},
      {"no weights, nor bias", [](Direct& d) { d.inputs()[1] = -1, d.inputs()[2] = -1; }, "weights != nullptr was not true."},
      {"no bias, nor input", [](Direct& d) { d.inputs()[2] = -1, d.inputs()[0] = -1; }, "bias != nullptr was not true."},
      {"no input, nor output", [](Direct& d) { d.inputs()[0] = -1, d.outputs()[0] = -1; }, "input != nullptr was not true."},
      {"no input", [](Direct& d) { d.inputs()[0] = -1; }, "input != nullptr was not true."},
      {"no output", [](Direct& d) { d.outputs()[0] = -1; }, "output != nullptr was not true."},
      {"3-D input", [](Direct& d) { d.Set(0, {4, 4, 8}); }, "::tflite::NumDimensions(input) != 4 (3 != 4)"},
      {"3-D input and weights", [](Direct& d) { d.Set(0, {4, 4, 8}), d.Set(1, {16, 2, 8}); },
       "::tflite::NumDimensions(input) != 4 (3 != 4)"},
      {"5-D weights", [](Direct& d) { d.Set(1, {1, 16, 2, 2, 8}); }, "::tflite::NumDimensions(weights) != 4 (5 != 4)"},
      {"2-D bias", [](Direct& d) { d.Set(2, {1, 16}); }, "::tflite::NumDimensions(bias) != 1 (2 != 1)"},
      {"16 weights for 8 biases", [](Direct& d) { d.Set(2, {8}); },
       "::tflite::SizeOfDimension(weights, 0) != ::tflite::SizeOfDimension(bias, 0) (16 != 8)"},
      {"int32 input", [](Direct& d) { d.Set(0, {1, 4, 4, 8}, kTypeInt32); }, "data_type == kTfLiteFloat32 was not true."},
      {"int32 output", [](Direct& d) { d.Set(3, {1, 1, 1, 1}, kTypeInt32); }, "output->type != data_type (2 != 1)"},
      {"int32 output and weights", [](Direct& d) { d.Set(3, {1, 1, 1, 1}, kTypeInt32), d.Set(1, {16, 2, 2, 8}, kTypeInt32); },
       "output->type != data_type (2 != 1)"},
      {"int32 weights", [](Direct& d) { d.Set(1, {16, 2, 2, 8}, kTypeInt32); }, "weights->type != data_type (2 != 1)"},
      {"int32 bias", [](Direct& d) { d.Set(2, {16}, kTypeInt32); }, "bias->type != data_type (2 != 1)"},
      {"4 input channels for weights of 8", [](Direct& d) { d.Set(0, {1, 4, 4, 4}); },
       "::tflite::SizeOfDimension(input, 3) != ::tflite::SizeOfDimension(weights, 3) (4 != 8)"},
      {"8 option bytes", [](Direct& d) { d.options().resize(8); }, "option bytes: 8, 12 required"},
      {"stride width 0", [](Direct& d) { d.options() = OptionBytes(1, 0, 2); }, "strides must be positive (0, 2)"},
      {"stride height -2", [](Direct& d) { d.options() = OptionBytes(1, 2, -2); }, "strides must be positive (2, -2)"},
      {"an input without rows", [](Direct& d) { d.Set(0, {1, 0, 4, 8}); }, "input of 0 x 4 with a filter of 2 x 2"},
      {"a filter without columns", [](Direct& d) { d.Set(1, {16, 2, 0, 8}); }, "input of 4 x 4 with a filter of 2 x 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Direct d;
    c.change(d);
    EXPECT_EQ(d.Call(true), kOpError);
    // Exactly one message: prepare must stop at the first failed check. Fatal, because the next
    // line reads that message.
    ASSERT_EQ(Direct::messages().size(), 1u);
    const std::string& m = Direct::messages()[0];
    // regex_match covers the whole message, so a directory in front of the file name would fail
    // here.
    EXPECT_TRUE(std::regex_match(m, std::regex("transpose_conv_bias\\.cpp:[0-9]+ .*"))) << m;
    // The file and line prefix holds no space, so the first space ends it. Line numbers are left
    // out of the comparison and may move freely.
    EXPECT_EQ(m.substr(m.find(' ') + 1), c.text);
  }
  Direct ok;
  EXPECT_EQ(ok.Call(true), kOpOk);
  // The untouched setup passes, and the output grows from 1 x 1 x 1 x 1 to 2 * 3 + 2 - 0 = 8 rows
  // and columns with 16 channels, one per filter.
  EXPECT_EQ(ok.tensor(3).dims, (Shape{1, 8, 8, 16}));
}

TEST(TransposeConvBias, InvokeRefusesWhatItCannotCompute) {
  Direct d;
  // Prepare has to succeed first, so that the type changed afterwards is the only thing left for
  // invoke to refuse.
  ASSERT_EQ(d.Call(true), kOpOk);
  d.Set(0, {1, 4, 4, 8}, ai::runtime::kTypeUInt8);
  EXPECT_EQ(d.Call(false), kOpError);
  ASSERT_EQ(Direct::messages().size(), 1u);
  EXPECT_EQ(Direct::messages()[0], "Type 3, not currently supported.");

  Direct no_bias;
  no_bias.inputs()[2] = -1;
  // Invoke is called without prepare here, which shows that it checks for missing tensors itself.
  EXPECT_EQ(no_bias.Call(false), kOpError);
  ASSERT_EQ(Direct::messages().size(), 1u);
  EXPECT_NE(Direct::messages()[0].find(" bias != nullptr was not true."), std::string::npos);

  Direct short_options;
  // One byte short of the twelve required, the largest size that is still refused.
  short_options.options().resize(11);
  EXPECT_EQ(short_options.Call(false), kOpError);
}

// The same refusal seen through the whole runtime: 8 biases for 16 filters, in an otherwise sound
// model, must stop AllocateTensors.
TEST(TransposeConvBias, AFailedPrepareFailsAllocation) {
  ModelBuilder b;
  const int input = b.AddTensor({1, 4, 4, 8});
  const int weights = b.AddFloats({16, 2, 2, 8}, Random(16 * 2 * 2 * 8, 1));
  const int bias = b.AddFloats({8}, Random(8, 2));
  const int output = b.AddTensor({1, 8, 8, 16});
  b.AddOp(32, {input, weights, bias}, {output}, nullptr, "Convolution2DTransposeBias", OptionBytes(1, 2, 2));
  b.SetInputs({input});
  b.SetOutputs({output});
  TF::CustomResolver resolver;
  // No inputs are needed, since allocation fails before any would be copied. The fast path is on,
  // so the check has to hold there too.
  const auto run = RunModel(b.Finish(), {}, true, &resolver);
  EXPECT_FALSE(run.allocated);
  EXPECT_NE(run.errors.find("(16 != 8)"), std::string::npos) << run.errors;
  // The operation's own message and the runtime's, which names the node, must both reach the
  // reporter.
  EXPECT_NE(run.errors.find("Node 0 (Convolution2DTransposeBias) failed to prepare."), std::string::npos) << run.errors;
}

}  // namespace
