/*
 * Turns a graph node into an operator bound to its tensors' memory, on XNNPACK or on the runtime's
 * own kernels. Setup checks the node, tries an own kernel first where one may apply, and returns
 * an opaque Handle, or nullptr when the node is not taken. The handle keeps raw pointers into the
 * tensors, so shapes and data addresses must be final before Setup and stay valid until Delete.
 * Run then executes the handle any number of times. TakesResidual and TakesResize answer
 * beforehand whether a node can absorb a neighbouring operation.
 */
#include "ai/runtime/xnn_ops.h"

#include "ai/runtime/cpu_kernels.h"
#include "platform/base/processors.h"

#include <pthreadpool.h>
#include <xnnpack.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace ai::runtime::fast {
namespace {

// Counts the allocation requests XNNPACK makes through kAllocator, failed ones included; frees are
// not subtracted. Relaxed order is enough because the number guards no other memory. A Handle's
// scratch comes from operator new and is not counted.
std::atomic<uint64_t> g_allocations{0};

void* Allocate(void*, size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size);
}
void* Reallocate(void*, void* pointer, size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::realloc(pointer, size);
}
void Deallocate(void*, void* pointer) { std::free(pointer); }
void* AlignedAllocate(void*, size_t alignment, size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = nullptr;
  // posix_memalign wants a multiple of the pointer size, so a request for 4 becomes 8 on a 64-bit
  // machine. Its memory is released with plain free, as AlignedDeallocate does.
  if (posix_memalign(&p, std::max(alignment, sizeof(void*)), size) != 0) return nullptr;
  return p;
}
void AlignedDeallocate(void*, void* pointer) { std::free(pointer); }

// The leading nullptr is the context XNNPACK passes back as the first argument of every callback;
// none of them reads it.
const xnn_allocator kAllocator = {nullptr, Allocate, Reallocate, Deallocate, AlignedAllocate, AlignedDeallocate};

bool Ok(xnn_status s) { return s == xnn_status_success; }

// What Setup hands out: one operator, or two run in turn over a buffer of
// their own that lives as long as they do; or one of the own kernels over
// its tensors (a convolution's output spread out when it is a transposed one).
struct Handle {
  // Run executes these in index order: with two, the first fills scratch and the second reads it.
  xnn_operator_t ops[2] = {nullptr, nullptr};
  // Operators and kernels hold its address, so it must reach its final size before data() is
  // handed out and must not be resized afterwards.
  std::vector<float> scratch;
  std::unique_ptr<ConvKernel> conv;
  std::unique_ptr<DepthwiseKernel> depthwise;
  std::unique_ptr<ChannelScaleKernel> scale;
  std::unique_ptr<ResizeBilinearKernel> resize;
  std::unique_ptr<Block2Kernel> block2;
  // The pointers from here on are borrowed: they lead into tensors, or into scratch, and are never
  // freed by the handle.
  const float* scale_values = nullptr;
  const float* resize_input = nullptr;
  float* resize_output = nullptr;
  // Shared by conv, depthwise, scale and block2, which works because a handle holds at most one of
  // those four. resize has its own pair since it can follow a convolution.
  const float* conv_input = nullptr;
  const float* conv_residual = nullptr;
  float* conv_output = nullptr;
  // A transposed convolution's output, when the kernel computes one: the
  // kernel writes each input pixel's block x block output pixels as one row
  // of scratch, and they are spread out into `spread`.
  int block = 0;
  float* spread = nullptr;
  // The body runs before the members are destroyed, so the operators go while scratch still
  // exists. Null entries are skipped, which lets a half-built handle be dropped on a failed setup.
  ~Handle() {
    for (xnn_operator_t op : ops)
      if (op) xnn_delete_operator(op);
  }
};

// Takes over the kernel and passes a null one on as nullptr, so a refused Create needs no check at
// the call. residual may be null.
void* Wrap(std::unique_ptr<ConvKernel> conv, const float* input, const float* residual, float* output) {
  if (!conv) return nullptr;
  auto* h = new Handle;
  h->conv = std::move(conv);
  h->conv_input = input;
  h->conv_residual = residual;
  h->conv_output = output;
  return h;
}

// scratch [batch][h][w][block][block][c] into out [batch][h * block][w * block][c].
void Spread(const float* scratch, int batch, int h, int w, int block, int c, float* out) {
  const size_t run = static_cast<size_t>(block) * c;  // one output row's part of a pixel
  const size_t out_row = static_cast<size_t>(w) * run;
  for (int b = 0; b < batch; ++b)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // A pixel owns block rows of run floats in scratch. With block 2, c 1 and w 3, run is 2
        // and out_row 6: pixel y 1, x 2 of the first image starts at scratch (1 * 3 + 2) * 2 * 2 =
        // 20. Its floats 20 and 21 go to out 2 * 6 + 4 = 16 and 17, and 22 and 23 go one output
        // row lower, to 22 and 23.
        const float* from = scratch + ((static_cast<size_t>(b) * h + y) * w + x) * run * block;
        for (int ky = 0; ky < block; ++ky) {
          float* to = out + ((static_cast<size_t>(b) * h + y) * block + ky) * out_row + x * run;
          for (size_t i = 0; i < run; ++i) to[i] = from[ky * run + i];
        }
      }
}

// Takes ownership of the operator; nullptr passes through, so the SetUp functions returning an
// xnn_operator_t can be wrapped unchecked.
void* Wrap(xnn_operator_t op) {
  if (!op) return nullptr;
  auto* h = new Handle;
  h->ops[0] = op;
  return h;
}

