// The fast path's own convolution kernels (AVX2 and FMA), for the shapes the
// two models are made of and XNNPACK runs at a fraction of the processor's
// speed: pointwise (1 x 1) convolutions, convolutions over an input of few
// channels (a model's first layer) and depthwise convolutions. The
// convolution also takes on what follows it in the models' residual blocks:
// the add of a block's input (zero-extended in its channels) and the clamp.
//
// Built once at allocation (weights packed, scratch sized); Run takes nothing
// from the heap. One Run at a time per kernel.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace ai::runtime::fast {

// Whether this processor runs the kernels (AVX2 and FMA).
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
  // nullptr; every output value is held to [lower, upper] last. Nullptr
  // when the processor lacks AVX2 or FMA or the geometry is not covered.
  static std::unique_ptr<ConvKernel> Create(const Geometry& g, const float* weights, const float* bias, float lower,
                                            float upper);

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

// A depthwise convolution of multiplier 1: out_c == in_c, no residual.
class DepthwiseKernel {
 public:
  using Geometry = ConvGeometry;

  static bool Covers(const Geometry& g);
  // weights in (1, height, width, channels) order, bias of in_c values or
  // nullptr; output values held to [lower, upper].
  static std::unique_ptr<DepthwiseKernel> Create(const Geometry& g, const float* weights, const float* bias,
                                                 float lower, float upper);
  void Run(const float* input, float* output, void* pool);

  const Geometry& geometry() const { return g_; }

 private:
  DepthwiseKernel() = default;
  // One task of a run: output row `row` (of batch x out_h).
  static void Task(void* kernel, size_t row);
  void RunRow(size_t row);

  Geometry g_;
  int groups_ = 0;  // groups of 8 channels
  float lower_ = 0, upper_ = 0;
  std::vector<float> weights_;  // [tap][groups_ * 8], zero past in_c
  std::vector<float> bias_;     // groups_ * 8
  const float* source_ = nullptr;
  float* output_ = nullptr;
};

}  // namespace ai::runtime::fast
