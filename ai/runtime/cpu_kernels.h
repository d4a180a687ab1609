// The fast path's own kernels (AVX2 and FMA), for the shapes the two models
// are made of and XNNPACK runs at a fraction of the processor's speed:
// pointwise (1 x 1) convolutions, convolutions over an input of few channels
// (a model's first layer), depthwise convolutions, the segmentation model's
// last projection onto 2 x 2 output pixels, per-channel scaling and bilinear
// resizing. The convolutions also take on what follows them in the models'
// blocks: the add of a block's input (zero-extended in its channels), the
// clamp and a hard swish; the depthwise convolution and the scaling take on
// the add of a skip connection.
//
// Built once at allocation (weights packed, scratch sized); Run takes nothing
// from the heap. One Run at a time per kernel.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace ai::runtime::fast {

// Whether the kernels run: this processor has AVX2 and FMA, and the setting
// TESSIK_RUNTIME_CPU_KERNELS is not 0. With it 0 the fast path runs on XNNPACK
// alone, without the kernels and the fusions that go with them, as on a
// processor without AVX2: the way to run that path on one that has it. Read
// once, at the first call; every interpreter of the process takes one path.
bool HasCpuKernels();

// One NHWC convolution's shapes.
struct ConvGeometry {
  int batch = 1;
  int in_h = 0, in_w = 0, in_c = 0;
  int out_h = 0, out_w = 0, out_c = 0;
  int filter_h = 1, filter_w = 1;
  int stride_h = 1, stride_w = 1;
  int dilation_h = 1, dilation_w = 1;
  int pad_top = 0, pad_left = 0, pad_bottom = 0, pad_right = 0;
  // Channels of the residual added to the output, 0 for none. Output
  // channel n takes residual channel n when n < residual_c and nothing
  // otherwise (a residual zero-extended in its channels).
  int residual_c = 0;

  bool padded() const { return pad_top > 0 || pad_left > 0 || pad_bottom > 0 || pad_right > 0; }
  // Sizes positive, and every window inside the padded input.
  bool sound() const;
};

// The input copied inside a zero border, so that no window needs a bounds
// test.
class PaddedInput {
 public:
  void Size(const ConvGeometry& g);
  // The copy of `input`, refreshed.
  const float* Fill(const ConvGeometry& g, const float* input);
  int height() const { return h_; }
  int width() const { return w_; }

 private:
  std::vector<float> data_;
  int h_ = 0, w_ = 0;
};

class ConvKernel {
 public:
  using Geometry = ConvGeometry;

  // Whether the kernel computes a convolution of this geometry: a 1 x 1
  // convolution of stride 1 without padding, or any convolution of at most
  // four input channels; residual_c at most out_c.
  static bool Covers(const Geometry& g);

  // weights in (out, height, width, in) order; bias of out_c values or
  // nullptr; every output value is held to [lower, upper] last and, with
  // hard_swish, then goes through the hard swish x * relu6(x + 3) / 6.
  // Nullptr when the kernels do not run (HasCpuKernels) or the geometry is
  // not covered.
  static std::unique_ptr<ConvKernel> Create(const Geometry& g, const float* weights, const float* bias, float lower,
                                            float upper, bool hard_swish = false);

  // out = clamp(conv(input) + bias + residual); residual is read only when
  // the geometry has one. pool: a pthreadpool or nullptr for this thread.
  void Run(const float* input, const float* residual, float* output, void* pool);

  const Geometry& geometry() const { return g_; }

 private:
  ConvKernel() = default;
  // One task of a run: a range of output rows (a row is one output pixel's
  // channels).
  static void Task(void* kernel, size_t task);
  void RunRows(size_t first, size_t count);

  Geometry g_;
  bool pointwise_ = false;  // 1 x 1, stride 1, no padding: the input is the window matrix
  int k_ = 0;               // window length: filter_h * filter_w * in_c
  int panels_ = 0;          // groups of 8 output channels
  float lower_ = 0, upper_ = 0;
  bool swish_ = false;
  std::vector<float> packed_;            // [panel][k][8], zero past out_c, from packed_begin_
  const float* packed_begin_ = nullptr;  // 32-byte aligned inside packed_
  std::vector<float> bias_;              // panels_ * 8 values, zero past out_c
  std::vector<int> offsets_;             // per window element: its place after the window's first, in floats
  PaddedInput padded_;

  // The current run's tensors.
  const float* source_ = nullptr;  // the input, or its padded copy
  const float* residual_ = nullptr;
  float* output_ = nullptr;
};

