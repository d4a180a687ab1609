// The fast path's own convolution kernels against plain loops, over the
// shapes where their tiling has edges: output channels that fill no whole
// group of 8, rows that fill no whole tile or task, windows that hang over
// the input's border, a residual narrower than the output; on this thread
// and on a pool.
#include "ai/runtime/cpu_kernels.h"

#include <gtest/gtest.h>
#include <pthreadpool.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "ai/runtime/testing/run_model.h"

namespace ai::runtime::fast {
namespace {

using testing::MaxDiff;
using testing::Random;

// With infinite bounds the clamp changes nothing, so a case that names no bounds compares the bare
// sums.
constexpr float kInf = std::numeric_limits<float>::infinity();

// out[b][y][x][o] over the zero-padded input; weights (out, h, w, in) or,
// for depthwise, (1, h, w, channels).
std::vector<float> Naive(const ConvGeometry& g, bool depthwise, const std::vector<float>& in,
                         const std::vector<float>& w, const std::vector<float>& bias, const std::vector<float>& res,
                         float lower, float upper) {
  // The cast comes first so that the whole product is computed in size_t rather than int.
  std::vector<float> out(static_cast<size_t>(g.batch) * g.out_h * g.out_w * g.out_c);
  for (int b = 0; b < g.batch; ++b)
    for (int y = 0; y < g.out_h; ++y)
      for (int x = 0; x < g.out_w; ++x)
        for (int o = 0; o < g.out_c; ++o) {
          // The sum runs in double, so the reference's own rounding stays far below the tolerance
          // and a difference found is the kernel's. The bias is read for every output channel, so
          // callers must pass out_c values.
          double acc = bias[o];
          for (int ky = 0; ky < g.filter_h; ++ky)
            for (int kx = 0; kx < g.filter_w; ++kx) {
              // Position in the unpadded input, negative inside the top or left padding: with
              // stride 2 and padding 1, output row 0 and filter row 0 give -1, and output row 1
              // starts at input row 1.
              const int iy = y * g.stride_h - g.pad_top + ky * g.dilation_h;
              const int ix = x * g.stride_w - g.pad_left + kx * g.dilation_w;
              // Skipping a tap outside the input equals multiplying it by a zero border, which is
              // what the kernels' padded copy holds.
              if (iy < 0 || iy >= g.in_h || ix < 0 || ix >= g.in_w) continue;
              const float* px = &in[((static_cast<size_t>(b) * g.in_h + iy) * g.in_w + ix) * g.in_c];
              if (depthwise) {
                // Channel o meets only its own filter, so the same o indexes the input pixel and
                // the weights; this needs out_c equal to in_c.
                acc += px[o] * w[(ky * g.filter_w + kx) * g.out_c + o];
              } else {
                for (int c = 0; c < g.in_c; ++c) acc += px[c] * w[((o * g.filter_h + ky) * g.filter_w + kx) * g.in_c + c];
              }
            }
          const size_t at = ((static_cast<size_t>(b) * g.out_h + y) * g.out_w + x);
          // The residual has its own channel stride. At 24 residual channels for 28 outputs,
          // channels 24 to 27 take nothing. With residual_c 0 the test fails first, so an empty
          // res is never indexed.
          if (o < g.residual_c) acc += res[at * g.residual_c + o];
          // The residual is already in the sum here, so the bounds hold the final value and not
          // the convolution alone.
          out[at * g.out_c + o] = std::clamp(static_cast<float>(acc), lower, upper);
        }
  return out;
}

struct Case {
  const char* name;
  ConvGeometry g;
  float lower = -kInf, upper = kInf;
};

// Builds a geometry that is square in filter, stride, dilation and padding, and derives the output
// size from it. The residual stays off until WithResidual sets it.
ConvGeometry Geometry(int h, int w, int in_c, int out_c, int k, int stride, int pad_before, int pad_after,
                      int dilation = 1, int batch = 1) {
  ConvGeometry g;
  g.batch = batch;
  g.in_h = h;
  g.in_w = w;
  g.in_c = in_c;
  g.out_c = out_c;
  g.filter_h = g.filter_w = k;
  g.stride_h = g.stride_w = stride;
  g.dilation_h = g.dilation_w = dilation;
  g.pad_top = g.pad_left = pad_before;
  g.pad_bottom = g.pad_right = pad_after;
  // A dilated filter spans (k - 1) * dilation + 1 inputs, and the division drops a last step that
  // does not fit. Height 20 with k 5, stride 2 and padding 1/2 gives (20 + 3 - 4 - 1) / 2 + 1 = 10
  // rows; height 10 with k 3, stride 3 and no padding gives 7 / 3 + 1 = 3, leaving the last input
  // row unread.
  g.out_h = (h + pad_before + pad_after - (k - 1) * dilation - 1) / stride + 1;
  g.out_w = (w + pad_before + pad_after - (k - 1) * dilation - 1) / stride + 1;
  return g;
}

ConvGeometry WithResidual(ConvGeometry g, int channels) {
  g.residual_c = channels;
  return g;
}

// The parameter is the thread count. With 1 no pool is made and the kernels get nullptr, which
// runs them on the calling thread.
class CpuKernels : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!HasCpuKernels()) GTEST_SKIP() << "no AVX2 and FMA here, or turned off: the fast path uses XNNPACK alone";
    if (GetParam() > 1) pool_ = pthreadpool_create(GetParam());
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp or with one thread, and pool_ is still null then.
    if (pool_) pthreadpool_destroy(pool_);
  }
  pthreadpool_t pool_ = nullptr;
};

