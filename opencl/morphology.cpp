#include "opencl/morphology.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "image/pixel_format.h"
#include "opencl/context.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"
#include "opencl/row_shape.h"

namespace opencl {
namespace {

const std::string kSource = RowShapeSource(R"CLC(
// One pass of grey-level erosion (OP min) or dilation (OP max) over a window
// of radius |dir|, at most MORPHOLOGY_RADIUS (the launcher splits wider
// windows into several passes): dir > 0 is horizontal, dir <= 0 vertical. The
// window is clipped to the image: a position outside the line takes the
// pixel itself, which changes no minimum or maximum.
//
// The per-pixel code is straight code without loops, so CPU devices run
// neighbouring work items in vector lanes. Tap positions advance as a chain clamped to the radius, which
// leaves the compiler no row of alike computations to pack into short vectors
// of its own (that would keep it from using the lanes); each channel sits
// behind its own test of `step`, for the same reason.
#define MORPHOLOGY_RADIUS 3
#define MORPHOLOGY_CHANNEL(OP, i)                                                  \
  if ((i) < step) {                                                                \
    global const uchar* at = src + d + (i);                                        \
    uchar acc = at[0];                                                             \
    if (dir > 0) {                                                                 \
      int k = -range;                                                              \
      _Pragma("unroll")                                                            \
      for (int j = 0; j <= 2 * MORPHOLOGY_RADIUS; ++j) {                           \
        const int x = w + k;                                                       \
        if (x >= 0 && x < width) acc = OP(acc, at[mul24(k, step)]);                \
        k = min(k + 1, range);                                                     \
      }                                                                            \
    } else {                                                                       \
      global const uchar* column = src + mul24(w, step) + (i);                     \
      const int end = min(h + range, height - 1);                                  \
      int q = max(h - range, 0);                                                   \
      _Pragma("unroll")                                                            \
      for (int j = 0; j <= 2 * MORPHOLOGY_RADIUS; ++j) {                           \
        acc = OP(acc, column[mul24(q, stride)]);                                   \
        q = min(q + 1, end);                                                       \
      }                                                                            \
    }                                                                              \
    dst[d + (i)] = acc;                                                            \
  }
// One channel (the masks) has a path of its own whose per-item offsets are
// plain additions, which the compiler turns into whole-vector reads.
#define MORPHOLOGY_MONO(OP)                                                        \
  {                                                                                \
    global const uchar* at = src + mad24(h, stride, 0) + w;                        \
    uchar acc = at[0];                                                             \
    if (dir > 0) {                                                                 \
      int k = -range;                                                              \
      _Pragma("unroll")                                                            \
      for (int j = 0; j <= 2 * MORPHOLOGY_RADIUS; ++j) {                           \
        const int x = w + k;                                                       \
        if (x >= 0 && x < width) acc = OP(acc, at[k]);                             \
        k = min(k + 1, range);                                                     \
      }                                                                            \
    } else {                                                                       \
      global const uchar* column = src + w;                                        \
      const int end = min(h + range, height - 1);                                  \
      int q = max(h - range, 0);                                                   \
      _Pragma("unroll")                                                            \
      for (int j = 0; j <= 2 * MORPHOLOGY_RADIUS; ++j) {                           \
        acc = OP(acc, column[mad24(q, stride, 0)]);                                \
        q = min(q + 1, end);                                                       \
      }                                                                            \
    }                                                                              \
    dst[mad24(h, stride, 0) + w] = acc;                                            \
  }
// Output pixel (w, h) of one pass.
#define MORPHOLOGY_PIXEL(OP)                                                       \
  if (step == 1) {                                                                 \
    MORPHOLOGY_MONO(OP)                                                            \
  } else {                                                                         \
    const int d = mad24(h, stride, mul24(w, step));                                \
    MORPHOLOGY_CHANNEL(OP, 0)                                                      \
    MORPHOLOGY_CHANNEL(OP, 1)                                                      \
    MORPHOLOGY_CHANNEL(OP, 2)                                                      \
    MORPHOLOGY_CHANNEL(OP, 3)                                                      \
  }
// Shapes: over (width, height), one work item per pixel; or over (runs,
// height) with fewer runs than columns, one work item per run of a row. A
// vertical pass folds whole rows of the window into 16 output bytes at a
// time; a horizontal one folds the row shifted by whole pixels, where the
// window stays inside the row, and takes the per-pixel code elsewhere.
#ifdef TESSIK_ROW_SHAPE
#define MORPHOLOGY_ROWS(OP)                                                        \
  const int h = get_global_id(1);                                                  \
  const int2 run = row_run(get_global_id(0), get_global_size(0), width);           \
  const int first = run.x * step, end = run.y * step;                              \
  global uchar* out = dst + mad24(h, stride, 0);                                   \
  global const uchar* line = src + mad24(h, stride, 0);                            \
  const int lo = dir > 0 ? range * step : 0;                                       \
  const int hi = dir > 0 ? (width - range) * step : end;                           \
  const int top = dir > 0 ? h : max(h - range, 0);                                 \
  const int bottom = dir > 0 ? h : min(h + range, height - 1);                     \
  for (int j = first; j < end; j += 16) {                                          \
    const int o = min(j, end - 16);                                                \
    if (end - first < 16 || o < lo || o + 16 > hi) {                               \
      const int p1 = min(max(o, first) + 15, end - 1) / step;                      \
      for (int w = max(o, first) / step; w <= p1; ++w) {                           \
        MORPHOLOGY_PIXEL(OP)                                                       \
      }                                                                            \
      continue;                                                                    \
    }                                                                              \
    uchar16 acc = vload16(0, line + o);                                            \
    if (dir > 0) {                                                                 \
      for (int k = 1; k <= range; ++k)                                             \
        acc = OP(OP(acc, vload16(0, line + o - k * step)),                         \
                 vload16(0, line + o + k * step));                                 \
    } else {                                                                       \
      for (int q = top; q <= bottom; ++q)                                          \
        acc = OP(acc, vload16(0, src + mad24(q, stride, o)));                      \
    }                                                                              \
    row_store16(acc, out + o);                                                     \
  }

// The row shape out of line (opencl/row_shape.h).
#define MORPHOLOGY_ROW_FN(NAME, OP)                                                \
  row_shape_fn void NAME(global uchar* dst, global const uchar* src, int width,   \
                         int height, int step, int stride, int dir, int range) {  \
    MORPHOLOGY_ROWS(OP)                                                            \
  }
MORPHOLOGY_ROW_FN(erosion_row, min)
MORPHOLOGY_ROW_FN(dilation_row, max)
#undef MORPHOLOGY_ROW_FN

// Both passes of a square window in one launch (Erosion and Dilation in the
// row shape, enqueued over three dimensions): the vertical extremes of the
// columns a run's windows reach go to a private row, 16 bytes at a time, and
// the horizontal pass folds that row as the horizontal pass folds the image.
// The extreme over the clipped square is the same in either order.
#define MORPHOLOGY_FUSED_BYTES (4096 + 4 + 2 * MORPHOLOGY_RADIUS * 4)
#define MORPHOLOGY_FUSED_FN(NAME, OP)                                                       \
  row_shape_fn void NAME(global uchar* dst, global const uchar* src, int width, int height, \
                         int step, int stride, int range) {                                  \
    const int h = get_global_id(1);                                                          \
    const int2 run = row_run(get_global_id(0), get_global_size(0), width);                   \
    const int top = max(h - range, 0), bottom = min(h + range, height - 1);                  \
    const int lo_col = max(run.x - range, 0), hi_col = min(run.y + range, width);            \
    const int vb = (hi_col - lo_col) * step;                                                 \
    global const uchar* base = src + lo_col * step;                                          \
    uchar v[MORPHOLOGY_FUSED_BYTES];                                                         \
    if (vb < 16) {                                                                           \
      for (int j = 0; j < vb; ++j) {                                                         \
        uchar acc = base[mad24(top, stride, j)];                                             \
        for (int q = top + 1; q <= bottom; ++q) acc = OP(acc, base[mad24(q, stride, j)]);    \
        v[j] = acc;                                                                          \
      }                                                                                      \
    } else {                                                                                 \
      for (int j = 0; j < vb; j += 16) {                                                     \
        const int o = min(j, vb - 16);                                                       \
        uchar16 acc = vload16(0, base + mad24(top, stride, o));                              \
        for (int q = top + 1; q <= bottom; ++q)                                              \
          acc = OP(acc, vload16(0, base + mad24(q, stride, o)));                             \
        row_store16_private(acc, v + o);                                                     \
      }                                                                                      \
    }                                                                                        \
    global uchar* out = dst + mad24(h, stride, 0);                                           \
    const int first = run.x * step, end = run.y * step, shift = lo_col * step;               \
    const int lo = range * step, hi = (width - range) * step;                                \
    for (int j = first; j < end; j += 16) {                                                  \
      const int o = min(j, end - 16);                                                        \
      if (end - first < 16 || o < lo || o + 16 > hi) {                                       \
        const int p0 = max(o, first) / step, p1 = min(max(o, first) + 15, end - 1) / step;   \
        for (int w = p0; w <= p1; ++w) {                                                     \
          const int a = max(w - range, 0), b = min(w + range, width - 1);                    \
          for (int i = 0; i < step; ++i) {                                                   \
            uchar acc = v[a * step + i - shift];                                             \
            for (int c = a + 1; c <= b; ++c) acc = OP(acc, v[c * step + i - shift]);         \
            out[w * step + i] = acc;                                                         \
          }                                                                                  \
        }                                                                                    \
        continue;                                                                            \
      }                                                                                      \
      uchar16 acc = vload16(0, v + o - shift);                                               \
      for (int k = 1; k <= range; ++k)                                                       \
        acc = OP(OP(acc, vload16(0, v + o - shift - k * step)),                              \
                 vload16(0, v + o - shift + k * step));                                      \
      row_store16(acc, out + o);                                                             \
    }                                                                                        \
  }
MORPHOLOGY_FUSED_FN(erosion_square, min)
MORPHOLOGY_FUSED_FN(dilation_square, max)
#undef MORPHOLOGY_FUSED_FN
#define MORPHOLOGY_ROW_CALL(FN)                                                    \
  if (get_work_dim() == 3) {                                                       \
    FN##_square(dst, src, width, height, step, stride, range);                     \
    return;                                                                        \
  }                                                                                \
  FN##_row(dst, src, width, height, step, stride, dir, range);
#else
#define MORPHOLOGY_ROW_CALL(FN)
#endif
#define MORPHOLOGY_PASS(OP, ROW_FN)                                                \
  const int range = min((int)abs(dir), MORPHOLOGY_RADIUS);                         \
  if (get_global_size(0) >= width) {                                               \
    const int w = get_global_id(0);                                                \
    const int h = get_global_id(1);                                                \
    MORPHOLOGY_PIXEL(OP)                                                           \
    return;                                                                        \
  }                                                                                \
  MORPHOLOGY_ROW_CALL(ROW_FN)

kernel void erosion(global uchar* dst, global const uchar* src, int width,
                    int height, int step, int stride, int dir) {
  MORPHOLOGY_PASS(min, erosion)
}

kernel void dilation(global uchar* dst, global const uchar* src, int width,
                     int height, int step, int stride, int dir) {
  MORPHOLOGY_PASS(max, dilation)
}
#undef MORPHOLOGY_PASS
#undef MORPHOLOGY_PIXEL
#undef MORPHOLOGY_ROWS
#undef MORPHOLOGY_ROW_CALL
#undef MORPHOLOGY_CHANNEL
#undef MORPHOLOGY_MONO
#undef MORPHOLOGY_RADIUS
)CLC");

[[maybe_unused]] const bool kRegistered = RegisterKernelSource(kSource.c_str(), kSource.size());

// The widest window radius one kernel pass covers (MORPHOLOGY_RADIUS).
constexpr int32_t kKernelRadius = 3;

// A radius beyond the image's extent selects the same clipped window; bounding
// it keeps the kernel's index arithmetic far from overflow.
int32_t BoundedRadius(int64_t radius, const Image& src) {
  const int64_t extent = std::max<int64_t>(src.width(), src.height());
  return static_cast<int32_t>(std::min<int64_t>(std::llabs(radius), extent));
}

std::shared_ptr<Image> TwoPasses(Queue& queue, const char* kernel_name,
                                 const std::shared_ptr<Image>& src, int32_t radius) {
  const int32_t r = BoundedRadius(radius, *src);
  // The row shape does a window the kernel reaches in one launch (both
  // passes): one launch's cost instead of two, and no intermediate image.
  const uint32_t step = image::BytesPerPixel(src->format());
  if (queue.shape() == LaunchShape::kRows && r <= kKernelRadius && src->width() > 1 && step >= 1 && step <= 4) {
    cl::Kernel kernel = queue.GetKernel(kernel_name);
    auto dst = MakeImage(queue.allocator(), src->format(), src->stride(), src->width(), src->height());
    SetArgs(kernel, dst, src, static_cast<cl_int>(src->width()), static_cast<cl_int>(src->height()),
            static_cast<cl_int>(step), KernelInt(src->stride(), "stride"), static_cast<cl_int>(r));
    const size_t runs = RowRuns(dst->width(), step);
    Launch(queue, kernel, {runs, dst->height(), 1}, {dst, src}, kOneItem);
    return dst;
  }
  // A negative radius swaps the passes' order; the result is the same.
  const int32_t first = radius < 0 ? r : -r;
  auto vertical = MorphologyPass(queue, kernel_name, src, first);
  return MorphologyPass(queue, kernel_name, vertical, -first);
}

}  // namespace

std::shared_ptr<Image> MorphologyPass(Queue& queue, const char* kernel_name,
                                      const std::shared_ptr<Image>& src, int32_t dir) {
  // The kernel cache keeps the name's pointer: use the literal.
  const char* name = nullptr;
  if (std::strcmp(kernel_name, "erosion") == 0) name = "erosion";
  if (std::strcmp(kernel_name, "dilation") == 0) name = "dilation";
  if (name == nullptr) throw std::invalid_argument("morphology kernel must be erosion or dilation");
  const uint32_t step = image::BytesPerPixel(src->format());
  if (step > 4) throw std::invalid_argument("morphology supports at most 4 bytes per pixel");
  cl::Kernel kernel = queue.GetKernel(name);
  // The kernel's window reaches at most kKernelRadius; a wider one is the same
  // pass repeated (the extreme over a clipped window of radius a + b is that
  // over radius b of the results over radius a).
  int32_t left = BoundedRadius(dir, *src);
  std::shared_ptr<Image> dst = src;
  do {
    const int32_t r = std::min(left, kKernelRadius);
    left -= r;
    auto in = dst;
    dst = MakeImage(queue.allocator(), in->format(), in->stride(), in->width(), in->height());
    SetArgs(kernel, dst, in, static_cast<cl_int>(in->width()), static_cast<cl_int>(in->height()),
            static_cast<cl_int>(step), KernelInt(in->stride(), "stride"),
            static_cast<cl_int>(dir > 0 ? r : -r));
    if (queue.shape() == LaunchShape::kRows) {
      const size_t runs = RowRuns(dst->width(), step);
      Launch(queue, kernel, {runs, dst->height()}, {dst, in}, runs ? kOneItem : nullptr);
    } else {
      Launch(queue, kernel, {dst->width(), dst->height()}, {dst, in});
    }
  } while (left > 0);
  return dst;
}

std::shared_ptr<Image> Erosion(Queue& queue, const std::shared_ptr<Image>& src, int32_t radius) {
  return TwoPasses(queue, "erosion", src, radius);
}

std::shared_ptr<Image> Dilation(Queue& queue, const std::shared_ptr<Image>& src, int32_t radius) {
  return TwoPasses(queue, "dilation", src, radius);
}

}  // namespace opencl