// An optional input, such as a bias, may be absent by a shorter list or by a null entry; both read
// as nullptr here.
const Tensor* In(const NodeView& n, int i) { return i < n.num_inputs ? n.inputs[i] : nullptr; }
Tensor* Out(const NodeView& n, int i) { return i < n.num_outputs ? n.outputs[i] : nullptr; }
// Weights must be constant because they are packed when an operator is created; values written
// later would go unseen.
bool ConstFloat(const Tensor* t) { return t && t->constant && t->type == kTypeFloat32; }
// Null in, null out: a missing bias reaches XNNPACK as a null pointer, which means no bias. The
// overload for outputs needs a tensor.
const float* F(const Tensor* t) { return t ? t->data_as<const float>() : nullptr; }
float* F(Tensor* t) { return t->data_as<float>(); }

// Last dimension and the count of rows above it, for element-wise operators.
void Rows(const Tensor* t, size_t* channels, size_t* batch) {
  // The caller must have ruled out a count of -1, which the cast would turn into a huge batch. [2,
  // 3, 4] gives 4 channels and 24 / 4 = 6 rows; a rank 0 tensor gives 1 and 1.
  const int64_t n = t->dims.elements();
  const size_t c = t->dims.size > 0 && t->dims[t->dims.size - 1] > 0 ? t->dims[t->dims.size - 1] : 1;
  *channels = c;
  *batch = static_cast<size_t>(n) / c;
}

// The own kernels' view of a convolution node.
ConvGeometry GeometryOf(const NodeView& n) {
  const Tensor* input = In(n, 0);
  const Tensor* filter = In(n, 1);
  const Tensor* output = Out(n, 0);
  const BuiltinData& p = *n.data;
  ConvGeometry g;
  if (!input || !filter || !output || input->dims.size != 4 || filter->dims.size != 4 || output->dims.size != 4)
    return g;  // covered by nothing
  g.batch = input->dims[0];
  g.in_h = input->dims[1];
  g.in_w = input->dims[2];
  g.in_c = input->dims[3];
  g.out_h = output->dims[1];
  g.out_w = output->dims[2];
  g.out_c = output->dims[3];
  // Window size, strides and padding come from the parsed options, not from the filter tensor.
  // Callers therefore compare the filter's own dimensions with them before its data is used.
  g.filter_h = p.filter_h;
  g.filter_w = p.filter_w;
  g.stride_h = p.stride_h;
  g.stride_w = p.stride_w;
  g.dilation_h = p.dilation_h;
  g.dilation_w = p.dilation_w;
  g.pad_top = p.pad_top;
  g.pad_left = p.pad_left;
  g.pad_bottom = p.pad_bottom;
  g.pad_right = p.pad_right;
  if (n.residual) {
    const Tensor* r = n.residual;
    // Batch, height and width must match the output, while the channel count may differ and is
    // left for Covers to judge. A misfit becomes -1 instead of 0, so that the residual is refused
    // rather than dropped.
    const bool fits = r->type == kTypeFloat32 && r->dims.size == 4 && r->dims[0] == g.batch && r->dims[1] == g.out_h &&
                      r->dims[2] == g.out_w;
    g.residual_c = fits ? r->dims[3] : -1;  // -1: covered by nothing
  }
  return g;
}

// Builds nothing, so TakesResidual can use it as its answer. The filter is laid out [out channels,
// height, width, in channels]; asking for its last dimension to equal the input's channels keeps
// grouped convolutions out.
bool OwnConvFits(const NodeView& n) {
  const Tensor* filter = In(n, 1);
  const Tensor* bias = In(n, 2);
  const Tensor* input = In(n, 0);
  const Tensor* output = Out(n, 0);
  return n.code == kBuiltinConv2d && HasCpuKernels() && input && output && input->type == kTypeFloat32 &&
         output->type == kTypeFloat32 && ConstFloat(filter) && (!bias || ConstFloat(bias)) &&
         filter->dims.size == 4 && filter->dims[0] == output->dims[3] && filter->dims[1] == n.data->filter_h &&
         filter->dims[2] == n.data->filter_w && filter->dims[3] == input->dims[3] &&
         (!bias || (bias->dims.size == 1 && bias->dims[0] == output->dims[3])) &&
         ConvKernel::Covers(GeometryOf(n));
}

// Relies on OwnConvFits having accepted the node and repeats none of its checks.
void* SetUpOwnConv(const NodeView& n) {
  float lower, upper;
  ActivationRange(n.data->activation, &lower, &upper);
  return Wrap(ConvKernel::Create(GeometryOf(n), F(In(n, 1)), F(In(n, 2)), lower, upper, n.hard_swish), F(In(n, 0)),
              n.residual ? F(n.residual) : nullptr, F(Out(n, 0)));
}

// A depthwise convolution of multiplier 1, with its residual where it has
// one, on the own kernel, or nullptr.
void* SetUpOwnDepthwise(const NodeView& n) {
  const Tensor* input = In(n, 0);
  const Tensor* filter = In(n, 1);
  const Tensor* bias = In(n, 2);
  Tensor* output = Out(n, 0);
  // With multiplier 1 the filter is [1, height, width, channels], and both it and the bias carry
  // one entry per output channel.
  if (!HasCpuKernels() || n.data->depth_multiplier != 1 || !input || !output || input->type != kTypeFloat32 ||
      output->type != kTypeFloat32 || !ConstFloat(filter) || (bias && !ConstFloat(bias)) || filter->dims.size != 4 ||
      filter->dims[0] != 1 || filter->dims[3] != output->dims[3] ||
      (bias && (bias->dims.size != 1 || bias->dims[0] != output->dims[3])))
    return nullptr;
  ConvGeometry g = GeometryOf(n);
  g.residual_c = 0;  // its residual comes after the clamp, outside the geometry
  if (!DepthwiseKernel::Covers(g) || filter->dims[1] != g.filter_h || filter->dims[2] != g.filter_w) return nullptr;
  float lower, upper;
  ActivationRange(n.data->activation, &lower, &upper);
  const Tensor* residual = n.residual;
  // The shapes must be identical: no broadcasting is done for the residual.
  if (residual && (residual->type != kTypeFloat32 || !(residual->dims == output->dims))) return nullptr;
  auto kernel = DepthwiseKernel::Create(g, F(filter), F(bias), lower, upper, n.hard_swish);
  if (!kernel) return nullptr;
  if (residual) {
    // The same two variables now take the range applied after the addition. The convolution's own
    // range went into Create above, so this must stay behind it.
    ActivationRange(n.residual_activation, &lower, &upper);
    kernel->AddResidual(lower, upper);
  }
  auto* h = new Handle;
  h->depthwise = std::move(kernel);
  h->conv_input = F(input);
  h->conv_residual = residual ? F(residual) : nullptr;
  h->conv_output = F(output);
  return h;
}