// A depthwise convolution of multiplier 1: out_c == in_c; the geometry has
// no residual (one of the output's shape may be added after the clamp).
class DepthwiseKernel {
 public:
  using Geometry = ConvGeometry;

  static bool Covers(const Geometry& g);
  // weights in (1, height, width, channels) order, bias of in_c values or
  // nullptr; output values held to [lower, upper], then through the hard
  // swish with hard_swish.
  static std::unique_ptr<DepthwiseKernel> Create(const Geometry& g, const float* weights, const float* bias,
                                                 float lower, float upper, bool hard_swish = false);
  // From now on Run adds a residual to the clamped output (an ADD after the
  // convolution and its RELU) and holds the sum to [lower, upper].
  void AddResidual(float lower, float upper);
  // residual: of the output's shape, read when AddResidual was called.
  void Run(const float* input, float* output, void* pool, const float* residual = nullptr);

  const Geometry& geometry() const { return g_; }

 private:
  DepthwiseKernel() = default;
  // One task of a run: output row `row` (of batch x out_h).
  static void Task(void* kernel, size_t row);
  void RunRow(size_t row);

  Geometry g_;
  int groups_ = 0;  // groups of 8 channels
  float lower_ = 0, upper_ = 0;
  bool swish_ = false;
  bool adds_ = false;  // a residual after the clamp
  float sum_lower_ = 0, sum_upper_ = 0;
  std::vector<float> weights_;  // [tap][groups_ * 8], zero past in_c
  std::vector<float> bias_;     // groups_ * 8
  const float* source_ = nullptr;
  const float* residual_ = nullptr;
  float* output_ = nullptr;
};

// Each input pixel of a multiple of 8 channels projected onto the 2 x 2
// output pixels of one channel that it becomes (a transposed convolution
// whose filter and stride are both 2): output [batch][2 in_h][2 in_w][1].
class Block2Kernel {
 public:
  static bool Covers(int in_c, int block, int out_c) { return in_c > 0 && in_c % 8 == 0 && block == 2 && out_c == 1; }
  // weights: 4 rows of in_c values, row ky * 2 + kx for output pixel
  // (2y + ky, 2x + kx); bias: one value per row.
  static std::unique_ptr<Block2Kernel> Create(int batch, int in_h, int in_w, int in_c, const float* weights,
                                              const float* bias);
  void Run(const float* input, float* output, void* pool);

 private:
  Block2Kernel() = default;
  // One task of a run: input row `row` (of batch x in_h).
  static void Task(void* kernel, size_t row);

  int batch_ = 0, in_h_ = 0, in_w_ = 0, in_c_ = 0;
  std::vector<float> weights_, bias_;
  const float* input_ = nullptr;
  float* output_ = nullptr;
};

// Rows of `channels` values each multiplied by one value per channel (a
// tensor times its per-channel scale), plus a residual of the same shape
// where there is one, held to [lower, upper].
class ChannelScaleKernel {
 public:
  static std::unique_ptr<ChannelScaleKernel> Create(size_t rows, int channels, float lower, float upper);
  // output[r][c] = clamp(input[r][c] * scale[c] + residual[r][c]), the
  // product rounded before the add; residual nullptr for none.
  void Run(const float* input, const float* scale, const float* residual, float* output, void* pool);

 private:
  ChannelScaleKernel() = default;
  static void Task(void* kernel, size_t task);

  size_t rows_ = 0;
  int channels_ = 0;
  float lower_ = 0, upper_ = 0;
  const float* input_ = nullptr;
  const float* scale_ = nullptr;
  const float* residual_ = nullptr;
  float* output_ = nullptr;
};

// A bilinear resize of NHWC pictures, sampled where the reference kernel
// samples (ResizeTap).
class ResizeBilinearKernel {
 public:
  static std::unique_ptr<ResizeBilinearKernel> Create(int batch, int in_h, int in_w, int channels, int out_h,
                                                      int out_w, bool align_corners, bool half_pixel_centers);
  void Run(const float* input, float* output, void* pool);

 private:
  ResizeBilinearKernel() = default;
  // One task of a run: output row `row` (of batch x out_h).
  static void Task(void* kernel, size_t row);

  int batch_ = 0, in_h_ = 0, in_w_ = 0, channels_ = 0, out_h_ = 0, out_w_ = 0;
  std::vector<int> rows_;        // per output row: its two input rows
  std::vector<float> row_frac_;  // per output row
  std::vector<int> columns_;     // per output column: its two input columns
  std::vector<float> column_frac_;
  const float* input_ = nullptr;
  float* output_ = nullptr;
};

}  // namespace ai::runtime::fast
