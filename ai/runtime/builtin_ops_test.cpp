// Every builtin operation on tiny models, on the reference kernels and on the
// fast path, against loops written out here from the operations' definitions.
#include "ai/runtime/builtin_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ai/runtime/testing/model_builder.h"
#include "ai/runtime/testing/run_model.h"

namespace ai::runtime {
namespace {

using testing::MaxDiff;
using testing::ModelBuilder;
using testing::Random;
using testing::RunModel;
namespace mf = tessik::modelfile;

// Default bound on the largest absolute difference from the expected output. Tests that only copy,
// pad or pick values pass 0.0f instead, so a single changed bit of value fails them, and tests
// that sum many products pass up to 1e-4f.
constexpr float kTolerance = 2e-5f;

// Runs the model on both paths; each must match `want` and have run
// `fast_nodes` of its nodes on the fast path.
void ExpectBothPaths(const std::vector<uint8_t>& file, const std::vector<std::vector<float>>& inputs,
                     const std::vector<float>& want, const Shape& shape, size_t fast_nodes,
                     float tolerance = kTolerance) {
  // The reference kernels go first, so if both traces report a failure the model or the expected
  // values are the likelier cause, while a failure under the fast path alone points at that path.
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast path" : "reference kernels");
    const auto run = RunModel(file, inputs, fast);
    // A failed ASSERT returns from this helper only, which skips the fast path for this model
    // while the caller's loop goes on to its next case. It also keeps the lines below from
    // indexing outputs of a run that produced none.
    ASSERT_TRUE(run.allocated && run.invoked) << run.errors;
    ASSERT_EQ(run.outputs.size(), 1u);
    EXPECT_EQ(run.shapes[0], shape);
    const auto d = MaxDiff(run.outputs[0], want);
    // The output and the expected values may differ in length, so the position of the largest
    // difference can lie past the end of either one; the size checks keep the failure message
    // itself from reading out of bounds.
    EXPECT_LE(d.max, tolerance) << "at " << d.at << ": " << (d.at < run.outputs[0].size() ? run.outputs[0][d.at] : 0)
                                << " != " << (d.at < want.size() ? want[d.at] : 0);
    // Matching values alone would not show that the fast path took the nodes, since the reference
    // kernels give the same answer. The count pins that down, and with the fast path off it must
    // be zero.
    EXPECT_EQ(run.fast_nodes, fast ? fast_nodes : 0u);
  }
}

// Padding before one axis under SAME: half the total, the odd pixel after.
int SamePadBefore(int in, int k, int stride) {
  // Rounds the division up, so a partly covered last step still gives an output pixel: 9 pixels at
  // stride 2 give (9 + 1) / 2 = 5.
  const int out = (in + stride - 1) / stride;
  // For in = 10, k = 5, stride = 2 the output is 5, the windows span 4 * 2 + 5 = 13 pixels, 3 more
  // than there are, and 3 / 2 leaves 1 before and 2 after. The max with 0 covers strides longer
  // than the window, where the span can fall short of the input.
  return std::max((out - 1) * stride + k - in, 0) / 2;
}

// Checks the size and padding arithmetic on its own, so that a wrong window position shows here as
// plain integers and not only as wrong pixels in the convolution and pooling tests.
TEST(ComputeAxis, SamePutsTheOddPixelAfterAndValidKeepsWholeWindows) {
  struct Case {
    Padding padding;
    int in, filter, stride;
    int out, before, after;
  };
  // SAME with 64, 3, 2 gives 32 outputs spanning 31 * 2 + 3 = 65 pixels, so the one missing pixel
  // goes after. VALID with 128, 5, 2 gives (128 - 5) / 2 + 1 = 62 and drops the pixel left over.
  // The last row has a window wider than its input, which must give 0 outputs and not a negative
  // count.
  const Case cases[] = {
      {Padding::kSame, 128, 5, 2, 64, 1, 2},  {Padding::kSame, 10, 5, 2, 5, 1, 2},
      {Padding::kSame, 64, 3, 2, 32, 0, 1},   {Padding::kSame, 64, 3, 1, 64, 1, 1},
      {Padding::kSame, 144, 3, 2, 72, 0, 1},  {Padding::kSame, 18, 5, 2, 9, 1, 2},
      {Padding::kSame, 7, 1, 1, 7, 0, 0},     {Padding::kValid, 128, 5, 2, 62, 0, 0},
      {Padding::kValid, 9, 3, 2, 4, 0, 0},    {Padding::kValid, 2, 3, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const AxisGeometry g = ComputeAxis(c.padding, c.in, c.filter, c.stride, 1);
    EXPECT_EQ(g.out, c.out) << c.in << " " << c.filter << " " << c.stride;
    EXPECT_EQ(g.pad_before, c.before) << c.in << " " << c.filter << " " << c.stride;
    EXPECT_EQ(g.pad_after, c.after) << c.in << " " << c.filter << " " << c.stride;
  }
}

// One convolution with a square k x k window and the same stride on both axes. For a depthwise
// case oc must equal ic * multiplier, because NaiveConv finds the input channel by dividing the
// output channel by the multiplier; otherwise the multiplier has no effect. NaiveConv does not
// look at half_weights: its caller must pass weights already rounded.
struct ConvCase {
  const char* name;
  int h, w, ic, oc, k, stride;
  bool same;
  bool half_weights;
  bool depthwise;
  int multiplier;
};

// Computes the expected output straight from the definition, for batch 1 with channels last.
// Weights are laid out [oc, k, k, ic] for an ordinary convolution and [1, k, k, oc] for a
// depthwise one. The caller supplies oh and ow, which must agree with the padding mode, since they
// are not derived or checked here.
std::vector<float> NaiveConv(const ConvCase& c, const std::vector<float>& in, const std::vector<float>& w,
                             const std::vector<float>& bias, int oh, int ow) {
  const int pt = c.same ? SamePadBefore(c.h, c.k, c.stride) : 0;
  const int pl = c.same ? SamePadBefore(c.w, c.k, c.stride) : 0;
  std::vector<float> out(static_cast<size_t>(oh) * ow * c.oc);
  for (int y = 0; y < oh; ++y)
    for (int x = 0; x < ow; ++x)
      for (int o = 0; o < c.oc; ++o) {
        // Summing in double and rounding once at the end keeps the expected value's own rounding
        // error far below the tolerance, whatever order the kernels add in.
        double acc = bias[o];
        for (int ky = 0; ky < c.k; ++ky)
          for (int kx = 0; kx < c.k; ++kx) {
            // The input pixel under this window cell. With stride 2 and one pixel of padding
            // before, output row 0 starts at input row -1 and output row 1 at input row 1.
            const int iy = y * c.stride - pt + ky, ix = x * c.stride - pl + kx;
            // Cells over the padding add nothing, which is the same as padding with zeros, and
            // skipping them keeps the index inside the input.
            if (iy < 0 || iy >= c.h || ix < 0 || ix >= c.w) continue;
            if (c.depthwise) {
              // Each input channel feeds a run of neighbouring outputs: with multiplier 2, outputs
              // 0 and 1 read channel 0 and outputs 2 and 3 read channel 1.
              const int ch = o / c.multiplier;
              acc += in[(iy * c.w + ix) * c.ic + ch] * w[(ky * c.k + kx) * c.oc + o];
            } else {
              for (int i = 0; i < c.ic; ++i)
                acc += in[(iy * c.w + ix) * c.ic + i] * w[((o * c.k + ky) * c.k + kx) * c.ic + i];
            }
          }
        out[(y * ow + x) * c.oc + o] = static_cast<float>(acc);
      }
  return out;
}

// Each case becomes a model of one convolution without an activation, so the output can be
// compared directly with the naive sums. The shapes are mostly not square, which would expose
// swapped height and width.
TEST(Convolutions, MatchTheNaiveLoopOnBothPaths) {
  const ConvCase cases[] = {
      {"5x5 s2 SAME (odd pixel bottom/right)", 10, 12, 3, 4, 5, 2, true, false, false, 1},
      {"5x5 s2 SAME, float16 weights", 10, 10, 3, 4, 5, 2, true, true, false, 1},
      {"1x1 VALID", 6, 5, 8, 7, 1, 1, false, false, false, 1},
      {"1x1 SAME, float16 weights", 4, 4, 5, 3, 1, 1, true, true, false, 1},
      {"3x3 s2 SAME", 9, 8, 3, 6, 3, 2, true, false, false, 1},
      {"3x3 s2 VALID", 9, 9, 2, 3, 3, 2, false, false, false, 1},
      {"depthwise 3x3 s1 SAME", 7, 6, 5, 5, 3, 1, true, false, true, 1},
      {"depthwise 3x3 s2 SAME, float16", 8, 8, 4, 4, 3, 2, true, true, true, 1},
      {"depthwise 5x5 s2 SAME", 9, 11, 3, 3, 5, 2, true, false, true, 1},
      {"depthwise 5x5 s1, multiplier 2", 6, 6, 2, 4, 5, 1, true, false, true, 2},
      {"depthwise 3x3 VALID", 6, 7, 3, 3, 3, 1, false, false, true, 1},
  };
  for (const ConvCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Worked out apart from ComputeAxis, so that the expected shape does not depend on the code
    // under test. SAME rounds up, 9 at stride 2 giving 5; VALID counts whole windows, 9 with a 3
    // wide window at stride 2 giving (9 - 3) / 2 + 1 = 4.
    const int oh = c.same ? (c.h + c.stride - 1) / c.stride : (c.h - c.k) / c.stride + 1;
    const int ow = c.same ? (c.w + c.stride - 1) / c.stride : (c.w - c.k) / c.stride + 1;
    const auto in = Random(static_cast<size_t>(c.h) * c.w * c.ic, 1);
    // A depthwise filter has one k x k plane per output channel, while an ordinary one has a plane
    // for every pair of input and output channels.
    std::vector<float> w = Random(static_cast<size_t>(c.k) * c.k * c.oc * (c.depthwise ? 1 : c.ic), 2);
    if (c.half_weights)  // the values a float16 can hold, so the loop sees what the model holds
      for (float& v : w) v = HalfToFloat(testing::FloatToHalf(v));
    const auto bias = Random(c.oc, 3);
    ModelBuilder b;
    const int input = b.AddTensor({1, c.h, c.w, c.ic});
    // The depthwise layout has the output channels last and a leading 1, the ordinary one has them
    // first. The element count of w above and the indexing in NaiveConv both follow these two
    // shapes.
    const std::vector<int> wshape = c.depthwise ? std::vector<int>{1, c.k, c.k, c.oc}
                                                : std::vector<int>{c.oc, c.k, c.k, c.ic};
    const int weights = c.half_weights ? b.AddHalfWeights(wshape, w) : b.AddFloats(wshape, w);
    const int bias_t = b.AddFloats({c.oc}, bias);
    const int output = b.AddTensor({1, 1, 1, 1});  // shaped by prepare
    const auto padding = c.same ? mf::Padding_SAME : mf::Padding_VALID;
    if (c.depthwise)
      b.AddOp(4, {input, weights, bias_t}, {output}, testing::DepthwiseOptions(padding, c.stride, c.stride, c.multiplier));
    else
      b.AddOp(3, {input, weights, bias_t}, {output}, testing::ConvOptions(padding, c.stride, c.stride));
    b.SetInputs({input});
    b.SetOutputs({output});
    const auto file = b.Finish();
    // An output here sums up to 5 * 5 * 3 = 75 products and a bias, and the kernels may add them
    // in another order and precision, hence the wider tolerance.
    ExpectBothPaths(file, {in}, NaiveConv(c, in, w, bias, oh, ow), Shape{1, oh, ow, c.oc}, 1, 1e-4f);
    // Float16 weights become float32 constants when the model is built: their
    // DEQUANTIZE never runs.
    EXPECT_EQ(RunModel(file, {in}, false).nodes, 1u);
  }
}

// The weights 1 and -1 make each output the first channel minus the second, so the values around
// both ends of the clamp can be chosen by hand.
TEST(Convolutions, FusedReluClampsOnBothPaths) {
  ModelBuilder b;
  const int input = b.AddTensor({1, 3, 3, 2});
  const int weights = b.AddFloats({1, 1, 1, 2}, {1.0f, -1.0f});
  const int output = b.AddTensor({1, 3, 3, 1});
  // The -1 in the bias position leaves the bias out, and the expected values accordingly have no
  // bias term.
  b.AddOp(3, {input, weights, -1}, {output}, testing::ConvOptions(mf::Padding_VALID, 1, 1, mf::Activation_RELU6));
  b.SetInputs({input});
  b.SetOutputs({output});
  std::vector<float> in, want;
  for (int i = 0; i < 9; ++i) {
    // The difference a - c comes to 3 * i - 4, running -4, -1, 2, 5, 8 and on up to 20. The first
    // two must be raised to 0, the next two pass unchanged, and the rest must be cut to 6.
    const float a = static_cast<float>(i) * 2 - 4, c = -static_cast<float>(i);
    in.push_back(a);
    in.push_back(c);
    want.push_back(std::clamp(a - c, 0.0f, 6.0f));
  }
  ExpectBothPaths(b.Finish(), {in}, want, Shape{1, 3, 3, 1}, 1);
}

// Shapes of the two inputs and the output. They must have four axes with a leading 1, because the
// expected values are built by looping over the last three axes only.
struct BinaryCase {
  const char* name;
  int32_t code;
  std::vector<int> a, b, out;
};

TEST(ElementWise, AddAndMulBroadcastOnBothPaths) {
  const BinaryCase cases[] = {
      {"add, same shapes", 0, {1, 4, 5, 3}, {1, 4, 5, 3}, {1, 4, 5, 3}},
      {"mul [1,h,w,c] x [1,1,1,c]", 18, {1, 4, 5, 3}, {1, 1, 1, 3}, {1, 4, 5, 3}},
      {"mul [1,1,1,c] x [1,h,w,c]", 18, {1, 1, 1, 3}, {1, 4, 5, 3}, {1, 4, 5, 3}},
      {"mul by 19 channels' scales over more rows than one task", 18, {1, 20, 16, 19}, {1, 1, 1, 19}, {1, 20, 16, 19}},
      {"add over a row and a column", 0, {1, 4, 1, 3}, {1, 1, 5, 1}, {1, 4, 5, 3}},
  };
  // The reference loop handles broadcasting by reading a size 1 axis at index 0, so one loop
  // serves every row of the table, whichever operand is the smaller.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelBuilder b;
    const int x = b.AddTensor(c.a), y = b.AddTensor(c.b), out = b.AddTensor(c.out);
    b.AddOp(c.code, {x, y}, {out});
    b.SetInputs({x, y});
    b.SetOutputs({out});
    auto count = [](const std::vector<int>& s) {
      size_t n = 1;
      for (int d : s) n *= d;
      return n;
    };
    const auto va = Random(count(c.a), 4), vb = Random(count(c.b), 5);
    std::vector<float> want;
    for (int i = 0; i < c.out[1]; ++i)
      for (int j = 0; j < c.out[2]; ++j)
        for (int k = 0; k < c.out[3]; ++k) {
          // Finds the element of an operand that lies under output position (i, j, k). For the
          // shape {1, 1, 5, 1} the index reduces to j, and for {1, 4, 1, 3} to i * 3 + k, so one
          // operand repeats down the rows and the other along the columns.
          auto at = [&](const std::vector<int>& s, const std::vector<float>& v) {
            return v[((s[1] == 1 ? 0 : i) * s[2] + (s[2] == 1 ? 0 : j)) * s[3] + (s[3] == 1 ? 0 : k)];
          };
          const float p = at(c.a, va), q = at(c.b, vb);
          // Code 0 is the addition; the other code in the table, 18, is the multiplication.
          want.push_back(c.code == 0 ? p + q : p * q);
        }
    ExpectBothPaths(b.Finish(), {va, vb}, want, Shape{c.out[0], c.out[1], c.out[2], c.out[3]}, 1);
  }
}

TEST(ElementWise, ActivationsOnBothPaths) {
  // The lambdas in the table capture nothing, so they convert to a plain function pointer.
  struct Case {
    const char* name;
    int32_t code;
    float (*f)(float);
  };
  // The HARD_SWISH bends at -3, below which it is 0, and at 3, above which it is the identity; at
  // 1 it gives 1 * 4 / 6, about 0.667. LOGISTIC is worked out in double so that the expected value
  // carries only one rounding to float.
  const Case cases[] = {
      {"RELU", 19, [](float v) { return v > 0 ? v : 0.0f; }},
      {"HARD_SWISH", 117, [](float v) { return v * std::min(std::max(v + 3, 0.0f), 6.0f) / 6; }},
      {"LOGISTIC", 14, [](float v) { return static_cast<float>(1 / (1 + std::exp(-static_cast<double>(v)))); }},
  };
  // The range from -8 to 8 reaches well past both bends of HARD_SWISH and into the flat ends of
  // LOGISTIC.
  const auto in = Random(2 * 7 * 5, 6, -8.0f, 8.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelBuilder b;
    const int x = b.AddTensor({1, 2, 7, 5}), out = b.AddTensor({1, 2, 7, 5});
    b.AddOp(c.code, {x}, {out});
    b.SetInputs({x});
    b.SetOutputs({out});
    std::vector<float> want;
    for (float v : in) want.push_back(c.f(v));
    ExpectBothPaths(b.Finish(), {in}, want, Shape{1, 2, 7, 5}, 1, 1e-5f);
  }
}

TEST(DataMovement, PadChannelsAndBordersOnBothPaths) {
  struct Case {
    const char* name;
    // Pairs of before and after for each of the four axes in order. The first pair must stay 0,
    // since the expected shape and values assume a batch of 1.
    std::vector<int32_t> pads;  // [4, 2]
  };
  // The borders case pads unevenly to catch before and after being swapped: height 3 + 1 + 2 = 6,
  // width 4 + 0 + 3 = 7, channels 3 + 1 + 0 = 4.
  const Case cases[] = {{"channels 3 -> 7", {0, 0, 0, 0, 0, 0, 0, 4}}, {"borders", {0, 0, 1, 2, 0, 3, 1, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelBuilder b;
    const int x = b.AddTensor({1, 3, 4, 3});
    const int pads = b.AddInts({4, 2}, c.pads);
    const int out = b.AddTensor({1, 1, 1, 1});
    b.AddOp(34, {x, pads}, {out});
    b.SetInputs({x});
    b.SetOutputs({out});
    const auto in = Random(36, 7);
    const int oh = 3 + c.pads[2] + c.pads[3], ow = 4 + c.pads[4] + c.pads[5], oc = 3 + c.pads[6] + c.pads[7];
    // Starts from zeros and then copies each input value to its position shifted by the before
    // amounts, so whatever the copy does not touch is the expected padding.
    std::vector<float> want(static_cast<size_t>(oh) * ow * oc, 0.0f);
    for (int y = 0; y < 3; ++y)
      for (int x2 = 0; x2 < 4; ++x2)
        for (int ch = 0; ch < 3; ++ch)
          want[((y + c.pads[2]) * ow + x2 + c.pads[4]) * oc + ch + c.pads[6]] = in[(y * 4 + x2) * 3 + ch];
    ExpectBothPaths(b.Finish(), {in}, want, Shape{1, oh, ow, oc}, 1, 0.0f);
  }
}

// Covers both whole windows and windows that hang over the edge. The result is a value taken from
// the input unchanged, so the comparison is exact.
TEST(Pooling, MaxPool2x2Stride2OnBothPaths) {
  for (bool same : {false, true}) {
    SCOPED_TRACE(same ? "SAME on an odd size" : "VALID");
    // The odd size 7 x 5 under SAME gives 4 x 3 outputs. One pixel is missing on each axis, and
    // half of 1 rounds down to 0 before, so windows still start at 2 * y and 2 * x2, and only the
    // last row and column reach outside.
    const int h = same ? 7 : 8, w = same ? 5 : 6, c = 3;
    ModelBuilder b;
    const int x = b.AddTensor({1, h, w, c}), out = b.AddTensor({1, 1, 1, 1});
    b.AddOp(17, {x}, {out}, testing::PoolOptions(same ? mf::Padding_SAME : mf::Padding_VALID, 2, 2));
    b.SetInputs({x});
    b.SetOutputs({out});
    const auto in = Random(static_cast<size_t>(h) * w * c, 8);
    const int oh = same ? (h + 1) / 2 : h / 2, ow = same ? (w + 1) / 2 : w / 2;
    std::vector<float> want;
    for (int y = 0; y < oh; ++y)
      for (int x2 = 0; x2 < ow; ++x2)
        for (int ch = 0; ch < c; ++ch) {
          float m = -INFINITY;
          // Cells outside the input are left out of the maximum rather than counted as 0, which
          // would be wrong wherever all the values under the window are negative.
          for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx)
              if (2 * y + dy < h && 2 * x2 + dx < w) m = std::max(m, in[((2 * y + dy) * w + 2 * x2 + dx) * c + ch]);
          want.push_back(m);
        }
    ExpectBothPaths(b.Finish(), {in}, want, Shape{1, oh, ow, c}, 1, 0.0f);
  }
}

// A window far past the input (only options say how large) covers the whole
// input from every output pixel, and costs no more than the input's size.
TEST(Pooling, AWindowLargerThanTheInputTakesTheWholeInput) {
  ModelBuilder b;
  const int x = b.AddTensor({1, 3, 4, 2}), out = b.AddTensor({1, 1, 1, 1});
  // Stride 1 under SAME keeps the 3 x 4 size. The padding before the rows comes to (2 + 2^30 - 3)
  // / 2 = 536870911, so the window of each output pixel starts far before the input and ends far
  // after it.
  b.AddOp(17, {x}, {out}, testing::PoolOptions(mf::Padding_SAME, 1, 1 << 30));
  b.SetInputs({x});
  b.SetOutputs({out});
  const auto in = Random(24, 43);
  float m0 = -INFINITY, m1 = -INFINITY;
  // The two channels are interleaved, so even positions belong to the first and odd positions to
  // the second.
  for (size_t i = 0; i < in.size(); i += 2) m0 = std::max(m0, in[i]), m1 = std::max(m1, in[i + 1]);
  std::vector<float> want;
  for (int i = 0; i < 12; ++i) want.push_back(m0), want.push_back(m1);
  // The expected count of 0 says that this node must stay on the reference kernel even when the
  // fast path is asked for.
  ExpectBothPaths(b.Finish(), {in}, want, Shape{1, 3, 4, 2}, 0, 0.0f);
}

// XNNPACK's table of a pointer per window cell and output pixel would take
// about 160 MiB here, for an input of 1 MiB: the reference kernel runs it.
TEST(Pooling, AWindowWhosePointerTableDwarfsTheTensorsRunsOnTheReferenceKernel) {
  // VALID gives 504 x 504 outputs with 81 cells each, about 20.6 million pointers, which at 8
  // bytes apiece makes the size given above.
  const int h = 512, w = 512, k = 9, oh = h - k + 1, ow = w - k + 1;
  ModelBuilder b;
  const int x = b.AddTensor({1, h, w, 1}), out = b.AddTensor({1, 1, 1, 1});
  b.AddOp(17, {x}, {out}, testing::PoolOptions(mf::Padding_VALID, 1, k));
  b.SetInputs({x});
  b.SetOutputs({out});
  const auto in = Random(static_cast<size_t>(h) * w, 44);
  std::vector<float> want;
  for (int y = 0; y < oh; ++y)
    for (int x0 = 0; x0 < ow; ++x0) {
      float m = -INFINITY;
      for (int dy = 0; dy < k; ++dy)
        for (int dx = 0; dx < k; ++dx) m = std::max(m, in[static_cast<size_t>(y + dy) * w + x0 + dx]);
      want.push_back(m);
    }
  ExpectBothPaths(b.Finish(), {in}, want, Shape{1, oh, ow, 1}, 0, 0.0f);
}

TEST(DataMovement, ReshapeAndConcatenateLikeTheFaceModelsHead) {
  ModelBuilder b;
  const int a = b.AddTensor({1, 2, 2, 32}), c = b.AddTensor({1, 1, 1, 48});
  const int ra = b.AddTensor({1, 8, 16}), rc = b.AddTensor({1, 3, 16}), out = b.AddTensor({1, 11, 16});
  // The -1 is worked out from the element count: 128 values in rows of 16 give 8 rows here, and 48
  // give 3 rows in the next reshape.
  b.AddOp(22, {a}, {ra}, testing::ReshapeOptions({1, -1, 16}));
  b.AddOp(22, {c}, {rc}, testing::ReshapeOptions({1, -1, 16}));
  b.AddOp(2, {ra, rc}, {out}, testing::ConcatOptions(1));
  b.SetInputs({a, c});
  b.SetOutputs({out});
  const auto va = Random(128, 9), vc = Random(48, 10);
  // The axes before the joined one have size 1 in total, so joining is simply one input's values
  // followed by the other's.
  std::vector<float> want = va;
  want.insert(want.end(), vc.begin(), vc.end());
  // Concatenation stays on its reference kernel: two of three nodes are fast.
  ExpectBothPaths(b.Finish(), {va, vc}, want, Shape{1, 11, 16}, 2, 0.0f);
}

// Joining on the last axis cannot be done as two whole block copies, unlike joining on an axis
// with nothing but 1s before it. The axis is given as -1 to cover counting from the end.
TEST(DataMovement, ConcatenationOnAnInnerAxisInterleavesRows) {
  ModelBuilder b;
  const int a = b.AddTensor({2, 2, 3}), c = b.AddTensor({2, 2, 1}), out = b.AddTensor({2, 2, 4});
  b.AddOp(2, {a, c}, {out}, testing::ConcatOptions(-1));
  b.SetInputs({a, c});
  b.SetOutputs({out});
  const auto va = Random(12, 11), vc = Random(4, 12);
  std::vector<float> want;
  // The two outer axes make 2 * 2 = 4 rows, each three values from the first input and then one
  // from the second.
  for (int r = 0; r < 4; ++r) {
    want.insert(want.end(), va.begin() + 3 * r, va.begin() + 3 * r + 3);
    want.push_back(vc[r]);
  }
  ExpectBothPaths(b.Finish(), {va, vc}, want, Shape{2, 2, 4}, 0, 0.0f);
}

// Empty tensors have no storage: an input or output with no elements is
// skipped, never copied from or to.
TEST(DataMovement, ConcatenationAndReshapeOfEmptyTensors) {
  struct Case {
    const char* name;
    std::vector<int> a, c, out;
  };
  // Only for shapes of two axes, which is what every case here has. A 0 on either axis makes the
  // count 0.
  const auto count = [](const std::vector<int>& dims) { return static_cast<size_t>(dims[0] * dims[1]); };
  const Case cases[] = {
      {"one empty input", {2, 3}, {2, 0}, {2, 3}},
      {"all inputs empty", {2, 0}, {2, 0}, {2, 0}},
      {"empty outer axis", {0, 3}, {0, 1}, {0, 4}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ModelBuilder b;
    const int a = b.AddTensor(k.a), c = b.AddTensor(k.c), joined = b.AddTensor(k.out);
    const int out = b.AddTensor(k.out);
    // The reshape keeps the same dimensions, so it adds no change of its own to the values, yet
    // both operations meet an empty tensor in one model.
    b.AddOp(2, {a, c}, {joined}, testing::ConcatOptions(-1));
    b.AddOp(22, {joined}, {out}, testing::ReshapeOptions(k.out));
    b.SetInputs({a, c});
    b.SetOutputs({out});
    const auto va = Random(count(k.a), 14);
    // The second input is empty in each case, so the result is exactly the first input's values,
    // and those are none as well in the last two cases.
    const std::vector<float> want = count(k.c) == 0 ? va : std::vector<float>{};
    ExpectBothPaths(b.Finish(), {va, Random(count(k.c), 15)}, want, Shape{k.out[0], k.out[1]},
                    count(k.out) > 0 ? 1 : 0, 0.0f);  // the fast path leaves an empty reshape alone
  }
}

TEST(Reductions, MeanOverHeightAndWidthOnBothPaths) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "keep_dims" : "dropped dims");
    ModelBuilder b;
    // The axes 1 and 2 are height and width, so the mean leaves one value per channel.
    const int x = b.AddTensor({1, 6, 9, 4}), axes = b.AddInts({2}, {1, 2}), out = b.AddTensor({1});
    b.AddOp(40, {x, axes}, {out}, testing::ReducerOptions(keep));
    b.SetInputs({x});
    b.SetOutputs({out});
    const auto in = Random(6 * 9 * 4, 13);
    // With channels last, position i belongs to channel i % 4, and each channel collects 6 * 9 =
    // 54 values. The values are the same whether or not the reduced axes are kept; only the
    // expected shape changes.
    std::vector<float> want(4, 0.0f);
    for (size_t i = 0; i < in.size(); ++i) want[i % 4] += in[i] / 54.0f;
    ExpectBothPaths(b.Finish(), {in}, want, keep ? Shape{1, 1, 1, 4} : Shape{1, 4}, 1, 1e-5f);
  }
}

