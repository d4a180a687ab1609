#include "opencl/blend.h"

#include <stdexcept>
#include <string>

#include "image/pixel_format.h"
#include "opencl/context.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"
#include "opencl/transfer.h"

namespace opencl {
namespace {

const std::string kSource = std::string(R"CLC(
// Output pixel (w, h) of AlphaBlending.
inline void blend_pixel(global uchar* dest, int destStride, global const uchar* back, int backStride,
                        global const uchar* fore, int foreStride, global const uchar* alpha,
                        int alphaStride, int nchannel, int w, int h) {
  const int col = mul24(w, nchannel);
  const ushort a = alpha[mad24(h, alphaStride, w)];
  const int d = mad24(h, destStride, col);
  const int b = mad24(h, backStride, col);
  const int f = mad24(h, foreStride, col);
  for (int i = 0; i < nchannel; ++i) {
    const ushort v = (ushort)(back[b + i] * (255 - a) + fore[f + i] * a + 1);
    dest[d + i] = (uchar)(v >> 8);
  }
}

// 16 bytes of the blend in 16-bit lanes, exactly as blend_pixel's arithmetic.
inline uchar16 blend16(uchar16 b, uchar16 f, uchar16 a) {
  const ushort16 aw = convert_ushort16(a);
  return convert_uchar16((convert_ushort16(b) * ((ushort16)255 - aw) + convert_ushort16(f) * aw + (ushort16)1) >> 8);
}

// Row shape: pixels [run.x, run.y) of row h, 16 at a time (the last step
// overlapping), their 16 alpha bytes spread over the pixels' bytes by
// swizzles; other pixel sizes, and runs shorter than 16, per pixel.
row_shape_fn void blend_row(global uchar* dest, int destStride, global const uchar* back, int backStride,
                            global const uchar* fore, int foreStride, global const uchar* alpha,
                            int alphaStride, int nchannel, int h, int2 run) {
  const bool vectors = run.y - run.x >= 16 && (nchannel == 1 || nchannel == 3 || nchannel == 4);
  if (!vectors) {
    for (int w = run.x; w < run.y; ++w)
      blend_pixel(dest, destStride, back, backStride, fore, foreStride, alpha, alphaStride, nchannel, w, h);
    return;
  }
  global uchar* d = dest + mad24(h, destStride, 0);
  global const uchar* b = back + mad24(h, backStride, 0);
  global const uchar* f = fore + mad24(h, foreStride, 0);
  for (int x = run.x; x < run.y; x += 16) {
    const int o = min(x, run.y - 16);
    const uchar16 a = vload16(0, alpha + mad24(h, alphaStride, o));
    const int j = o * nchannel;
    if (nchannel == 1) {
      row_store16(blend16(vload16(0, b + j), vload16(0, f + j), a), d + j);
    } else if (nchannel == 3) {
      const uchar16 a0 = (uchar16)(a.s0, a.s0, a.s0, a.s1, a.s1, a.s1, a.s2, a.s2, a.s2, a.s3, a.s3, a.s3, a.s4, a.s4, a.s4, a.s5);
      const uchar16 a1 = (uchar16)(a.s5, a.s5, a.s6, a.s6, a.s6, a.s7, a.s7, a.s7, a.s8, a.s8, a.s8, a.s9, a.s9, a.s9, a.sa, a.sa);
      const uchar16 a2 = (uchar16)(a.sa, a.sb, a.sb, a.sb, a.sc, a.sc, a.sc, a.sd, a.sd, a.sd, a.se, a.se, a.se, a.sf, a.sf, a.sf);
      row_store16(blend16(vload16(0, b + j), vload16(0, f + j), a0), d + j);
      row_store16(blend16(vload16(1, b + j), vload16(1, f + j), a1), d + j + 16);
      row_store16(blend16(vload16(2, b + j), vload16(2, f + j), a2), d + j + 32);
    } else {
      row_store16(blend16(vload16(0, b + j), vload16(0, f + j), (uchar16)(a.s0000, a.s1111, a.s2222, a.s3333)), d + j);
      row_store16(blend16(vload16(1, b + j), vload16(1, f + j), (uchar16)(a.s4444, a.s5555, a.s6666, a.s7777)), d + j + 16);
      row_store16(blend16(vload16(2, b + j), vload16(2, f + j), (uchar16)(a.s8888, a.s9999, a.saaaa, a.sbbbb)), d + j + 32);
      row_store16(blend16(vload16(3, b + j), vload16(3, f + j), (uchar16)(a.scccc, a.sdddd, a.seeee, a.sffff)), d + j + 48);
    }
  }
}

// Background blended with a foreground through a separate one-byte alpha plane.
// Shapes: over (width, height), one work item per pixel; or over (runs,
// height) with fewer runs than columns (the output is tightly packed: its
// width is destStride / nchannel), one work item per run of a row.
kernel void AlphaBlending(global uchar* dest, int destStride,
                          global const uchar* back, int backStride,
                          global const uchar* fore, int foreStride,
                          global const uchar* alpha, int alphaStride,
                          int nchannel) {
#ifdef TESSIK_ROW_SHAPE
  if (get_global_size(0) < destStride / nchannel) {
    blend_row(dest, destStride, back, backStride, fore, foreStride, alpha, alphaStride, nchannel,
              get_global_id(1), row_run(get_global_id(0), get_global_size(0), destStride / nchannel));
    return;
  }
#endif
  blend_pixel(dest, destStride, back, backStride, fore, foreStride, alpha, alphaStride, nchannel,
              get_global_id(0), get_global_id(1));
}

// Output pixel (x, y) of AlphaBlending2.
inline void blend2_pixel(global uchar* dest, int destStride, global const uchar* back, int backStride,
                         global const uchar* fore, int foreStride, int nchannel, int fore_width,
                         int fore_height, int offset_x, int offset_y, float rotate_rad, int x, int y) {
  const int hw = fore_width / 2;
  const int hh = fore_height / 2;
  // Without rotation (the usual case) skip the per-item cos and sin: cos(0) = 1, sin(0) = 0.
  const float cs = rotate_rad == 0.0f ? 1.0f : cos(rotate_rad);
  const float sn = rotate_rad == 0.0f ? 0.0f : sin(rotate_rad);
  const float rx = (float)(x - hw);
  const float ry = (float)(y - hh);
  const float rx2 = rx * cs - ry * sn + (float)hw;
  const float ry2 = rx * sn + ry * cs + (float)hh;
  const int fw = convert_int_sat_rtz(rx2 + (float)offset_x);
  const int fh = convert_int_sat_rtz(ry2 + (float)offset_y);
  const bool inside = fw >= 0 && fw < fore_width && fh >= 0 && fh < fore_height;
  const int f = inside ? mad24(fh, foreStride, fw * 4) : 0;
  const ushort a = inside ? fore[f + 3] : 0;
  const int d = mad24(y, destStride, mul24(x, nchannel));
  const int b = mad24(y, backStride, mul24(x, nchannel));
  for (int i = 0; i < nchannel; ++i) {
    const ushort fv = inside ? fore[f + i] : 0;
    const ushort v = (ushort)(back[b + i] * (255 - a) + fv * a + 1);
    dest[d + i] = (uchar)(v >> 8);
  }
}

#ifdef TESSIK_ROW_SHAPE
// AlphaBlending2's row shape, out of line (opencl/kernels/row_shape.cl): run x of row y.
row_shape_fn void blend2_row(global uchar* dest, int destStride, global const uchar* back, int backStride,
                             global const uchar* fore, int foreStride, int nchannel, int fore_width,
                             int fore_height, int offset_x, int offset_y, float rotate_rad, int width, int x,
                             int y) {
  const int2 run = row_run(x, get_global_size(0), width);
  const int exact = 1 << 23;
  const bool plain = rotate_rad == 0.0f && nchannel == 4 && abs(offset_x) < exact && abs(offset_y) < exact &&
                     width < exact && fore_width < exact && fore_height < exact && y < exact;
  int p = run.x;
  if (plain) {
    const int fh = y + offset_y;
    const bool row_inside = fh >= 0 && fh < fore_height;
    global const uchar* fore_row = fore + mad24(row_inside ? fh : 0, foreStride, 0);
    global const uchar* back_row = back + mad24(y, backStride, 0);
    global uchar* dest_row = dest + mad24(y, destStride, 0);
    for (; p + 4 <= run.y; p += 4) {
      const int fw = p + offset_x;
      const bool all_in = row_inside && fw >= 0 && fw + 4 <= fore_width;
      const bool all_out = !row_inside || fw + 4 <= 0 || fw >= fore_width;
      if (!all_in && !all_out) {
        for (int q = p; q < p + 4; ++q)
          blend2_pixel(dest, destStride, back, backStride, fore, foreStride, nchannel, fore_width, fore_height,
                       offset_x, offset_y, rotate_rad, q, y);
        continue;
      }
      const ushort16 bk = convert_ushort16(vload16(0, back_row + p * 4));
      ushort16 fv = 0, a = 0;
      if (all_in) {
        const uchar16 f = vload16(0, fore_row + fw * 4);
        fv = convert_ushort16(f);
        a = convert_ushort16(f.s33337777bbbbffff);
      }
      const ushort16 v = bk * ((ushort)255 - a) + fv * a + (ushort)1;
      row_store16(convert_uchar16(v >> (ushort)8), dest_row + p * 4);
    }
  }
  for (; p < run.y; ++p)
    blend2_pixel(dest, destStride, back, backStride, fore, foreStride, nchannel, fore_width, fore_height,
                 offset_x, offset_y, rotate_rad, p, y);
}
#endif

// RGBA foreground, moved and turned about its centre, laid over an RGBA
// background through the foreground's own alpha byte.
// Shapes: over (width, height), one work item per pixel; or over (runs,
// height) with fewer runs than columns (the output is tightly packed: its
// width is destStride / nchannel), one work item per run of a row. Unturned,
// the per-pixel code's foreground pixel is exactly (x + offset_x, y +
// offset_y) for coordinates and offsets below 2^23 (every sum is an integer
// a float holds exactly): the row shape then takes four pixels at a time,
// wholly inside the foreground or wholly outside; anything else runs the
// per-pixel code.
kernel void AlphaBlending2(global uchar* dest, int destStride,
                           global const uchar* back, int backStride,
                           global const uchar* fore, int foreStride,
                           int nchannel, int fore_width, int fore_height,
                           int offset_x, int offset_y, float rotate_rad) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
#ifdef TESSIK_ROW_SHAPE
  const int width = destStride / nchannel;
  if (get_global_size(0) < width) {
    blend2_row(dest, destStride, back, backStride, fore, foreStride, nchannel, fore_width, fore_height, offset_x,
               offset_y, rotate_rad, width, x, y);
    return;
  }
#endif
  blend2_pixel(dest, destStride, back, backStride, fore, foreStride, nchannel, fore_width, fore_height,
               offset_x, offset_y, rotate_rad, x, y);
}
)CLC");

[[maybe_unused]] const bool kRegistered = RegisterKernelSource(kSource.c_str(), kSource.size());

}  // namespace