// Expects a 4-D NHWC input and output. The operator returned belongs to the caller, who puts it
// into a Handle with Wrap.
xnn_operator_t SetUpConv(const NodeView& n, void* pool, bool depthwise) {
  const Tensor* input = In(n, 0);
  const Tensor* filter = In(n, 1);
  const Tensor* bias = In(n, 2);
  Tensor* output = Out(n, 0);
  if (!ConstFloat(filter) || (bias && !ConstFloat(bias))) return nullptr;
  const BuiltinData& p = *n.data;
  float lower, upper;
  ActivationRange(p.activation, &lower, &upper);
  const size_t ic = input->dims[3];
  const size_t oc = output->dims[3];
  xnn_operator_t op = nullptr;
  // Depthwise means one group per input channel: 32 channels with multiplier 2 make 32 groups of 1
  // input and 2 outputs, 64 in all. The flag tells XNNPACK that the filter is stored [1, height,
  // width, channels]. The ordinary form is a single group.
  const xnn_status created =
      depthwise
          ? xnn_create_convolution2d_nhwc_f32(p.pad_top, p.pad_right, p.pad_bottom, p.pad_left, p.filter_h,
                                              p.filter_w, p.stride_h, p.stride_w, p.dilation_h, p.dilation_w,
                                              ic, 1, p.depth_multiplier, ic, oc, F(filter), F(bias), lower,
                                              upper, XNN_FLAG_DEPTHWISE_CONVOLUTION, &op)
          : xnn_create_convolution2d_nhwc_f32(p.pad_top, p.pad_right, p.pad_bottom, p.pad_left, p.filter_h,
                                              p.filter_w, p.stride_h, p.stride_w, p.dilation_h, p.dilation_w, 1,
                                              ic, oc, ic, oc, F(filter), F(bias), lower, upper, 0, &op);
  if (!Ok(created)) return nullptr;
  // Setup fixes the sizes and data pointers. Until it succeeds no Handle owns the operator, so a
  // failure has to delete it here; the functions below follow the same pattern.
  if (!Ok(xnn_setup_convolution2d_nhwc_f32(op, input->dims[0], input->dims[1], input->dims[2], F(input),
                                           F(output), static_cast<pthreadpool_t>(pool)))) {
    xnn_delete_operator(op);
    return nullptr;
  }
  return op;
}

// The operands of a MUL of a tensor by one value per channel ([..., C] times
// a tensor of C values with every other dimension 1), with its residual (of
// the output's shape) where it has one: false when it is no such MUL.
bool ChannelScaleOperands(const NodeView& n, const Tensor** whole, const Tensor** scale) {
  const Tensor* a = In(n, 0);
  const Tensor* b = In(n, 1);
  const Tensor* output = Out(n, 0);
  if (n.code != kBuiltinMul || !a || !b || !output || a->type != kTypeFloat32 || b->type != kTypeFloat32 ||
      output->type != kTypeFloat32)
    return false;
  if (n.residual && (n.residual->type != kTypeFloat32 || !(n.residual->dims == output->dims))) return false;
  // Last dimension and element count both equal to channels leave 1 for every other dimension. For
  // 16 channels, [1, 1, 1, 16] and [16] pass, while [16, 1] fails on its last dimension and [2, 1,
  // 1, 16] on its count of 32.
  auto per_channel = [](const Tensor* t, int channels) {
    return t->dims.size >= 1 && t->dims[t->dims.size - 1] == channels && t->dims.elements() == channels;
  };
  auto fits = [&](const Tensor* w, const Tensor* s) {
    // The output must have the shape of the whole operand, so the scale is the only side that is
    // broadcast.
    return output->dims == w->dims && w->dims.size >= 1 && s->dims.size <= w->dims.size &&
           per_channel(s, w->dims[w->dims.size - 1]);
  };
  // When both orders fit, as with two [1, 16] tensors, the first operand counts as the whole; the
  // product is the same either way.
  if (fits(a, b)) {
    *whole = a;
    *scale = b;
    return true;
  }
  if (fits(b, a)) {
    *whole = b;
    *scale = a;
    return true;
  }
  return false;
}

// Such a MUL on the own kernel, or nullptr.
void* SetUpOwnChannelScale(const NodeView& n) {
  const Tensor *whole = nullptr, *scale = nullptr;
  if (!ChannelScaleOperands(n, &whole, &scale)) return nullptr;
  Tensor* output = Out(n, 0);
  size_t channels, rows;
  // The kernel sees the whole tensor as rows of channels: [1, 8, 8, 16] becomes 64 rows of 16.
  Rows(whole, &channels, &rows);
  float lower, upper;
  ActivationRange(n.data->activation, &lower, &upper);
  auto kernel = ChannelScaleKernel::Create(rows, static_cast<int>(channels), lower, upper);
  if (!kernel) return nullptr;
  auto* h = new Handle;
  h->scale = std::move(kernel);
  h->conv_input = F(whole);
  // Only the address is kept, so the scale need not be constant: an earlier node may compute it
  // anew in each run.
  h->scale_values = F(scale);
  h->conv_residual = n.residual ? F(n.residual) : nullptr;
  h->conv_output = F(output);
  return h;
}