// Half-pixel bilinear as the segmentation model's decoder uses it: source
// coordinates clamped into the image, so the edges repeat.
std::vector<float> NaiveResize(const std::vector<float>& in, int ih, int iw, int c, int oh, int ow, bool half,
                               bool align) {
  std::vector<float> out;
  // The step in the source for one step in the output. Aligned corners map the last pixel onto the
  // last pixel, so 4 to 7 steps by 3 / 6 = 0.5, whereas the other modes use the plain ratio. With
  // align set, oh and ow must be greater than 1 or the divisor is zero.
  const double sy = align ? double(ih - 1) / (oh - 1) : double(ih) / oh;
  const double sx = align ? double(iw - 1) / (ow - 1) : double(iw) / ow;
  for (int y = 0; y < oh; ++y)
    for (int x = 0; x < ow; ++x) {
      // Half-pixel mode lines up pixel centres. Going from 5 to 10 rows, output row 3 reads at 3.5
      // * 0.5 - 0.5 = 1.25, and row 0 lands at -0.25, outside the image. No case sets both half
      // and align.
      double fy = half ? (y + 0.5) * sy - 0.5 : y * sy, fx = half ? (x + 0.5) * sx - 0.5 : x * sx;
      // Clamping has to come before the conversion to int below: that conversion cuts towards
      // zero, so a coordinate of -0.25 would otherwise give index 0 with a negative weight.
      fy = std::clamp(fy, 0.0, double(ih - 1));
      fx = std::clamp(fx, 0.0, double(iw - 1));
      // On the last row or column there is no next pixel, so the second index falls back to the
      // same one and the blend returns that pixel.
      const int y0 = int(fy), x0 = int(fx), y1 = std::min(y0 + 1, ih - 1), x1 = std::min(x0 + 1, iw - 1);
      const double dy = fy - y0, dx = fx - x0;
      for (int ch = 0; ch < c; ++ch) {
        auto v = [&](int yy, int xx) { return double(in[(yy * iw + xx) * c + ch]); };
        // The four weights add up to 1. At a row coordinate of 1.25 the blend takes 0.75 of row 1
        // and 0.25 of row 2, and likewise across the columns.
        out.push_back(float(v(y0, x0) * (1 - dy) * (1 - dx) + v(y0, x1) * (1 - dy) * dx + v(y1, x0) * dy * (1 - dx) +
                            v(y1, x1) * dy * dx));
      }
    }
  return out;
}