// Runs each geometry through Covers, Create and Run and compares with Naive on the same data. The
// channel counts are picked around groups of 8: 28 is three full groups and half a fourth, 36 is
// five groups, and a residual of 12 channels in 20 ends in the middle of the second group.
TEST_P(CpuKernels, ConvolutionsMatchThePlainLoop) {
  const Case cases[] = {
      {"pointwise, 7 of 8 channels, rows of no whole tile", Geometry(5, 7, 8, 7, 1, 1, 0, 0)},
      {"pointwise 24 -> 28 over several tasks", Geometry(13, 11, 24, 28, 1, 1, 0, 0)},
      {"pointwise 88 -> 2", Geometry(9, 9, 88, 2, 1, 1, 0, 0)},
      {"pointwise 96 -> 42, two pictures", Geometry(6, 5, 96, 42, 1, 1, 0, 0, 1, 2)},
      {"pointwise 16 -> 4 (the transposed convolution's)", Geometry(12, 16, 16, 4, 1, 1, 0, 0)},
      {"pointwise with relu6", Geometry(7, 9, 16, 24, 1, 1, 0, 0), 0.0f, 6.0f},
      {"pointwise with the residual as wide", WithResidual(Geometry(9, 10, 24, 24, 1, 1, 0, 0), 24)},
      {"pointwise, residual zero-extended 24 -> 28, relu", WithResidual(Geometry(9, 10, 24, 28, 1, 1, 0, 0), 24),
       0.0f, kInf},
      {"pointwise, residual 80 -> 88 in the last group", WithResidual(Geometry(5, 6, 80, 88, 1, 1, 0, 0), 80)},
      {"pointwise, residual 3 -> 42, a group without it", WithResidual(Geometry(4, 5, 16, 42, 1, 1, 0, 0), 3)},
      {"pointwise 24 -> 36: three groups together, then two", Geometry(5, 7, 24, 36, 1, 1, 0, 0)},
      {"pointwise 16 -> 20, three groups, the last partial, residual ending in the second",
       WithResidual(Geometry(3, 11, 16, 20, 1, 1, 0, 0), 12), -2.0f, 2.0f},
      {"5x5 stride 2, 3 -> 24, padding 1/2 (the face model's first)", Geometry(20, 18, 3, 24, 5, 2, 1, 2)},
      {"3x3 stride 2, 3 -> 16, padding 0/1 (the segmentation's first)", Geometry(17, 22, 3, 16, 3, 2, 0, 1)},
      {"3x3, 1 -> 5, dilation 2, padding 2", Geometry(9, 8, 1, 5, 3, 1, 2, 2, 2)},
      {"4 channels, 2x2 valid, residual", WithResidual(Geometry(6, 7, 4, 9, 2, 1, 0, 0), 9), -1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConvGeometry& g = c.g;
    // Checked before Create, which returns nullptr for an uncovered geometry; a failure here
    // points at the shape test and not at the building.
    ASSERT_TRUE(ConvKernel::Covers(g));
    const auto in = Random(static_cast<size_t>(g.batch) * g.in_h * g.in_w * g.in_c, 1);
    const auto w = Random(static_cast<size_t>(g.out_c) * g.filter_h * g.filter_w * g.in_c, 2);
    const auto bias = Random(g.out_c, 3);
    // The max keeps the buffer non-empty for cases without a residual. Its contents do not matter
    // there, since neither Naive nor the kernel reads them.
    const auto res = Random(static_cast<size_t>(g.batch) * g.out_h * g.out_w * std::max(g.residual_c, 1), 4, -4, 4);
    auto kernel = ConvKernel::Create(g, w.data(), bias.data(), c.lower, c.upper);
    ASSERT_TRUE(kernel);
    // NaN where nothing may write: past the output's end too.
    std::vector<float> out(static_cast<size_t>(g.batch) * g.out_h * g.out_w * g.out_c + 8, NAN);
    kernel->Run(in.data(), res.data(), out.data(), pool_);
    // The guard is as wide as one group of 8. A full 8-wide store for the last pixel of 7 channels
    // would spill one float past the output and replace a NaN here.
    EXPECT_TRUE(std::all_of(out.end() - 8, out.end(), [](float v) { return std::isnan(v); })) << "wrote past the end";
    out.resize(out.size() - 8);
    const auto d = MaxDiff(out, Naive(g, false, in, w, bias, res, c.lower, c.upper));
    // The bound is absolute and leaves room for single precision sums of up to 96 products, added
    // in another order than Naive's. A NaN left inside the output marks a value the kernel
    // skipped.
    EXPECT_LE(d.max, 2e-5f) << "at " << d.at;
  }
}

// The same comparison for one filter per channel. The 3 x 3 picture under a 5 x 5 filter has no
// window that lies wholly inside the input, so every output pixel reads the border.
TEST_P(CpuKernels, DepthwiseConvolutionsMatchThePlainLoop) {
  const Case cases[] = {
      {"3x3 stride 1 SAME, 24 channels", Geometry(9, 14, 24, 24, 3, 1, 1, 1)},
      {"3x3 stride 1, 28 channels (a partial group)", Geometry(6, 11, 28, 28, 3, 1, 1, 1), 0.0f, kInf},
      {"3x3 stride 2, padding 0/1", Geometry(12, 13, 16, 16, 3, 2, 0, 1)},
      {"5x5 stride 1, padding 2, narrower than a block", Geometry(3, 3, 40, 40, 5, 1, 2, 2)},
      {"5x5 stride 2, padding 1/2, 42 channels", Geometry(11, 18, 42, 42, 5, 2, 1, 2), 0.0f, 6.0f},
      {"3x3 dilation 2 (no sliding window)", Geometry(10, 12, 8, 8, 3, 1, 2, 2, 2)},
      {"2x2 valid, 5 channels, two pictures", Geometry(5, 9, 5, 5, 2, 1, 0, 0, 1, 2)},
      {"3x3 valid, 3 channels, stride 3", Geometry(10, 13, 3, 3, 3, 3, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConvGeometry& g = c.g;
    ASSERT_TRUE(DepthwiseKernel::Covers(g));
    const auto in = Random(static_cast<size_t>(g.batch) * g.in_h * g.in_w * g.in_c, 5);
    // One weight per tap and channel: no separate output channel dimension, as the multiplier is
    // 1.
    const auto w = Random(static_cast<size_t>(g.filter_h) * g.filter_w * g.in_c, 6);
    const auto bias = Random(g.in_c, 7);
    auto kernel = DepthwiseKernel::Create(g, w.data(), bias.data(), c.lower, c.upper);
    ASSERT_TRUE(kernel);
    std::vector<float> out(static_cast<size_t>(g.batch) * g.out_h * g.out_w * g.out_c + 8, NAN);
    kernel->Run(in.data(), out.data(), pool_);
    EXPECT_TRUE(std::all_of(out.end() - 8, out.end(), [](float v) { return std::isnan(v); })) << "wrote past the end";
    out.resize(out.size() - 8);
    // The empty residual is allowed because residual_c is 0 in every case above.
    const auto d = MaxDiff(out, Naive(g, true, in, w, bias, {}, c.lower, c.upper));
    EXPECT_LE(d.max, 2e-5f) << "at " << d.at;
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, CpuKernels, ::testing::Values(1, 3),
                         [](const ::testing::TestParamInfo<int>& i) { return std::to_string(i.param) + "threads"; });

TEST(CpuKernelsCover, WhatTheyDoNotComputeIsLeftToXnnpack) {
  // Beyond four input channels only a 1 x 1 convolution of stride 1 without padding is covered, so
  // the larger filter rules out this one and the stride the next.
  EXPECT_FALSE(ConvKernel::Covers(Geometry(8, 8, 16, 16, 3, 1, 1, 1))) << "3x3 over 16 channels";
  EXPECT_FALSE(ConvKernel::Covers(Geometry(8, 8, 16, 16, 1, 2, 0, 0))) << "1x1 of stride 2 over 16 channels";
  EXPECT_FALSE(ConvKernel::Covers(WithResidual(Geometry(4, 4, 8, 8, 1, 1, 0, 0), 9))) << "a residual wider";
  ConvGeometry off = Geometry(8, 8, 3, 8, 3, 1, 1, 1);
  // Column 8 would start at input column 7 and reach 9, while one column of right padding ends at
  // 8. With 3 input channels the shape is otherwise covered, so only the window can refuse it.
  off.out_w += 1;  // a window past the padding
  EXPECT_FALSE(ConvKernel::Covers(off));
  ConvGeometry multiplier = Geometry(8, 8, 4, 4, 3, 1, 1, 1);
  multiplier.out_c = 8;
  EXPECT_FALSE(DepthwiseKernel::Covers(multiplier));
  // A depthwise kernel takes its residual through AddResidual, after the clamp, and not through
  // the geometry.
  EXPECT_FALSE(DepthwiseKernel::Covers(WithResidual(Geometry(8, 8, 4, 4, 3, 1, 1, 1), 4)));
}

// The model tests run a second time with the setting 0; they test the
// XNNPACK-only path only if it takes the kernels out, and no kernel can be
// built then.
TEST(CpuKernelsSetting, ZeroLeavesTheFastPathToXnnpackWhateverTheProcessor) {
  // The test reads the setting it was started with instead of changing it: HasCpuKernels reads it
  // once, so a change made here could come too late.
  const char* setting = std::getenv("TESSIK_RUNTIME_CPU_KERNELS");
  const bool off = setting && std::string(setting) == "0";
  const bool processor = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  EXPECT_EQ(HasCpuKernels(), processor && !off);
  const std::vector<float> weights(8 * 8, 1.0f), bias(8, 0.0f);
  // This geometry is covered, so a nullptr can only come from the kernels being off.
  const bool built = ConvKernel::Create(Geometry(4, 4, 8, 8, 1, 1, 0, 0), weights.data(), bias.data(), -kInf, kInf,
                                        false) != nullptr;
  EXPECT_EQ(built, processor && !off);
}

}  // namespace
}  // namespace ai::runtime::fast