std::shared_ptr<Image> AlphaBlending(Queue& queue, const std::shared_ptr<Image>& back,
                                     const std::shared_ptr<Image>& fore,
                                     const std::shared_ptr<Image>& alpha) {
  const uint32_t nchannel = image::BytesPerPixel(back->format());
  // The kernel reads all three images at back's coordinates.
  if (fore->width() != back->width() || fore->height() != back->height() ||
      image::BytesPerPixel(fore->format()) != nchannel)
    throw std::invalid_argument("AlphaBlending foreground must match the background's size and channel count");
  if (alpha->width() < back->width() || alpha->height() < back->height())
    throw std::invalid_argument("AlphaBlending alpha must cover the background");
  cl::Kernel kernel = queue.GetKernel("AlphaBlending");
  auto dst = MakeImage(queue.allocator(), back->format(), 0, back->width(), back->height());
  SetArgs(kernel, dst, KernelInt(dst->stride(), "stride"), back, KernelInt(back->stride(), "stride"), fore,
          KernelInt(fore->stride(), "stride"), alpha, KernelInt(alpha->stride(), "stride"),
          static_cast<cl_int>(nchannel));
  if (queue.shape() == LaunchShape::kRows) {
    const size_t runs = RowRuns(dst->width(), nchannel);
    Launch(queue, kernel, {runs, dst->height()}, {dst, back, fore, alpha}, runs ? kOneItem : nullptr);
  } else {
    Launch(queue, kernel, {dst->width(), dst->height()}, {dst, back, fore, alpha});
  }
  return dst;
}