TEST(Resize, BilinearHalfPixelAndOtherModesOnBothPaths) {
  struct Case {
    const char* name;
    int ih, iw, oh, ow;
    bool half, align;
    // Cases that leave out the last value get 3 channels; the others name a count to run the
    // kernels at other widths.
    int ch = 3;
  };
  // The modes differ only in where they sample, so small sizes suffice to tell them apart. The
  // last row shrinks the image: 9 rows to 4 gives a step of 2.25, so some source rows are skipped
  // altogether.
  const Case cases[] = {
      {"half-pixel 9x16 -> 72x128 (the decoder's)", 9, 16, 72, 128, true, false},
      {"half-pixel 2x upscale", 5, 4, 10, 8, true, false},
      {"half-pixel 2x upscale, 19 channels", 5, 4, 10, 8, true, false, 19},
      {"align corners", 4, 5, 7, 9, false, true},
      {"align corners, 16 channels", 4, 5, 7, 9, false, true, 16},
      {"legacy corners", 4, 4, 8, 8, false, false},
      {"legacy corners, a downscale of 8 channels", 9, 7, 4, 3, false, false, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int ch = c.ch;
    ModelBuilder b;
    const int x = b.AddTensor({1, c.ih, c.iw, ch}), size = b.AddInts({2}, {c.oh, c.ow});
    const int out = b.AddTensor({1, 1, 1, 1});
    b.AddOp(23, {x, size}, {out}, testing::ResizeOptions(c.align, c.half));
    b.SetInputs({x});
    b.SetOutputs({out});
    const auto in = Random(static_cast<size_t>(c.ih) * c.iw * ch, 14);
    ExpectBothPaths(b.Finish(), {in}, NaiveResize(in, c.ih, c.iw, ch, c.oh, c.ow, c.half, c.align),
                    Shape{1, c.oh, c.ow, ch}, 1, 2e-5f);
  }
}

TEST(HalfToFloat, ConvertsEveryClassOfValue) {
  struct Case {
    uint16_t bits;
    float value;
  };
  // A value with a nonzero exponent field is (1 + fraction / 1024) scaled by a power of two:
  // 0x3555 is 0.25 * (1 + 341 / 1024). With a zero exponent field there is no leading 1, so 0x0001
  // is 2^-24 and 0x03ff is 1023 times that. 0x7bff is the largest finite value and 0x7c00
  // infinity.
  const Case cases[] = {{0x0000, 0.0f},   {0x3c00, 1.0f},           {0xc000, -2.0f},       {0x3555, 0.333251953125f},
                        {0x7bff, 65504.0f}, {0x0001, 5.9604645e-8f}, {0x03ff, 6.0975552e-5f}, {0x7c00, INFINITY}};
  // The comparison is exact because each float16 value can be held by a float without rounding.
  for (const Case& c : cases) EXPECT_EQ(HalfToFloat(c.bits), c.value) << std::hex << c.bits;
  // NaN does not compare equal even to itself, and negative zero compares equal to zero, so
  // neither could be checked in the table; they need these separate tests.
  EXPECT_TRUE(std::isnan(HalfToFloat(0x7e00)));
  EXPECT_TRUE(std::signbit(HalfToFloat(0x8000)));
}

}  // namespace
}  // namespace ai::runtime

