#include "opencl/grading.h"

#include <algorithm>
#include <string>

#include "image/pixel_format.h"
#include "opencl/context.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"
#include "opencl/transfer.h"

namespace opencl {
namespace {

const std::string kSource = std::string(R"CLC(
#undef sat
#define sat(x) fmin(fmax((x), 0.0f), 1.0f)
#undef vec3
#define vec3 float3
#undef vec4
#define vec4 float4

// HSV helpers; h, s and v all in 0 ... 1.
inline vec3 rgb2hsv3f(float r, float g, float b) {
  const float hi = fmax(r, fmax(g, b));
  const float lo = fmin(r, fmin(g, b));
  float h = 0.0f;
  float s = 0.0f;
  if (hi != 0.0f && hi != lo) {
    const float span = hi - lo;
    s = span / hi;
    if (hi == r) {
      h = 60.0f * (g - b) / span;
    } else if (hi == g) {
      h = 60.0f * (b - r) / span + 120.0f;
    } else {
      h = 60.0f * (r - g) / span + 240.0f;
    }
    if (h < 0.0f) h += 360.0f;
  }
  return (vec3)(h / 360.0f, s, hi);
}

inline vec3 rgb2hsv(vec3 c) { return rgb2hsv3f(c.x, c.y, c.z); }

inline vec3 hsv2rgb(vec3 c) {
  const vec4 K = (vec4)(1.0f, 2.0f / 3.0f, 1.0f / 3.0f, 3.0f);
  vec3 whole;
  const vec3 p = fabs(fract((vec3)(c.x) + K.xyz, &whole) * 6.0f - K.www);
  return c.z * mix(K.xxx, clamp(p - K.xxx, 0.0f, 1.0f), c.y);
}

inline vec3 hsv2rgb3f(float h, float s, float v) { return hsv2rgb((vec3)(h, s, v)); }

// The grading curve at byte value i: lift, gain, offset and gamma.
inline uchar grading_curve(int i, float curve_lift, float curve_offset, float curve_gain,
                           float exponent) {
  const float p = (float)i / 255.0f;
  const float q = fmax(p * (1.0f + curve_gain - curve_lift) + curve_lift + curve_offset, 0.0f);
  // q^exponent; exponents 0 and 1 exactly as pow gives them.
  const float v = exponent == 1.0f ? q : exponent == 0.0f ? 1.0f : q == 0.0f ? 0.0f : exp2(exponent * log2(q));
  return convert_uchar_sat(sat(v) * 255.0f);
}

#if defined(__clang__) && defined(__AVX2__) && defined(__has_builtin)
#if __has_builtin(__builtin_ia32_pshufb256) && __has_builtin(__builtin_elementwise_add_sat)
#define GRADING_PERMUTE32 1
#endif
#endif
#ifdef GRADING_PERMUTE32
typedef char grading_char32 __attribute__((ext_vector_type(32)));
typedef uchar grading_uchar32 __attribute__((ext_vector_type(32)));
typedef grading_uchar32 __attribute__((aligned(1))) grading_uchar32_any;
#endif

// The row shape's mapping: rows [band.x, band.y) of `bytes` bytes, each byte
// through table. With AVX2, 32 bytes at a time by 16 byte permutes, one per 16
// table entries: subtracting 16 per step brings the entries of step k into
// 0 ... 15 for exactly the bytes whose high nibble is k, and a saturating
// + 0x70 sets bit 7 of every other byte, for which the permute gives 0.
inline void grading_rows(global uchar* dst, int dstStride, global const uchar* src, int srcStride, int bytes,
                         int2 band, local const uchar* table) {
#ifdef GRADING_PERMUTE32
  if (bytes >= 32) {
    grading_uchar32 t[16];
    for (int k = 0; k < 16; ++k) {
      const uchar16 part = vload16(k, table);
      t[k].lo = part;
      t[k].hi = part;
    }
    for (int h = band.x; h < band.y; ++h) {
      global const uchar* in = src + mad24(h, srcStride, 0);
      global uchar* out = dst + mad24(h, dstStride, 0);
      // The last step overlaps the one before it when the row is not a whole
      // number of steps; it writes the same bytes again.
      for (int j = 0; j < bytes; j += 32) {
        const int o = min(j, bytes - 32);
        grading_uchar32 v = *(global const grading_uchar32_any*)(in + o);
        grading_uchar32 mapped = 0;
#pragma unroll
        for (int k = 0; k < 16; ++k) {
          const grading_uchar32 at = __builtin_elementwise_add_sat(v, (grading_uchar32)0x70);
          mapped |= __builtin_astype(__builtin_ia32_pshufb256(__builtin_astype(t[k], grading_char32),
                                                              __builtin_astype(at, grading_char32)),
                                     grading_uchar32);
          v -= (grading_uchar32)16;
        }
        *(global grading_uchar32_any*)(out + o) = mapped;
      }
    }
    return;
  }
#endif
  for (int h = band.x; h < band.y; ++h) {
    global const uchar* in = src + mad24(h, srcStride, 0);
    global uchar* out = dst + mad24(h, dstStride, 0);
    int j = 0;
    for (; j + 16 <= bytes; j += 16) {
      const uchar16 v = vload16(0, in + j);
      row_store16((uchar16)(table[v.s0], table[v.s1], table[v.s2], table[v.s3], table[v.s4], table[v.s5],
                            table[v.s6], table[v.s7], table[v.s8], table[v.s9], table[v.sa], table[v.sb],
                            table[v.sc], table[v.sd], table[v.se], table[v.sf]),
                  out + j);
    }
    for (; j < bytes; ++j) out[j] = table[in[j]];
  }
}
#undef GRADING_PERMUTE32

// Lift, gain, offset and gamma, the same for R, G and B. The curve depends on
// the byte value only, so each work-group tabulates it once for its pixels.
// width and height are the last column and row; the range may be rounded up
// to whole work-groups.
// Shapes: over (at least width, height) as above; or, with fewer items than
// columns along the row (one), over (1, bands), one work item per band of
// whole rows, which tabulates the curve itself and maps every byte of its rows
// (grading_rows).
kernel void colorGrading(global uchar* dst, int dstStride, global const uchar* src,
                         int srcStride, int width, int height, int nchannel,
                         float curve_lift, float curve_offset, float curve_gain,
                         float curve_gamma) {
  const float exponent = fmax(1.0f - curve_gamma, 0.0f);
  local uchar curve[256];
#ifdef TESSIK_ROW_SHAPE
  // The row shape's groups are one item, which fills the group's table alone
  // (a private table would be copied for every item of a per-pixel group by a
  // CPU compiler that runs a group's items in one function: a megabyte of
  // stack for 4096 items).
  if (get_global_size(0) <= width) {
    for (int i = 0; i < 256; ++i) curve[i] = grading_curve(i, curve_lift, curve_offset, curve_gain, exponent);
    grading_rows(dst, dstStride, src, srcStride, (width + 1) * nchannel,
                 row_run(get_global_id(1), get_global_size(1), height + 1), curve);
    return;
  }
#endif
  const int group = get_local_size(0) * get_local_size(1);
  for (int i = get_local_id(1) * get_local_size(0) + get_local_id(0); i < 256; i += group)
    curve[i] = grading_curve(i, curve_lift, curve_offset, curve_gain, exponent);
  barrier(CLK_LOCAL_MEM_FENCE);
  const int w = get_global_id(0);
  const int h = get_global_id(1);
  if (w > width || h > height) return;
  const int s = mad24(h, srcStride, mul24(w, nchannel));
  const int d = mad24(h, dstStride, mul24(w, nchannel));
  dst[d] = curve[src[s]];
  dst[d + 1] = curve[src[s + 1]];
  dst[d + 2] = curve[src[s + 2]];
}
)CLC");

[[maybe_unused]] const bool kRegistered = RegisterKernelSource(kSource.c_str(), kSource.size());

}  // namespace

std::shared_ptr<Image> ColorGrading(Queue& queue, std::shared_ptr<Image> src, float lift, float offset,
                                    float gain, float gamma) {
  src = ColorConvert(queue, src, PixelFormat_RGB);
  cl::Kernel kernel = queue.GetKernel("colorGrading");
  auto dst = MakeImage(queue.allocator(), PixelFormat_RGB, 0, src->width(), src->height());
  // The kernel does not read the size arguments; they carry the last column and row.
  SetArgs(kernel, dst, KernelInt(dst->stride(), "stride"), src, KernelInt(src->stride(), "stride"),
          static_cast<cl_int>(int64_t{src->width()} - 1), static_cast<cl_int>(int64_t{src->height()} - 1),
          static_cast<cl_int>(3), static_cast<cl_float>(lift), static_cast<cl_float>(offset),
          static_cast<cl_float>(gain), static_cast<cl_float>(gamma));
  const cl::Device device = queue.context()->context().getInfo<CL_CONTEXT_DEVICES>().at(0);
  // Row shape: each item tabulates the curve (256 powers, a good part of a
  // band's time), so two bands per compute unit, enough to even out the
  // threads' share. A one-column image is the same in both shapes.
  if (queue.shape() == LaunchShape::kRows && dst->width() > 1) {
    const size_t units = std::max<cl_uint>(device.getInfo<CL_DEVICE_MAX_COMPUTE_UNITS>(), 1);
    const size_t bands = std::min<size_t>(dst->height(), 2 * units);
    if (bands) Launch(queue, kernel, {1, bands}, {dst, src}, kOneItem);
    queue.Finish();
    return dst;
  }
  // Groups of up to 4096 work items amortise the 256 curve evaluations.
  const size_t max_group = std::min<size_t>(kernel.getWorkGroupInfo<CL_KERNEL_WORK_GROUP_SIZE>(device), 4096);
  const size_t local[2] = {std::min<size_t>(64, max_group), std::max<size_t>(1, max_group / 64)};
  const auto round_up = [](size_t v, size_t m) { return (v + m - 1) / m * m; };
  Launch(queue, kernel, {round_up(dst->width(), local[0]), round_up(dst->height(), local[1])}, {dst, src},
         dst->width() && dst->height() ? local : nullptr);
  queue.Finish();
  return dst;
}

}  // namespace opencl