std::shared_ptr<Image> AlphaBlending2(Queue& queue, std::shared_ptr<Image> back,
                                      std::shared_ptr<Image> fore, int32_t offset_x,
                                      int32_t offset_y, float rotate_rad) {
  if (!fore) return back;
  if (image::FormatKind(back->format()) != image::kKindInterleaved8)
    throw std::invalid_argument("AlphaBlending background with transform only support RGB format");
  if (image::FormatKind(fore->format()) != image::kKindInterleaved8)
    throw std::invalid_argument("AlphaBlending foreground with transform only support RGB(A) format");
  back = ColorConvert(queue, back, PixelFormat_RGBA);
  fore = ColorConvert(queue, fore, PixelFormat_RGBA);
  cl::Kernel kernel = queue.GetKernel("AlphaBlending2");
  auto dst = MakeImage(queue.allocator(), PixelFormat_RGBA, 0, back->width(), back->height());
  SetArgs(kernel, dst, KernelInt(dst->stride(), "stride"), back, KernelInt(back->stride(), "stride"), fore,
          KernelInt(fore->stride(), "stride"), static_cast<cl_int>(image::BytesPerPixel(back->format())),
          static_cast<cl_int>(fore->width()), static_cast<cl_int>(fore->height()),
          static_cast<cl_int>(offset_x), static_cast<cl_int>(offset_y), static_cast<cl_float>(rotate_rad));
  if (queue.shape() == LaunchShape::kRows) {
    const size_t runs = RowRuns(dst->width(), 4);
    Launch(queue, kernel, {runs, dst->height()}, {dst, back, fore}, runs ? kOneItem : nullptr);
  } else {
    Launch(queue, kernel, {dst->width(), dst->height()}, {dst, back, fore});
  }
  queue.Finish();
  return dst;
}

}  // namespace opencl