namespace ai::runtime {
namespace {

// On the fast path a RELU right after a convolution becomes the convolution's
// clamp and writes its output one node earlier; the tensor the convolution
// reads (which dies there) must not lend it its memory.
TEST(FastPath, AReluFoldedIntoItsConvolutionKeepsItsOwnMemory) {
  // The chain is RELU, convolution, RELU, then an ADD with the original input. The first RELU
  // exists so that the convolution reads an intermediate tensor whose last use is that
  // convolution, making its memory free for reuse at just the wrong moment.
  ModelBuilder b;
  const int x = b.AddTensor({1, 6, 6, 4});
  const int a = b.AddTensor({1, 6, 6, 4}), conv = b.AddTensor({1, 6, 6, 4}), c = b.AddTensor({1, 6, 6, 4});
  const int out = b.AddTensor({1, 6, 6, 4});
  const auto w = Random(4 * 3 * 3 * 4, 41);
  b.AddOp(19, {x}, {a});
  b.AddOp(3, {a, b.AddFloats({4, 3, 3, 4}, w), -1}, {conv}, testing::ConvOptions(mf::Padding_SAME, 1, 1));
  b.AddOp(19, {conv}, {c});
  // Reading x again here keeps the model's input alive to the end, so it is the tensor a, not x,
  // whose memory becomes available.
  b.AddOp(0, {c, x}, {out});
  b.SetInputs({x});
  b.SetOutputs({out});
  const auto in = Random(144, 42);
  std::vector<float> relu_in(in.size());
  for (size_t i = 0; i < in.size(); ++i) relu_in[i] = std::max(in[i], 0.0f);
  const ConvCase c3{"", 6, 6, 4, 4, 3, 1, true, false, false, 1};
  auto want = NaiveConv(c3, relu_in, w, std::vector<float>(4, 0.0f), 6, 6);
  for (size_t i = 0; i < want.size(); ++i) want[i] = std::max(want[i], 0.0f) + in[i];
  // All four nodes are expected to count as fast, the folded RELU included.
  ExpectBothPaths(b.Finish(), {in}, want, Shape{1, 6, 6, 4}, 4, 1e-5f);
}

// Likewise a MUL by per-channel scales (the decoder's gated skip connection)
// or a depthwise convolution, with or without its RELU (a block's last),
// whose one reader is an ADD of it and a tensor of its shape.
TEST(FastPath, SkipAddsAfterScalesAndDepthwiseGiveWhatTheNodesGive) {
  // What writes the tensor the ADD reads: the scaling, the depthwise convolution, or the RELU
  // behind that convolution.
  enum Producer { kScale, kDepthwise, kDepthwiseRelu };
  // What surrounds the ADD. In kReadTwice the producer's result is also a model output, so it has
  // to exist as a tensor of its own. In kResidualLater the other operand is written by a node
  // placed after the producer, so it is not ready when the producer runs.
  enum Form { kStraight, kRelu6, kReadTwice, kResidualLater };
  const struct {
    const char* name;
    Producer producer;
    Form form;
  } cases[] = {
      {"MUL, straight ADD", kScale, kStraight},
      {"MUL, ADD with RELU6", kScale, kRelu6},
      {"MUL read twice", kScale, kReadTwice},
      {"MUL, residual written after it", kScale, kResidualLater},
      {"depthwise, straight ADD", kDepthwise, kStraight},
      {"depthwise and RELU, ADD with RELU6", kDepthwiseRelu, kRelu6},
      {"depthwise and RELU read twice", kDepthwiseRelu, kReadTwice},
      {"depthwise and RELU, residual written after it", kDepthwiseRelu, kResidualLater},
  };
  const int h = 20, w = 16, c = 19;  // more rows than one task of the scaling kernel
  const auto xv = Random(static_cast<size_t>(h) * w * c, 61, -4, 4), sv = Random(c, 62);
  const auto yv = Random(static_cast<size_t>(h) * w * c, 63, -4, 4);
  const auto wv = Random(static_cast<size_t>(9) * c, 64), bias = Random(c, 65);
  // Describes the same depthwise convolution that the models below build, one filter per channel
  // with SAME padding, so its naive result can be computed once and shared by the cases.
  const ConvCase dw{"", h, w, c, c, 3, 1, true, false, true, 1};
  const auto dw_out = NaiveConv(dw, xv, wv, bias, h, w);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ModelBuilder b;
    const int x = b.AddTensor({1, h, w, c}), s = b.AddTensor({1, 1, 1, c}), y = b.AddTensor({1, h, w, c});
    // Not const, because the depthwise case with a RELU points it at the RELU's output; everything
    // after that then reads whichever tensor came last.
    int product = b.AddTensor({1, h, w, c});
    const int sum = b.AddTensor({1, h, w, c});
    if (k.producer == kScale) {
      b.AddOp(18, {x, s}, {product});
    } else {
      b.AddOp(4, {x, b.AddFloats({1, 3, 3, c}, wv), b.AddFloats({c}, bias)}, {product},
              testing::DepthwiseOptions(mf::Padding_SAME, 1, 1, 1));
      if (k.producer == kDepthwiseRelu) {
        const int relu = b.AddTensor({1, h, w, c});
        b.AddOp(19, {product}, {relu});
        product = relu;
      }
    }
    int residual = y;
    if (k.form == kResidualLater) {
      residual = b.AddTensor({1, h, w, c});
      b.AddOp(19, {y}, {residual});
    }
    // The producer's result is the second operand here, while ResidualAddsGiveWhatTheNodesGive
    // puts the convolution first, so between them the two tests cover both orders.
    b.AddOp(0, {residual, product}, {sum},
            testing::AddOptions(k.form == kRelu6 ? mf::Activation_RELU6 : mf::Activation_NONE));
    b.SetInputs({x, s, y});
    std::vector<int> outputs{sum};
    // The sum stays at index 0 in every form, which is where the comparison below looks for it.
    if (k.form == kReadTwice) outputs.push_back(product);
    b.SetOutputs(outputs);
    std::vector<float> want;
    for (size_t i = 0; i < xv.size(); ++i) {
      const float r = k.form == kResidualLater ? std::max(yv[i], 0.0f) : yv[i];
      // The scales repeat for each pixel, so i % c picks the channel's scale.
      float p = k.producer == kScale ? xv[i] * sv[i % c] : dw_out[i];
      if (k.producer == kDepthwiseRelu) p = std::max(p, 0.0f);
      // The clamp applies to the finished sum. Clamping the product first would differ: with p = 8
      // and r = -4 the answer is 4, not 2.
      want.push_back(k.form == kRelu6 ? std::clamp(p + r, 0.0f, 6.0f) : p + r);
    }
    const auto file = b.Finish();
    for (bool fast : {false, true}) {
      SCOPED_TRACE(fast ? "fast path" : "reference kernels");
      // ExpectBothPaths cannot be used, since it insists on a single output and a node count known
      // beforehand; here the number of nodes changes with the case, so the fast count is compared
      // with the run's own total.
      const auto run = RunModel(file, {xv, sv, yv}, fast);
      ASSERT_TRUE(run.allocated && run.invoked) << run.errors;
      EXPECT_EQ(run.fast_nodes, fast ? run.nodes : 0u);
      const auto d = MaxDiff(run.outputs[0], want);
      EXPECT_LE(d.max, 1e-4f) << "at " << d.at;
    }
  }
}

// On the fast path a HARD_SWISH right after a convolution the runtime's own
// kernels run is applied as the convolution stores its output, one node
// earlier; the convolution's input (which dies there) must not lend that
// output its memory. Where XNNPACK runs the convolution, or another node
// reads its output too, the HARD_SWISH runs on its own.
TEST(FastPath, AHardSwishTakenOnGivesWhatTheNodesGive) {
  struct Case {
    const char* name;
    ConvCase conv;
    bool read_twice;  // the output also added to the HARD_SWISH's
  };
  // The names inside the nested convolution cases are empty because the outer name is the one put
  // in the trace. All of them use SAME padding, which the output size below relies on.
  const Case cases[] = {
      {"pointwise 16 -> 24", {"", 5, 7, 16, 24, 1, 1, true, false, false, 1}, false},
      {"depthwise 3x3 stride 2", {"", 7, 9, 16, 16, 3, 2, true, false, true, 1}, false},
      {"3x3 over 16 channels, XNNPACK's", {"", 5, 6, 16, 8, 3, 1, true, false, false, 1}, false},
      {"pointwise output read twice", {"", 5, 7, 16, 24, 1, 1, true, false, false, 1}, true},
  };
  auto swish = [](float v) { return v * std::min(std::max(v + 3, 0.0f), 6.0f) / 6; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConvCase& k = c.conv;
    const int oh = (k.h + k.stride - 1) / k.stride, ow = (k.w + k.stride - 1) / k.stride;
    const auto w = Random(static_cast<size_t>(k.depthwise ? 1 : k.oc) * k.k * k.k * (k.depthwise ? k.oc : k.ic), 43);
    const auto bias = Random(k.oc, 44);
    ModelBuilder b;
    const int x = b.AddTensor({1, k.h, k.w, k.ic}), a = b.AddTensor({1, k.h, k.w, k.ic});
    const int conv = b.AddTensor({1, oh, ow, k.oc}), swished = b.AddTensor({1, oh, ow, k.oc});
    const int weights = k.depthwise ? b.AddFloats({1, k.k, k.k, k.oc}, w) : b.AddFloats({k.oc, k.k, k.k, k.ic}, w);
    // Gives the convolution an intermediate tensor as input, one whose last reader is the
    // convolution itself, so that wrongly shared memory would spoil the result.
    b.AddOp(19, {x}, {a});
    if (k.depthwise) {
      b.AddOp(4, {a, weights, b.AddFloats({k.oc}, bias)}, {conv},
              testing::DepthwiseOptions(mf::Padding_SAME, k.stride, k.stride, 1));
    } else {
      b.AddOp(3, {a, weights, b.AddFloats({k.oc}, bias)}, {conv},
              testing::ConvOptions(mf::Padding_SAME, k.stride, k.stride));
    }
    b.AddOp(117, {conv}, {swished});
    int out = swished;
    if (c.read_twice) {
      out = b.AddTensor({1, oh, ow, k.oc});
      // The second reader needs the values from before the HARD_SWISH, so the convolution must
      // still store them unchanged.
      b.AddOp(0, {swished, conv}, {out});
    }
    b.SetInputs({x});
    b.SetOutputs({out});
    const auto in = Random(static_cast<size_t>(k.h) * k.w * k.ic, 45, -4.0f, 4.0f);
    std::vector<float> relu_in(in.size());
    for (size_t i = 0; i < in.size(); ++i) relu_in[i] = std::max(in[i], 0.0f);
    auto want = NaiveConv(k, relu_in, w, bias, oh, ow);
    // In the read-twice case the expected value is swish(v) + v: for v = 1 that is about 0.667 + 1
    // = 1.667, where a convolution that stored only swished values would give about 1.333.
    for (float& v : want) v = c.read_twice ? swish(v) + v : swish(v);
    // The nodes are the RELU, the convolution and the HARD_SWISH, with the ADD as a fourth when
    // the output is read twice. They count as fast whether or not the HARD_SWISH was merged.
    ExpectBothPaths(b.Finish(), {in}, want, Shape{1, oh, ow, k.oc}, c.read_twice ? 4 : 3, 1e-4f);
  }
}

// On the fast path a 1 x 1 convolution without a clamp that alone reads a
// bilinear resize's output runs before the resize, over its input. Each mode
// of the resize must give what the nodes in their order give, and so must
// the convolutions that cannot go first (a clamp, a 3 x 3 window) and a
// resize whose output is read twice.
TEST(FastPath, AConvolutionRunBeforeItsInputsResizeGivesWhatTheNodesGive) {
  struct Case {
    const char* name;
    int ih, iw, oh, ow;
    bool half, align;
    int ic, oc, k;
    mf::Activation act;
    bool read_twice;  // the resize's output also added to the convolution's
  };
  // Swapping is exact up to rounding because a 1 x 1 convolution mixes channels within a pixel,
  // the resize mixes pixels within a channel, and the blend weights add up to 1, which preserves
  // the bias. A clamp breaks this: halfway between -2 and 4 lies 1, but clamping first gives 0 and
  // 4, whose middle is 2. In the decoder's case going first means 144 pixels to convolve instead
  // of 576.
  const Case cases[] = {
      {"half-pixel 2x, 19 -> 13 channels", 5, 7, 10, 14, true, false, 19, 13, 1, mf::Activation_NONE, false},
      {"half-pixel 9x16 -> 18x32, 128 -> 24 (the decoder's)", 9, 16, 18, 32, true, false, 128, 24, 1,
       mf::Activation_NONE, false},
      {"align corners 4x5 -> 7x9, 16 -> 20", 4, 5, 7, 9, false, true, 16, 20, 1, mf::Activation_NONE, false},
      {"legacy downscale 9x7 -> 4x3, 8 -> 5", 9, 7, 4, 3, false, false, 8, 5, 1, mf::Activation_NONE, false},
      {"a RELU6 clamp stays after the resize", 5, 7, 10, 14, true, false, 16, 16, 1, mf::Activation_RELU6, false},
      {"3x3 window", 4, 6, 8, 12, true, false, 8, 8, 3, mf::Activation_NONE, false},
      {"resize read twice", 5, 7, 10, 14, true, false, 16, 16, 1, mf::Activation_NONE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto w = Random(static_cast<size_t>(c.oc) * c.k * c.k * c.ic, 51);
    const auto bias = Random(c.oc, 52);
    ModelBuilder b;
    const int x = b.AddTensor({1, c.ih, c.iw, c.ic}), size = b.AddInts({2}, {c.oh, c.ow});
    const int resized = b.AddTensor({1, c.oh, c.ow, c.ic}), conv = b.AddTensor({1, c.oh, c.ow, c.oc});
    b.AddOp(23, {x, size}, {resized}, testing::ResizeOptions(c.align, c.half));
    b.AddOp(3, {resized, b.AddFloats({c.oc, c.k, c.k, c.ic}, w), b.AddFloats({c.oc}, bias)}, {conv},
            testing::ConvOptions(mf::Padding_SAME, 1, 1, c.act));
    int out = conv;
    if (c.read_twice) {
      out = b.AddTensor({1, c.oh, c.ow, c.oc});
      // This ADD needs the full-size resized tensor, and it needs ic equal to oc, which holds for
      // the one case that sets read_twice.
      b.AddOp(0, {conv, resized}, {out});
    }
    b.SetInputs({x});
    b.SetOutputs({out});
    const auto in = Random(static_cast<size_t>(c.ih) * c.iw * c.ic, 53, -3.0f, 3.0f);
    // The expected values follow the order of the graph, resize first and convolution second, and
    // so do not assume that the two can be swapped.
    const auto up = NaiveResize(in, c.ih, c.iw, c.ic, c.oh, c.ow, c.half, c.align);
    auto want = NaiveConv({"", c.oh, c.ow, c.ic, c.oc, c.k, 1, true, false, false, 1}, up, w, bias, c.oh, c.ow);
    for (size_t i = 0; i < want.size(); ++i) {
      if (c.act == mf::Activation_RELU6) want[i] = std::clamp(want[i], 0.0f, 6.0f);
      if (c.read_twice) want[i] += up[i];
    }
    // The merged and the unmerged forms have the same expected count, so this test checks the
    // values and that the nodes are on the fast path, not which form was chosen.
    ExpectBothPaths(b.Finish(), {in}, want, Shape{1, c.oh, c.ow, c.oc}, c.read_twice ? 3 : 2, 1e-4f);
  }
}

// On the fast path a 1 x 1 convolution whose one reader is an ADD of it and
// a block's input (straight, or zero-extended in its channels by a PAD) runs
// the add and the ADD's clamp and RELU itself. Every form must give what
// the nodes one by one give, and so must the forms it leaves alone.
TEST(FastPath, ResidualAddsGiveWhatTheNodesGive) {
  // The first three forms vary the add itself. The others put an obstacle in the way: a second
  // reader of the convolution, a residual that is not written yet when the convolution runs, and
  // zeros placed before the channels instead of after.
  enum Form { kPadded, kStraight, kStraightRelu6, kReadTwice, kResidualLater, kPadBefore };
  struct Case {
    const char* name;
    Form form;
  };
  const Case cases[] = {
      {"PAD of channels, ADD, RELU", kPadded},
      {"straight ADD", kStraight},
      {"straight ADD with RELU6", kStraightRelu6},
      {"convolution read twice", kReadTwice},
      {"residual written after the convolution", kResidualLater},
      {"PAD of channels before the first", kPadBefore},
  };
  const int h = 7, w = 9, c = 12, oc = 16;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const bool padded = k.form == kPadded || k.form == kPadBefore;
    // x is the convolution's input and the residual: [1, h, w, c] zero-extended to oc
    // channels by the PAD (after its own, or before), or [1, h, w, oc] as it is.
    const int xc = padded ? c : oc;
    const auto bias = Random(oc, 53);
    const auto wv = Random(static_cast<size_t>(oc) * xc, 52);
    ModelBuilder b;
    const int x = b.AddTensor({1, h, w, xc});
    const int conv = b.AddTensor({1, h, w, oc});
    int residual = x;
    int later = -1;
    if (k.form == kResidualLater) later = b.AddTensor({1, h, w, oc});
    // Added before the RELU or PAD that makes the residual, so in those forms the convolution
    // comes earlier in the node order than the tensor it would be added to.
    b.AddOp(3, {x, b.AddFloats({oc, 1, 1, xc}, wv), b.AddFloats({oc}, bias)}, {conv},
            testing::ConvOptions(mf::Padding_VALID, 1, 1));
    if (k.form == kResidualLater) {
      b.AddOp(19, {x}, {later});
      residual = later;
    }
    if (padded) {
      // With 12 channels going to 16, kPadded leaves channels 12 to 15 zero, while kPadBefore
      // leaves 0 to 3 zero and shifts the input's channel 0 to channel 4.
      const std::vector<int32_t> pads = k.form == kPadded ? std::vector<int32_t>{0, 0, 0, 0, 0, 0, 0, oc - c}
                                                           : std::vector<int32_t>{0, 0, 0, 0, 0, 0, oc - c, 0};
      const int p = b.AddTensor({1, h, w, oc});
      b.AddOp(34, {x, b.AddInts({4, 2}, pads)}, {p});
      residual = p;
    }
    const int sum = b.AddTensor({1, h, w, oc});
    b.AddOp(0, {conv, residual}, {sum},
            testing::AddOptions(k.form == kStraightRelu6 ? mf::Activation_RELU6 : mf::Activation_NONE));
    int out = sum;
    // Only this form ends in a RELU node of its own; kStraightRelu6 has its clamp inside the ADD.
    if (k.form == kPadded) {
      out = b.AddTensor({1, h, w, oc});
      b.AddOp(19, {sum}, {out});
    }
    b.SetInputs({x});
    std::vector<int> outputs{out};
    if (k.form == kReadTwice) outputs.push_back(conv);
    b.SetOutputs(outputs);
    const auto file = b.Finish();

    // What the graph computes, node by node.
    const auto x_in = Random(static_cast<size_t>(h) * w * xc, 51);
    std::vector<float> want(static_cast<size_t>(h) * w * oc);
    for (int y = 0; y < h; ++y)
      for (int i = 0; i < w; ++i)
        for (int o = 0; o < oc; ++o) {
          float acc = bias[o];
          for (int ch = 0; ch < xc; ++ch) acc += x_in[(y * w + i) * xc + ch] * wv[o * xc + ch];
          float r = 0;
          if (k.form == kPadded) {
            r = o < c ? x_in[(y * w + i) * c + o] : 0.0f;
          } else if (k.form == kPadBefore) {
            // Undoes the shift: with oc - c = 4, output channel 4 reads input channel 0 and
            // channel 15 reads channel 11.
            r = o >= oc - c ? x_in[(y * w + i) * c + o - (oc - c)] : 0.0f;
          } else {
            r = x_in[(y * w + i) * oc + o];
            if (k.form == kResidualLater) r = std::max(r, 0.0f);
          }
          float v = acc + r;
          // The clamps come after the residual is added, since in the graph they belong to the sum
          // and not to the convolution.
          if (k.form == kPadded) v = std::max(v, 0.0f);
          if (k.form == kStraightRelu6) v = std::clamp(v, 0.0f, 6.0f);
          want[(y * w + i) * oc + o] = v;
        }
    for (bool fast : {false, true}) {
      SCOPED_TRACE(fast ? "fast path" : "reference kernels");
      const auto run = RunModel(file, {x_in}, fast);
      ASSERT_TRUE(run.allocated && run.invoked) << run.errors;
      // The forms differ in their number of nodes, so the expectation is that the whole graph is
      // on the fast path, whatever its length.
      EXPECT_EQ(run.fast_nodes, fast ? run.nodes : 0u);
      const auto d = MaxDiff(run.outputs[0], want);
      EXPECT_LE(d.max, 1e-4f) << "at " << d.at;
    }
  }
}

// The sum is written when the convolution runs, nodes before the ADD: a
// tensor that lives and dies between the two must not lend it its memory.
TEST(FastPath, AResidualAddTakenOnKeepsItsOwnMemory) {
  // If the memory of sum were reserved only from its own ADD onwards, square or kept could be
  // given the same place, and writing them would destroy a sum the convolution had already stored.
  ModelBuilder b;
  const int x = b.AddTensor({1, 6, 6, 8});
  const int conv = b.AddTensor({1, 6, 6, 8}), square = b.AddTensor({1, 6, 6, 8});
  const int kept = b.AddTensor({1, 6, 6, 8}), sum = b.AddTensor({1, 6, 6, 8}), out = b.AddTensor({1, 6, 6, 8});
  const auto w = Random(64, 61);
  b.AddOp(3, {x, b.AddFloats({8, 1, 1, 8}, w), -1}, {conv}, testing::ConvOptions(mf::Padding_VALID, 1, 1));
  b.AddOp(18, {x, x}, {square});     // lives from here...
  b.AddOp(0, {square, x}, {kept});   // ...to here, both before the ADD
  b.AddOp(0, {conv, x}, {sum});
  // Reads both sum and kept, so damage to either one reaches the output.
  b.AddOp(0, {sum, kept}, {out});
  b.SetInputs({x});
  b.SetOutputs({out});
  const auto in = Random(288, 62);
  std::vector<float> want(288);
  for (int p = 0; p < 36; ++p)
    for (int o = 0; o < 8; ++o) {
      float acc = 0;
      for (int ch = 0; ch < 8; ++ch) acc += in[p * 8 + ch] * w[o * 8 + ch];
      const float v = in[p * 8 + o];
      // The first part is sum, the convolution plus its residual, and the bracket is kept, the
      // square plus the input. For v = 2 the bracket gives 6.
      want[p * 8 + o] = acc + v + (v * v + v);
    }
  ExpectBothPaths(b.Finish(), {in}, want, Shape{1, 6, 6, 8}, 5, 1e-5f);
}

}  // namespace
}  // namespace ai::runtime