// A bilinear resize of a float NHWC tensor on the own kernel, or nullptr.
void* SetUpOwnResize(const NodeView& n) {
  const Tensor* input = In(n, 0);
  Tensor* output = Out(n, 0);
  // Batch and channels must agree, because the resize changes height and width alone.
  if (!input || !output || input->type != kTypeFloat32 || output->type != kTypeFloat32 || input->dims.size != 4 ||
      output->dims.size != 4 || output->dims[0] != input->dims[0] || output->dims[3] != input->dims[3])
    return nullptr;
  auto kernel = ResizeBilinearKernel::Create(input->dims[0], input->dims[1], input->dims[2], input->dims[3],
                                             output->dims[1], output->dims[2], n.data->align_corners,
                                             n.data->half_pixel_centers);
  if (!kernel) return nullptr;
  auto* h = new Handle;
  h->resize = std::move(kernel);
  h->resize_input = F(input);
  h->resize_output = F(output);
  return h;
}

// A 1 x 1 convolution without a clamp run before the bilinear resize of its
// input (NodeView::resize): into scratch at the input's size, then resized
// into the output. Nullptr when the own kernels do not take it.
void* SetUpOwnConvBeforeResize(const NodeView& n) {
  // Takes every check upon itself, because TakesResize calls it directly, without SetupNode's
  // tests in front.
  const Tensor* input = In(n, 0);
  const Tensor* filter = In(n, 1);
  const Tensor* bias = In(n, 2);
  Tensor* output = Out(n, 0);
  const BuiltinData& p = *n.data;
  if (!n.resize || n.residual || n.hard_swish || n.code != kBuiltinConv2d || !HasCpuKernels() || !input || !output ||
      input->type != kTypeFloat32 || output->type != kTypeFloat32 || input->dims.size != 4 ||
      output->dims.size != 4 || !ConstFloat(filter) || (bias && !ConstFloat(bias)) || filter->dims.size != 4)
    return nullptr;
  const int batch = input->dims[0], ih = input->dims[1], iw = input->dims[2], ic = input->dims[3];
  const int oc = output->dims[3];
  if (filter->dims[0] != oc || filter->dims[1] != 1 || filter->dims[2] != 1 || filter->dims[3] != ic ||
      output->dims[0] != batch || (bias && (bias->dims.size != 1 || bias->dims[0] != oc)))
    return nullptr;
  // The swap holds because bilinear weights sum to 1 and w * x + b is linear, rounding aside.
  // Halfway between 1 and 3 with w 2 and b 1, resizing first gives 2, then 5; convolving first
  // gives 3 and 7, then 5. A clamp at 6 would break this: 3 and 6 average to 4.5.
  if (p.activation != Activation::kNone || p.stride_h != 1 || p.stride_w != 1 || p.pad_top != 0 || p.pad_left != 0 ||
      p.pad_bottom != 0 || p.pad_right != 0)
    return nullptr;
  // Filled by hand, not by GeometryOf: the output tensor already has the resized height and width,
  // while the convolution writes at the input's size.
  ConvGeometry g;
  g.batch = batch;
  g.in_h = g.out_h = ih;
  g.in_w = g.out_w = iw;
  g.in_c = ic;
  g.out_c = oc;
  const float inf = std::numeric_limits<float>::infinity();
  auto conv = ConvKernel::Create(g, F(filter), F(bias), -inf, inf);
  auto resize = ResizeBilinearKernel::Create(batch, ih, iw, oc, output->dims[1], output->dims[2],
                                             n.resize->align_corners, n.resize->half_pixel_centers);
  if (!conv || !resize) return nullptr;
  // Held by a unique_ptr because the scratch allocation below may throw; the handle is then freed
  // on the way out.
  auto h = std::make_unique<Handle>();
  h->scratch.resize(static_cast<size_t>(batch) * ih * iw * oc);
  h->conv = std::move(conv);
  h->conv_input = F(input);
  h->conv_output = h->scratch.data();
  h->resize = std::move(resize);
  // The resize reads what the convolution wrote, so Run has to keep conv ahead of resize.
  h->resize_input = h->scratch.data();
  h->resize_output = F(output);
  return h.release();
}

xnn_operator_t SetUpBinary(const NodeView& n, void* pool, bool multiply) {
  const Tensor* a = In(n, 0);
  const Tensor* b = In(n, 1);
  Tensor* output = Out(n, 0);
  float lower, upper;
  ActivationRange(n.data->activation, &lower, &upper);
  xnn_operator_t op = nullptr;
  const xnn_status created = multiply ? xnn_create_multiply_nd_f32(lower, upper, 0, &op)
                                      : xnn_create_add_nd_f32(lower, upper, 0, &op);
  if (!Ok(created)) return nullptr;
  size_t sa[kMaxDims], sb[kMaxDims];
  // Each operand keeps its own shape and XNNPACK broadcasts them, aligned at the last dimension:
  // [1, 8, 8, 16] and [16] combine per channel. The arrays suffice because a Shape's rank is at
  // most kMaxDims.
  for (int i = 0; i < a->dims.size; ++i) sa[i] = a->dims[i];
  for (int i = 0; i < b->dims.size; ++i) sb[i] = b->dims[i];
  const xnn_status setup =
      multiply ? xnn_setup_multiply_nd_f32(op, a->dims.size, sa, b->dims.size, sb, F(a), F(b), F(output),
                                           static_cast<pthreadpool_t>(pool))
               : xnn_setup_add_nd_f32(op, a->dims.size, sa, b->dims.size, sb, F(a), F(b), F(output),
                                      static_cast<pthreadpool_t>(pool));
  if (!Ok(setup)) {
    xnn_delete_operator(op);
    return nullptr;
  }
  return op;
}

xnn_operator_t SetUpUnary(const NodeView& n, void* pool) {
  const Tensor* input = In(n, 0);
  Tensor* output = Out(n, 0);
  // Rows needs a positive count; an empty input or one whose count is -1 is refused first.
  if (input->dims.elements() <= 0) return nullptr;
  size_t c, batch;
  Rows(input, &c, &batch);
  xnn_operator_t op = nullptr;
  xnn_status created = xnn_status_unsupported_parameter;
  switch (n.code) {
    case kBuiltinRelu:
      created = xnn_create_clamp_nc_f32(c, c, c, 0.0f, std::numeric_limits<float>::infinity(), 0, &op);
      break;
    case kBuiltinHardSwish: created = xnn_create_hardswish_nc_f32(c, c, c, 0, &op); break;
    case kBuiltinLogistic: created = xnn_create_sigmoid_nc_f32(c, c, c, 0, &op); break;
    case kBuiltinDequantize: created = xnn_create_convert_nc_f16_f32(c, c, c, 0, &op); break;
    // A reshape leaves the order of the elements alone, so it is a plain copy counted by the
    // input's shape. The copy moves 32-bit units, which is why SetupNode admits only types of 4
    // bytes.
    case kBuiltinReshape: created = xnn_create_copy_nc_x32(c, c, c, 0, &op); break;
    default: return nullptr;
  }
  if (!Ok(created)) return nullptr;
  auto* tp = static_cast<pthreadpool_t>(pool);
  xnn_status setup = xnn_status_unsupported_parameter;
  // Each kind of operator accepts only its own setup function, so this switch must list the same
  // codes as the one above. A code missing here keeps the unsupported status, and the operator is
  // deleted.
  switch (n.code) {
    case kBuiltinRelu: setup = xnn_setup_clamp_nc_f32(op, batch, F(input), F(output), tp); break;
    case kBuiltinHardSwish: setup = xnn_setup_hardswish_nc_f32(op, batch, F(input), F(output), tp); break;
    case kBuiltinLogistic: setup = xnn_setup_sigmoid_nc_f32(op, batch, F(input), F(output), tp); break;
    case kBuiltinDequantize:
      setup = xnn_setup_convert_nc_f16_f32(op, batch, input->data, F(output), tp);
      break;
    case kBuiltinReshape: setup = xnn_setup_copy_nc_x32(op, batch, input->data, output->data, tp); break;
    default: break;
  }
  if (!Ok(setup)) {
    xnn_delete_operator(op);
    return nullptr;
  }
  return op;
}

xnn_operator_t SetUpMaxPool(const NodeView& n, void* pool) {
  const Tensor* input = In(n, 0);
  Tensor* output = Out(n, 0);
  const BuiltinData& p = *n.data;
  float lower, upper;
  ActivationRange(p.activation, &lower, &upper);
  // XNNPACK builds a pointer per window cell and output pixel, about: a
  // window past the input is all padding beyond it, and a large window over
  // a large output asks for more memory than the tensors by far (512 MiB for
  // a 16 MiB input, measured). The reference kernel takes those, within its
  // bound of steps.
  if (p.filter_h > input->dims[1] || p.filter_w > input->dims[2]) return nullptr;
  constexpr int64_t kMostPointers = int64_t{1} << 24;  // 128 MiB
  // With one pointer per window cell and output pixel, a 512 x 512 output under an 8 x 8 window
  // needs 2^18 * 2^6 = 2^24 pointers, the most let through; a 9 x 9 window over it is refused.
  if (LoopSteps({output->dims[0], output->dims[1], output->dims[2], p.filter_h, p.filter_w}) > kMostPointers)
    return nullptr;
  const size_t c = input->dims[3];
  xnn_operator_t op = nullptr;
  if (!Ok(xnn_create_max_pooling2d_nhwc_f32(p.pad_top, p.pad_right, p.pad_bottom, p.pad_left, p.filter_h,
                                            p.filter_w, p.stride_h, p.stride_w, 1, 1, c, c, c, lower, upper, 0,
                                            &op)))
    return nullptr;
  if (!Ok(xnn_setup_max_pooling2d_nhwc_f32(op, input->dims[0], input->dims[1], input->dims[2], F(input),
                                           F(output), static_cast<pthreadpool_t>(pool)))) {
    xnn_delete_operator(op);
    return nullptr;
  }
  return op;
}

xnn_operator_t SetUpPad(const NodeView& n, void* pool) {
  const Tensor* input = In(n, 0);
  const Tensor* paddings = In(n, 1);
  Tensor* output = Out(n, 0);
  static const float kZero = 0.0f;
  xnn_operator_t op = nullptr;
  if (!Ok(xnn_create_constant_pad_nd_x32(&kZero, 0, &op))) return nullptr;
  const int rank = input->dims.size;
  size_t shape[kMaxDims], before[kMaxDims], after[kMaxDims];
  const int32_t* pads = paddings->data_as<const int32_t>();
  // The paddings tensor holds a before and after pair per dimension: 0, 0, 1, 2, 1, 2, 0, 0 adds
  // one row above and two below, and likewise for columns. They are read now, not in Run, so their
  // values must already be there.
  for (int i = 0; i < rank; ++i) {
    shape[i] = input->dims[i];
    before[i] = pads[2 * i];
    after[i] = pads[2 * i + 1];
  }
  if (!Ok(xnn_setup_constant_pad_nd_x32(op, rank, shape, before, after, input->data, output->data,
                                        static_cast<pthreadpool_t>(pool)))) {
    xnn_delete_operator(op);
    return nullptr;
  }
  return op;
}

xnn_operator_t SetUpMean(const NodeView& n, void* pool) {
  const Tensor* input = In(n, 0);
  Tensor* output = Out(n, 0);
  // Only the spatial mean of an NHWC tensor maps onto global average pooling.
  if (input->dims.size != 4 || n.data->reduce_mask != 0b0110) return nullptr;
  const size_t c = input->dims[3];
  xnn_operator_t op = nullptr;
  const float inf = std::numeric_limits<float>::infinity();
  if (!Ok(xnn_create_global_average_pooling_nwc_f32(c, c, c, -inf, inf, 0, &op))) return nullptr;
  // Height and width are folded into one run of pixels, since a mean does not depend on their
  // arrangement: 7 x 7 becomes 49.
  if (!Ok(xnn_setup_global_average_pooling_nwc_f32(op, input->dims[0],
                                                   static_cast<size_t>(input->dims[1]) * input->dims[2],
                                                   F(input), F(output), static_cast<pthreadpool_t>(pool)))) {
    xnn_delete_operator(op);
    return nullptr;
  }
  return op;
}

xnn_operator_t SetUpResize(const NodeView& n, void* pool) {
  const Tensor* input = In(n, 0);
  Tensor* output = Out(n, 0);
  const BuiltinData& p = *n.data;
  // Half-pixel centers are XNNPACK's default and need no flag; align_corners wins when both
  // options are set. Going from 2 pixels to 4, output pixel 1 samples the input at 1/3 with
  // aligned corners, at 0.25 with half-pixel centers and at 0.5 in the legacy mode.
  uint32_t flags = 0;
  if (p.align_corners) flags |= XNN_FLAG_ALIGN_CORNERS;
  else if (!p.half_pixel_centers) flags |= XNN_FLAG_TENSORFLOW_LEGACY_MODE;
  const size_t c = input->dims[3];
  xnn_operator_t op = nullptr;
  if (!Ok(xnn_create_resize_bilinear2d_nhwc_f32(c, c, c, flags, &op))) return nullptr;
  if (!Ok(xnn_setup_resize_bilinear2d_nhwc_f32(op, input->dims[0], input->dims[1], input->dims[2],
                                               output->dims[1], output->dims[2], F(input), F(output),
                                               static_cast<pthreadpool_t>(pool)))) {
    xnn_delete_operator(op);
    return nullptr;
  }
  return op;
}

// The segmentation model's transposed convolution with bias, once its own
// prepare has shaped the output: weights (out, h, w, in) as XNNPACK takes them.
void* SetUpTransposeConvBias(const NodeView& n, void* pool) {
  if (std::strcmp(n.custom_name, "Convolution2DTransposeBias") != 0 || n.version != 1) return nullptr;
  // The size test comes before the three options are copied out of the custom bytes below.
  if (n.num_inputs != 3 || n.num_outputs != 1 || n.custom_size < 3 * sizeof(int32_t)) return nullptr;
  const Tensor* input = In(n, 0);
  const Tensor* weights = In(n, 1);
  const Tensor* bias = In(n, 2);
  Tensor* output = Out(n, 0);
  if (!input || !output || input->type != kTypeFloat32 || output->type != kTypeFloat32) return nullptr;
  if (!ConstFloat(weights) || !ConstFloat(bias)) return nullptr;
  if (input->dims.size != 4 || weights->dims.size != 4 || bias->dims.size != 1 || output->dims.size != 4)
    return nullptr;
  int32_t options[3];
  // Copied rather than cast, because the bytes lie as the model file stores them and may not be
  // aligned for int32_t.
  std::memcpy(options, n.custom_data, sizeof options);
  const int kind = options[0], sw = options[1], sh = options[2];
  if (sw <= 0 || sh <= 0) return nullptr;
  const int ih = input->dims[1], iw = input->dims[2], fh = weights->dims[1], fw = weights->dims[2];
  // Total rows to crop. With ih 8, sh 2 and fh 3 this is 3 - 7 % 2 - 1 = 1, and the full height 2
  // * 7 + 3 = 17 shrinks to 16, the input's times the stride. Any kind other than 1 crops nothing.
  const int pad_h = kind == 1 ? std::max(0, fh - (ih - 1) % sh - 1) : 0;
  const int pad_w = kind == 1 ? std::max(0, fw - (iw - 1) % sw - 1) : 0;
  const int out_c = weights->dims[0], in_c = weights->dims[3];
  // The output was shaped elsewhere, so its size is worked out again here; operators set up for
  // another size would write outside it or leave part of it unfilled.
  if (output->dims[0] != input->dims[0] || output->dims[1] != sh * (ih - 1) + fh - pad_h ||
      output->dims[2] != sw * (iw - 1) + fw - pad_w || output->dims[3] != out_c || input->dims[3] != in_c ||
      bias->dims[0] != out_c)
    return nullptr;
  const float inf = std::numeric_limits<float>::infinity();
  auto* tp = static_cast<pthreadpool_t>(pool);
  if (pad_h == 0 && pad_w == 0 && fh == sh && fw == sw && sh == sw) {
    // Filter and stride equal, nothing cropped: every output pixel takes one
    // input pixel, so this is a 1 x 1 convolution into block x block x out
    // channels and a depth-to-space rearrangement, far faster than the
    // general transposed convolution for the model's one output channel.
    const int block = sh;
    const size_t wide = static_cast<size_t>(block) * block * out_c;
    std::vector<float> w(wide * in_c), b(wide);
    const float* src = F(weights);
    for (int ky = 0; ky < block; ++ky)
      for (int kx = 0; kx < block; ++kx)
        for (int o = 0; o < out_c; ++o) {
          // Wide channels run by ky, then kx, then o, the order in which Spread and depth-to-space
          // take a block apart. With block 2 and one output channel, ky 1 and kx 0 is row 2.
          const size_t row = (static_cast<size_t>(ky) * block + kx) * out_c + o;
          // Every position in the block needs the bias of its output channel, so it is repeated
          // block * block times.
          b[row] = F(bias)[o];
          for (int c = 0; c < in_c; ++c) w[row * in_c + c] = src[((static_cast<size_t>(o) * fh + ky) * fw + kx) * in_c + c];
        }
    // w and b end with this call, so whatever is built from them has to pack its own copy on
    // creation.
    auto h = std::make_unique<Handle>();
    if (Block2Kernel::Covers(in_c, block, out_c)) {
      // One output channel: each input pixel's 2 x 2 block straight into
      // its place, no spreading afterwards.
      h->block2 = Block2Kernel::Create(input->dims[0], ih, iw, in_c, w.data(), b.data());
      // If the kernel cannot be created, the same weights go on to the general 1 x 1 path below.
      if (h->block2) {
        h->conv_input = F(input);
        h->conv_output = F(output);
        return h.release();
      }
    }
    // Sized once for both paths below, before either takes its address: with block 2 and one
    // output channel, four floats per input pixel.
    h->scratch.resize(static_cast<size_t>(input->dims[0]) * ih * iw * wide);
    ConvGeometry g;
    g.batch = input->dims[0];
    g.in_h = g.out_h = ih;
    g.in_w = g.out_w = iw;
    g.in_c = in_c;
    g.out_c = static_cast<int>(wide);
    if (auto own = ConvKernel::Create(g, w.data(), b.data(), -inf, inf)) {
      h->conv = std::move(own);
      h->conv_input = F(input);
      h->conv_output = h->scratch.data();
      h->block = block;
      h->spread = F(output);
      return h.release();
    }
    // Evaluation stops at the first failure, and dropping h deletes whichever operators exist by
    // then. The rearrangement reads the scratch that the convolution fills, hence their places in
    // ops.
    if (!Ok(xnn_create_convolution2d_nhwc_f32(0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, in_c, wide, in_c, wide, w.data(), b.data(),
                                              -inf, inf, 0, &h->ops[0])) ||
        !Ok(xnn_setup_convolution2d_nhwc_f32(h->ops[0], input->dims[0], ih, iw, F(input), h->scratch.data(), tp)) ||
        !Ok(xnn_create_depth_to_space_nhwc_x32(out_c, wide, out_c, block, 0, &h->ops[1])) ||
        !Ok(xnn_setup_depth_to_space_nhwc_x32(h->ops[1], input->dims[0], ih, iw, h->scratch.data(), output->data, tp)))
      return nullptr;
    return h.release();
  }
  // An odd crop takes its extra row at the bottom and its extra column at the right: pad_h 3 gives
  // 1 above and 2 below.
  const int top = pad_h / 2, left = pad_w / 2;
  xnn_operator_t op = nullptr;
  if (!Ok(xnn_create_deconvolution2d_nhwc_f32(top, pad_w - left, pad_h - top, left, fh, fw, sh, sw, 1, 1, 1, in_c,
                                              out_c, in_c, out_c, F(weights), F(bias), -inf, inf, 0, &op)))
    return nullptr;
  if (!Ok(xnn_setup_deconvolution2d_nhwc_f32(op, input->dims[0], ih, iw, 0, 0, F(input), F(output), tp))) {
    xnn_delete_operator(op);
    return nullptr;
  }
  return Wrap(op);
}

}  // namespace

namespace {
// Declared ahead so that Setup can enclose all of the selection in one try block.
void* SetupNode(const NodeView& n, void* pool);
}  // namespace

bool Initialize() {
  // A function-local static runs xnn_initialize once, even with several threads arriving together.
  // A failure is remembered too, and SetupNode then refuses every node.
  static const bool ok = Ok(xnn_initialize(&kAllocator));
  return ok;
}

void* CreatePool(int threads) {
  // No more threads than processors this thread may run on (the pool's
  // threads inherit its affinity): each operator waits for its slowest
  // thread, and one without a processor waits for another's time slice,
  // which made a run hundreds of times slower.
  if (const int allowed = platform::base::AllowedCpus(); allowed > 0) threads = std::min(threads, allowed);
  // nullptr is a valid pool: pthreadpool then works on the calling thread, and DestroyPool ignores
  // it. Asking for 8 threads with 2 processors allowed gives 2; with 1 allowed no pool is made.
  if (threads <= 1) return nullptr;
  return pthreadpool_create(static_cast<size_t>(threads));
}

void DestroyPool(void* pool) {
  if (pool) pthreadpool_destroy(static_cast<pthreadpool_t>(pool));
}

void* Setup(const NodeView& n, void* pool) {
  // Packed weights and scratch come from the heap; a node that cannot have
  // them stays on its reference kernel (or, having taken on others, fails
  // the allocation).
  try {
    return SetupNode(n, pool);
  } catch (const std::bad_alloc&) {
    // Running out of memory looks to the caller just like a refused node, so there is one failure
    // to handle.
    return nullptr;
  }
}

namespace {
void* SetupNode(const NodeView& n, void* pool) {
  if (!Initialize()) return nullptr;
  // Outputs must hold between 1 and 2^31 - 1 elements, so the functions below need not deal with
  // empty or overflowing ones.
  for (int i = 0; i < n.num_outputs; ++i)
    if (!n.outputs[i] || n.outputs[i]->dims.elements() <= 0) return nullptr;
  // Nodes with something fused in are settled before the switch. They yield nullptr when the own
  // kernels decline, because the XNNPACK operators below would compute the node without its
  // resize, residual or hard swish.
  if (n.resize) return SetUpOwnConvBeforeResize(n);
  if (n.residual) {
    // A residual and a hard swish together are not taken. For a depthwise convolution
    // TakesResidual builds a trial kernel, so the real one below is the second.
    if (n.hard_swish || !TakesResidual(n)) return nullptr;
    if (n.code == kBuiltinDepthwiseConv2d) return SetUpOwnDepthwise(n);
    return n.code == kBuiltinConv2d ? SetUpOwnConv(n) : SetUpOwnChannelScale(n);
  }
  if (n.hard_swish) {
    if (n.code == kBuiltinConv2d) return OwnConvFits(n) ? SetUpOwnConv(n) : nullptr;
    return n.code == kBuiltinDepthwiseConv2d ? SetUpOwnDepthwise(n) : nullptr;
  }
  switch (n.code) {
    case kBuiltinConv2d:
      // Once OwnConvFits agrees, the own kernel's answer is final: a failed Create gives nullptr,
      // not a try on XNNPACK.
      if (OwnConvFits(n)) return SetUpOwnConv(n);
      return Wrap(SetUpConv(n, pool, false));
    case kBuiltinDepthwiseConv2d:
      // Here the own kernel's refusal does lead on to XNNPACK, which also takes other multipliers.
      if (void* own = SetUpOwnDepthwise(n)) return own;
      return Wrap(SetUpConv(n, pool, true));
    case kBuiltinAdd: return Wrap(SetUpBinary(n, pool, false));
    case kBuiltinMul:
      if (void* own = SetUpOwnChannelScale(n)) return own;
      return Wrap(SetUpBinary(n, pool, true));
    case kBuiltinRelu:
    case kBuiltinHardSwish:
    case kBuiltinLogistic:
    case kBuiltinDequantize:
      return Wrap(SetUpUnary(n, pool));
    case kBuiltinReshape:
      return In(n, 0) && ElementSize(In(n, 0)->type) == 4 ? Wrap(SetUpUnary(n, pool)) : nullptr;
    case kBuiltinMaxPool2d: return Wrap(SetUpMaxPool(n, pool));
    case kBuiltinPad: return Wrap(SetUpPad(n, pool));
    case kBuiltinMean: return Wrap(SetUpMean(n, pool));
    case kBuiltinResizeBilinear:
      if (void* own = SetUpOwnResize(n)) return own;
      return Wrap(SetUpResize(n, pool));
    case kBuiltinCustom: return n.custom_name ? SetUpTransposeConvBias(n, pool) : nullptr;
    default: return nullptr;  // concatenation among them: the reference kernel copies rows
  }
}
}  // namespace

bool TakesResidual(const NodeView& n) {
  if (!n.residual) return false;
  const Tensor *whole = nullptr, *scale = nullptr;
  // For a MUL the shapes alone decide; the operands found are thrown away.
  if (n.code == kBuiltinMul) return HasCpuKernels() && ChannelScaleOperands(n, &whole, &scale);
  if (n.code == kBuiltinDepthwiseConv2d) {
    void* probe = SetUpOwnDepthwise(n);  // its checks are the kernel's own
    Delete(probe);
    return probe != nullptr;
  }
  // OwnConvFits tests for a convolution itself, so every remaining code answers false.
  return OwnConvFits(n);
}

bool TakesResize(const NodeView& n) {
  // Asking costs as much as setting up, weights packed and scratch allocated, so it belongs in
  // preparation, not in a run.
  void* probe = SetUpOwnConvBeforeResize(n);
  Delete(probe);
  return probe != nullptr;
}

bool Run(void* op, void* pool) {
  // op must be a handle from Setup, not nullptr. The tests below act on whichever parts it holds.
  Handle* h = static_cast<Handle*>(op);
  if (h->depthwise) h->depthwise->Run(h->conv_input, h->conv_output, pool, h->conv_residual);
  if (h->scale) h->scale->Run(h->conv_input, h->scale_values, h->conv_residual, h->conv_output, pool);
  if (h->block2) h->block2->Run(h->conv_input, h->conv_output, pool);
  if (h->conv) {
    h->conv->Run(h->conv_input, h->conv_residual, h->conv_output, pool);
    if (h->spread) {
      const ConvGeometry& g = h->conv->geometry();
      // The convolution produced block * block * c channels, and the division recovers c: 4 / (2 *
      // 2) = 1. Its input and output sizes are equal, so in_h and in_w count the blocks.
      Spread(h->conv_output, g.batch, g.in_h, g.in_w, h->block, g.out_c / (h->block * h->block), h->spread);
    }
  }
  if (h->resize) h->resize->Run(h->resize_input, h->resize_output, pool);  // after a convolution before it
  // Stops at the first failure, since a second operator would read scratch that was not filled.
  // Only XNNPACK operators can make Run return false.
  for (xnn_operator_t o : h->ops)
    if (o && !Ok(xnn_run_operator(o, static_cast<pthreadpool_t>(pool)))) return false;
  return true;
}

// Accepts nullptr, which the probes above rely on. Frees the kernels, operators and scratch but
// leaves the tensors alone.
void Delete(void* op) { delete static_cast<Handle*>(op); }

// A running total since the program started: compare two readings to learn whether the work
// between them made XNNPACK allocate.
uint64_t Allocations() { return g_allocations.load(std::memory_order_relaxed); }

}  // namespace ai::runtime::fast
