#include "opencl/resize.h"

#include <stdexcept>
#include <string>

#include "opencl/context.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"
#include "opencl/sample8_rows.h"

namespace opencl {
namespace {

const std::string kResizeSource = std::string(R"CLC(
inline int rs_clampi(int v, int hi) { return clamp(v, 0, hi); }

// a / b for 0 <= a, 0 < b: the float estimate (within one of the quotient for
// the sizes in use) corrected to the exact
// integer quotient (vector units have no integer division).
inline int rs_div(int a, int b) {
  int q = (int)((float)a / (float)b);
  q += (mul24(q + 1, b) <= a) ? 1 : 0;
  q -= (mul24(q, b) > a) ? 1 : 0;
  return q;
}

// Bytes of v picked by the indices in m (each below 16): shuffle(), which some
// CPU compilers turn into a call per byte, or the processor's byte permute.
#if defined(__clang__) && defined(__SSSE3__)
typedef char rs_v16qi __attribute__((__vector_size__(16)));
inline uchar16 rs_permute16(uchar16 v, uchar16 m) {
  return as_uchar16(__builtin_ia32_pshufb128(as_char16(v), as_char16(m)));
}
#else
inline uchar16 rs_permute16(uchar16 v, uchar16 m) { return shuffle(v, m); }
#endif

// rs_div lane by lane, the same operations in the same order.
inline int16 rs_div16(int16 a, int b) {
  int16 q = convert_int16(convert_float16(a) / (float)b);
  q -= (q + 1) * b <= a;  // a true comparison is -1
  q += q * b > a;
  return q;
}

// x * y + z rounded once, for x, y, z >= 0: the bilinear sums as a processor
// with fused multiply-adds makes them, on every target, so that all write the
// same bytes (rounded after every operation, a flat area's 200 becomes 199 in
// places). Without FMA: the product is exact in double and the double sum is
// rounded to odd (its error, by TwoSum, says which way), which rounds to the
// nearest float exactly as one rounding of the exact value does.
#if defined(cl_khr_fp64) && defined(__SSE2__) && !defined(__FMA__)
#pragma OPENCL EXTENSION cl_khr_fp64 : enable
#define RS_FMA(NAME, F, D, L)                                                                        \
  inline F NAME(F x, F y, F z) {                                                                     \
    _Pragma("OPENCL FP_CONTRACT OFF");                                                               \
    const D p = convert_##D(x) * convert_##D(y), q = convert_##D(z);                                 \
    const D s = p + q, v = s - p;                                                                    \
    const D err = (p - (s - v)) + (q - v);                                                           \
    const L bits = as_##L(s);                                                                        \
    const L toward = select(select((L)-1, (L)1, (L)(err > 0)), (L)0, (L)(err == 0));                           \
    return convert_##F(as_##D(select(bits + toward, bits, (L)((bits & 1) != 0))));                        \
  }
RS_FMA(rs_fma, float, double, long)
RS_FMA(rs_fma16, float16, double16, long16)
#undef RS_FMA
#else
inline float rs_fma(float x, float y, float z) { return fma(x, y, z); }
inline float16 rs_fma16(float16 x, float16 y, float16 z) { return fma(x, y, z); }
#endif

#define RS_BAND 8
#ifdef TESSIK_ROW_SHAPE
// Resize's row shape, out of line (opencl/kernels/row_shape.cl): run w of the band of
// rows starting at h.
row_shape_fn void resize_rows(__global uchar* dst, int dstStride, int dstWidth, int dstHeight,
                              __global const uchar* src, int srcStride, int srcWidth, int srcHeight,
                              int step, int w, int h) {
  // Bands of RS_BAND rows (h is the first), so that each step's columns are
  // worked out once for all its rows.
  const int rows = min(RS_BAND, dstHeight - h);
  const int2 run = row_run(w, get_global_size(0), dstWidth);
  __global const uchar* lines[RS_BAND];
  for (int j = 0; j < rows; ++j) lines[j] = src + mul24(rs_div(mul24(h + j, srcHeight), dstHeight), srcStride);
  const int first = run.x * step, end = run.y * step;
  if (step > 4 || end - first < 16) {
    for (int j = 0; j < rows; ++j)
      for (int x = run.x; x < run.y; ++x) {
        __global const uchar* s = lines[j] + mul24(rs_div(mul24(x, srcWidth), dstWidth), step);
        for (int i = 0; i < step; ++i) dst[mad24(h + j, dstStride, x * step + i)] = s[i];
      }
    return;
  }
  const int row_bytes = srcWidth * step;
  const int16 lanes = (int16)(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (int o = first; o < end; o += 16) {
    const int b = min(o, end - 16);
    const int16 px = row_lane_pixels(b, step);
    const int16 col = rs_div16(px * srcWidth, dstWidth);
    const int base = col.s0 * step;
    const int16 at = col * step + (b + lanes - px * step) - base;
    const int window = at.sf < 16 && base + 16 <= row_bytes ? 16 : at.sf < 32 && base + 32 <= row_bytes ? 32 : 0;
    const uchar16 m = convert_uchar16(at & 15);
    const char16 high = convert_char16(at >= 16);
    for (int j = 0; j < rows; ++j) {
      __global const uchar* p = lines[j] + base;
      uchar16 v;
      if (window == 16) {
        v = rs_permute16(vload16(0, p), m);
      } else if (window == 32) {
        v = select(rs_permute16(vload16(0, p), m), rs_permute16(vload16(1, p), m), high);
      } else {
        v = (uchar16)(p[at.s0], p[at.s1], p[at.s2], p[at.s3], p[at.s4], p[at.s5], p[at.s6], p[at.s7],
                      p[at.s8], p[at.s9], p[at.sa], p[at.sb], p[at.sc], p[at.sd], p[at.se], p[at.sf]);
      }
      row_store16(v, dst + mad24(h + j, dstStride, b));
    }
  }
}
#endif

// Shapes (opencl/kernels/row_shape.cl): over (dstWidth, dstHeight), one work item per
// output pixel; or over (runs, bands of RS_BAND rows) with fewer runs than
// dstWidth, one work item per run of a band, 16 output bytes at a time (the
// last step overlapping): each lane's source byte is its pixel's column (the per-pixel
// quotient, lane by lane) times step plus its channel; columns rise with the
// pixel, so where the 16 fall within 16 or 32 bytes of the row they are one or
// two loads and byte permutes, else a byte each.
__kernel void Resize(__global uchar* dst, int dstStride, int dstWidth, int dstHeight,
                     __global const uchar* src, int srcStride, int srcWidth, int srcHeight,
                     int step) {
  const int w = get_global_id(0);
  const int h = get_global_id(1);
#ifdef TESSIK_ROW_SHAPE
  if (get_global_size(0) < dstWidth) {
    resize_rows(dst, dstStride, dstWidth, dstHeight, src, srcStride, srcWidth, srcHeight, step, w, h * RS_BAND);
    return;
  }
#endif
  const int sx = rs_div(mul24(w, srcWidth), dstWidth);
  const int sy = rs_div(mul24(h, srcHeight), dstHeight);
  __global uchar* d = dst + mad24(h, dstStride, mul24(w, step));
  __global const uchar* s = src + mad24(sy, srcStride, mul24(sx, step));
  // Plain byte moves, RGB unrolled: a CPU device vectorizes them across work
  // items, which vector-typed loads (or a second unrolled layout) would prevent.
  if (step == 3) {
    const uchar c0 = s[0];
    const uchar c1 = s[1];
    const uchar c2 = s[2];
    d[0] = c0;
    d[1] = c1;
    d[2] = c2;
    return;
  }
  for (int i = 0; i < step; ++i) d[i] = s[i];
}

// One output pixel of the bilinear resize: both shapes write each pixel with
// exactly this arithmetic. Inlined into the per-pixel kernel, whose loop over
// work items a CPU compiler vectorizes only without a call in it.
#if defined(__clang__)
__attribute__((always_inline))
#endif
inline void rs_bilinear_pixel(__global uchar* dst, int dstStride, __global const uchar* src,
                              int srcStride, int srcWidth, int srcHeight, int step, float x_ratio,
                              float y_ratio, int w, int h) {
  const float x_p = x_ratio * w;
  const float y_p = y_ratio * h;
  // Positions are never negative: truncation is floor.
  const int x_t = (int)x_p;
  const int y_t = (int)y_p;
  const float x_f = (float)x_t;
  const float y_f = (float)y_t;
  const int x_l = rs_clampi(x_t, srcWidth - 1);
  const int y_l = rs_clampi(y_t, srcHeight - 1);
  // ceil(p) is floor(p) + 1 wherever the upper neighbour has a weight above 0.
  const int x_h = min(x_l + 1, srcWidth - 1);
  const int y_h = min(y_l + 1, srcHeight - 1);
  const float fx = x_p - x_f;
  const float fy = y_p - y_f;
  // Textbook weights: each corner by the area of the opposite sub-rectangle.
  const float wa = (1.0f - fx) * (1.0f - fy);
  const float wb = fx * (1.0f - fy);
  const float wc = (1.0f - fx) * fy;
  const float we = fx * fy;
  __global const uchar* a = src + mad24(y_l, srcStride, mul24(x_l, step));
  __global const uchar* b = src + mad24(y_l, srcStride, mul24(x_h, step));
  __global const uchar* c = src + mad24(y_h, srcStride, mul24(x_l, step));
  __global const uchar* e = src + mad24(y_h, srcStride, mul24(x_h, step));
  __global uchar* d = dst + mad24(h, dstStride, mul24(w, step));
  // Scalar float code only (no vector types, no saturating conversion), so that
  // a CPU device vectorizes across work items. The weights sum to one, so each
  // value lies in 0 to 255 and truncation alone makes the byte.
  if (step == 3) {
    const float v0 = rs_fma(e[0], we, rs_fma(c[0], wc, rs_fma(a[0], wa, b[0] * wb)));
    const float v1 = rs_fma(e[1], we, rs_fma(c[1], wc, rs_fma(a[1], wa, b[1] * wb)));
    const float v2 = rs_fma(e[2], we, rs_fma(c[2], wc, rs_fma(a[2], wa, b[2] * wb)));
    d[0] = (uchar)min((int)v0, 255);
    d[1] = (uchar)min((int)v1, 255);
    d[2] = (uchar)min((int)v2, 255);
    return;
  }
  for (int i = 0; i < step; ++i) {
    const float v = rs_fma(e[i], we, rs_fma(c[i], wc, rs_fma(a[i], wa, b[i] * wb)));
    d[i] = (uchar)min((int)v, 255);
  }
}

#ifdef TESSIK_ROW_SHAPE
// Rows of a work item of ResizeBilinear's row shape.
#define RS_BILINEAR_BAND 32
// 16-byte steps that go down the band together, where they can.
#define RS_STEPS 4

// The 16 bytes at p + at (lanes' positions from at), in the way `window` (16,
// 32 or 0, a constant where called) says they lie: one or two loads and byte
// permutes by m (with `high` the lanes of the second 16), else byte by byte.
#if defined(__clang__)
__attribute__((always_inline))
#endif
inline uchar16 rs_gather16(__global const uchar* p, int16 at, uchar16 m, char16 high, int window) {
  if (window == 16) return rs_permute16(vload16(0, p), m);
  if (window == 32) return select(rs_permute16(vload16(0, p), m), rs_permute16(vload16(1, p), m), high);
  return (uchar16)(p[at.s0], p[at.s1], p[at.s2], p[at.s3], p[at.s4], p[at.s5], p[at.s6], p[at.s7],
                   p[at.s8], p[at.s9], p[at.sa], p[at.sb], p[at.sc], p[at.sd], p[at.se], p[at.sf]);
}

// Where the processor permutes floats from two vectors by a vector of
// indices (AVX-512), the gathers below convert the source's 16 or 32 bytes and
// pick each lane's float from them: the same floats as converting the picked
// bytes, in fewer instructions, and with one way for both windows.
#if defined(__clang__) && defined(__AVX512F__)
#define RS_FLOAT_PICK 1
typedef float rs_v16sf __attribute__((__vector_size__(64)));
typedef int rs_v16si __attribute__((__vector_size__(64)));
// v[i] for each lane's i (0 to 15).
inline float16 rs_pick16(float16 v, int16 i) {
  return as_float16(__builtin_ia32_permvarsf512((rs_v16sf)v, (rs_v16si)i));
}
// lo[i] or hi[i - 16] for each lane's i (0 to 31).
inline float16 rs_pick32(float16 lo, float16 hi, int16 i) {
  return as_float16(__builtin_ia32_vpermi2varps512((rs_v16sf)lo, (rs_v16si)i, (rs_v16sf)hi));
}
#endif

// 16 or 32 when the bytes from `base` up to `reach` (the furthest a lane
// reads, from base) lie within that many bytes of the row, so that one or two
// 16-byte loads from base stay inside it; else 0. With float picks, 32
// wherever it can be, so that the choice rarely changes along a row and the
// steps mostly go down the band together (bilinear_rows).
inline int rs_window(int base, int reach, int row_bytes) {
#ifdef RS_FLOAT_PICK
  if (reach < 32 && base + 32 <= row_bytes) return 32;
#endif
  if (reach < 16 && base + 16 <= row_bytes) return 16;
  if (reach < 32 && base + 32 <= row_bytes) return 32;
  return 0;
}

// What a row of a band does with the corners before its arithmetic, the same
// at every step of the band: its upper source row's corners are the previous
// row's upper ones (kept), its lower ones (moved up) or gathered; then its
// lower row's are kept, the upper's (copied: a clamped last row) or gathered.
#define RS_UP_MOVE 1
#define RS_UP_GATHER 2
#define RS_LO_COPY 4
#define RS_LO_GATHER 8

// A source row's (at p) bytes at the lanes' columns `at` (at_l or at_h of a
// step), as floats; m and high as rs_gather16 takes them. The lower and upper
// columns' calls for one row load the same bytes, which the compiler shares.
#if defined(__clang__)
__attribute__((always_inline))
#endif
inline float16 rs_corner(__global const uchar* p, int16 at, uchar16 m, char16 high, int window) {
#ifdef RS_FLOAT_PICK
  if (window == 16) return rs_pick16(convert_float16(vload16(0, p)), at);
  if (window == 32) return rs_pick32(convert_float16(vload16(0, p)), convert_float16(vload16(1, p)), at);
#endif
  return convert_float16(rs_gather16(p, at, m, high, window));
}

// A 16-byte step of a row, from byte b of the output: each lane's lower and
// upper source columns as byte offsets from byte `base` of the source rows,
// its weight along the row, and how its bytes lie (rs_window).
typedef struct {
  int16 at_l, at_h;
  float16 fx;
  int b, base, window;
} rs_taps;

// Lane by lane the per-pixel code's column arithmetic: conversions to int
// truncate, as its casts do.
inline void rs_step_taps(__local rs_taps* restrict t, int b, int step, float x_ratio, int srcWidth) {
  const int16 lanes = (int16)(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const int16 px = row_lane_pixels(b, step);
  const int16 channel = b + lanes - px * step;
  const float16 x_p = x_ratio * convert_float16(px);
  const int16 x_t = convert_int16(x_p);
  const float16 x_f = convert_float16(x_t);
  const int16 x_l = clamp(x_t, 0, srcWidth - 1);
  const int16 x_h = min(x_l + 1, srcWidth - 1);
  const int base = x_l.s0 * step;
  t->fx = x_p - x_f;
  t->b = b;
  t->base = base;
  t->at_l = x_l * step + channel - base;
  t->at_h = x_h * step + channel - base;
  // Columns rise with the pixel; a lane of the last pixel's column may sit
  // below an earlier lane's channel, so the reach is that column's last byte.
  t->window = rs_window(base, x_h.sf * step + step - 1 - base, srcWidth * step);
}

// Each row of a band: its two source rows (as offsets), its weights and what it
// does with the corners of the row before (RS_UP_MOVE ...), as the per-pixel
// code has them; and the taps of the steps that go down the band together. In
// local memory, one copy per work-group (the row shape's groups are one item):
// a CPU compiler that runs a group's items in one function keeps a copy of
// every private array for each item of the group, megabytes of stack for the
// per-pixel shape's large groups, in which the row code is never taken.
typedef struct {
  int upper[RS_BILINEAR_BAND], lower[RS_BILINEAR_BAND];
  float fy[RS_BILINEAR_BAND], rest[RS_BILINEAR_BAND];
  uchar mode[RS_BILINEAR_BAND];
  rs_taps taps[RS_STEPS];
} rs_band;

// Step s (0 to 3) of rs_bilinear_steps: its taps, byte masks and weights
// along the row, and its four corners, carried down the band. Named
// variables, not arrays, for the reason rs_band gives.
#define RS_STEP_STATE(s)                                                                                \
  const int16 at_l##s = tab->taps[s].at_l, at_h##s = tab->taps[s].at_h;                                 \
  const float16 fx##s = tab->taps[s].fx;                                                                \
  const int base##s = tab->taps[s].base, b##s = tab->taps[s].b;                                         \
  const uchar16 m_l##s = convert_uchar16(at_l##s & 15), m_h##s = convert_uchar16(at_h##s & 15);         \
  const char16 high_l##s = convert_char16(at_l##s >= 16), high_h##s = convert_char16(at_h##s >= 16);    \
  const float16 gx##s = 1.0f - fx##s;                                                                   \
  float16 a##s = 0.0f, bb##s = 0.0f, c##s = 0.0f, e##s = 0.0f;
// Row j's bytes of step s, each lane with the per-pixel code's arithmetic.
#define RS_STEP_ROW(s)                                                                                  \
  do {                                                                                                  \
    __global const uchar* p = src + base##s;                                                            \
    if (mode & RS_UP_MOVE) {                                                                            \
      a##s = c##s;                                                                                      \
      bb##s = e##s;                                                                                     \
    } else if (mode & RS_UP_GATHER) {                                                                   \
      a##s = rs_corner(p + up, at_l##s, m_l##s, high_l##s, window);                                     \
      bb##s = rs_corner(p + up, at_h##s, m_h##s, high_h##s, window);                                    \
    }                                                                                                   \
    if (mode & RS_LO_COPY) {                                                                            \
      c##s = a##s;                                                                                      \
      e##s = bb##s;                                                                                     \
    } else if (mode & RS_LO_GATHER) {                                                                   \
      c##s = rs_corner(p + lo, at_l##s, m_l##s, high_l##s, window);                                     \
      e##s = rs_corner(p + lo, at_h##s, m_h##s, high_h##s, window);                                     \
    }                                                                                                   \
    const float16 wa = gx##s * gy;                                                                      \
    const float16 wb = fx##s * gy;                                                                      \
    const float16 wc = gx##s * fy;                                                                      \
    const float16 we = fx##s * fy;                                                                      \
    const float16 v = rs_fma16(e##s, we, rs_fma16(c##s, wc, rs_fma16(a##s, wa, bb##s * wb)));          \
    /* v is never negative: unsigned truncation and saturation are the */                               \
    /* per-pixel code's truncation and min(, 255). */                                                   \
    row_store16(convert_uchar16_sat(convert_uint16(v)), band + b##s);                                   \
  } while (0)

// n adjacent 16-byte steps (the first n of tab->taps, n of 1, 2 or 4 and
// window constant where called, the steps' windows all `window`) down the
// band's rows from `band`: each kind of gather has a loop of its own (the
// byte-by-byte one's lane positions stay out of the others), and the steps
// share a row's bookkeeping and write n * 16 bytes of it at a time. The
// tables are restrict: no store to the image changes them, so the compiler
// keeps them out of the way of the stores as it would a private array.
#if defined(__clang__)
__attribute__((always_inline))
#endif
inline void rs_bilinear_steps(__global uchar* band, int dstStride, __global const uchar* src, int rows,
                              __local const rs_band* restrict tab, int n, int window) {
  RS_STEP_STATE(0)
  RS_STEP_STATE(1)
  RS_STEP_STATE(2)
  RS_STEP_STATE(3)
  for (int j = 0; j < rows; ++j, band += dstStride) {
    const int mode = tab->mode[j];
    const float fy = tab->fy[j], gy = tab->rest[j];
    const int up = tab->upper[j], lo = tab->lower[j];
    RS_STEP_ROW(0);
    if (n > 1) RS_STEP_ROW(1);
    if (n > 2) {
      RS_STEP_ROW(2);
      RS_STEP_ROW(3);
    }
  }
}
#undef RS_STEP_STATE
#undef RS_STEP_ROW

// ResizeBilinear's row shape, out of line (opencl/kernels/row_shape.cl): run w of the
// band of rows starting at h.
row_shape_fn void bilinear_rows(__global uchar* dst, int dstStride, int dstWidth, int dstHeight,
                                __global const uchar* src, int srcStride, int srcWidth, int srcHeight,
                                int step, float x_ratio, float y_ratio, int w, int h, __local rs_band* restrict tab) {
  // A step's columns and weights along the row are worked out once for all
  // the band's rows, and a source row's corners once for the consecutive rows
  // of the band that read it.
  const int rows = min(RS_BILINEAR_BAND, dstHeight - h);
  const int2 run = row_run(w, get_global_size(0), dstWidth);
  const int first = run.x * step, end = run.y * step;
  if (step > 4 || end - first < 16) {
    for (int j = 0; j < rows; ++j)
      for (int x = run.x; x < run.y; ++x)
        rs_bilinear_pixel(dst, dstStride, src, srcStride, srcWidth, srcHeight, step, x_ratio, y_ratio, x, h + j);
    return;
  }
  for (int j = 0, last_up = -1, last_lo = -1; j < rows; ++j) {
    const float y_p = y_ratio * (h + j);
    const int y_t = (int)y_p;
    const float y_f = (float)y_t;
    const int y_l = rs_clampi(y_t, srcHeight - 1);
    const int y_h = min(y_l + 1, srcHeight - 1);
    const int up = mul24(y_l, srcStride), lo = mul24(y_h, srcStride);
    int mode = 0;
    if (up != last_up) mode |= up == last_lo ? RS_UP_MOVE : RS_UP_GATHER;
    if (lo != last_lo) mode |= lo == up ? RS_LO_COPY : RS_LO_GATHER;
    const float fy = y_p - y_f;
    tab->upper[j] = up;
    tab->lower[j] = lo;
    tab->fy[j] = fy;
    tab->rest[j] = 1.0f - fy;
    tab->mode[j] = mode;
    last_up = up;
    last_lo = lo;
  }
  __global uchar* band = dst + mul24(h, dstStride);
  // Steps of 16 bytes, the last one overlapping; RS_STEPS or two together
  // where each reads two 16-byte loads' worth.
  for (int o = first; o < end;) {
    __local rs_taps* t = tab->taps;
    rs_step_taps(t, min(o, end - 16), step, x_ratio, srcWidth);
    // Steps from o whose windows are 32, as far as RS_STEPS (t[0]'s whatever it is).
    int k = 1;
    if (t[0].window == 32)
      for (; k < RS_STEPS && o + 16 * k < end; ++k) {
        rs_step_taps(t + k, min(o + 16 * k, end - 16), step, x_ratio, srcWidth);
        if (t[k].window != 32) break;
      }
    if (k == RS_STEPS) {
      rs_bilinear_steps(band, dstStride, src, rows, tab, RS_STEPS, 32);
      o += 16 * RS_STEPS;
      continue;
    }
    if (k >= 2) {
      rs_bilinear_steps(band, dstStride, src, rows, tab, 2, 32);
      o += 32;
      continue;
    }
    if (t[0].window == 16)
      rs_bilinear_steps(band, dstStride, src, rows, tab, 1, 16);
    else if (t[0].window == 32)
      rs_bilinear_steps(band, dstStride, src, rows, tab, 1, 32);
    else
      rs_bilinear_steps(band, dstStride, src, rows, tab, 1, 0);
    o += 16;
  }
}
#endif

// Shapes (opencl/kernels/row_shape.cl): over (dstWidth, dstHeight), one work item per
// output pixel; or over (runs, bands of RS_BILINEAR_BAND rows) with fewer runs
// than dstWidth, one work item per run of a band, 16 output bytes at a time
// (the last step overlapping, several steps together where they can), each lane
// doing its pixel's arithmetic; the four corners come by one or two loads and
// permutes where a step's columns lie within 16 or 32 bytes of the row, else a
// byte each.
__kernel void ResizeBilinear(__global uchar* dst, int dstStride, int dstWidth, int dstHeight,
                             __global const uchar* src, int srcStride, int srcWidth,
                             int srcHeight, int step, float x_ratio, float y_ratio) {
  const int w = get_global_id(0);
  const int h = get_global_id(1);
#ifdef TESSIK_ROW_SHAPE
  __local rs_band tab;
  if (get_global_size(0) < dstWidth) {
    bilinear_rows(dst, dstStride, dstWidth, dstHeight, src, srcStride, srcWidth, srcHeight, step, x_ratio,
                  y_ratio, w, h * RS_BILINEAR_BAND, &tab);
    return;
  }
#endif
  rs_bilinear_pixel(dst, dstStride, src, srcStride, srcWidth, srcHeight, step, x_ratio, y_ratio, w, h);
}

__kernel void scaleDown4(__global uchar* dst, int dstStride, int dstWidth, int dstHeight,
                         __global const uchar* src, int srcStride, int srcWidth, int srcHeight,
                         int step, float x_ratio, float y_ratio) {
  const int w = get_global_id(0);
  const int h = get_global_id(1);
  const float fw = (float)w;
  const float fh = (float)h;
  const int x0 = rs_clampi((int)(x_ratio * (fw + 0.25f)), srcWidth - 1);
  const int x1 = rs_clampi((int)(x_ratio * (fw + 0.75f)), srcWidth - 1);
  const int y0 = rs_clampi((int)(y_ratio * (fh + 0.25f)), srcHeight - 1);
  const int y1 = rs_clampi((int)(y_ratio * (fh + 0.75f)), srcHeight - 1);
  __global const uchar* s00 = src + mad24(y0, srcStride, mul24(x0, step));
  __global const uchar* s01 = src + mad24(y0, srcStride, mul24(x1, step));
  __global const uchar* s10 = src + mad24(y1, srcStride, mul24(x0, step));
  __global const uchar* s11 = src + mad24(y1, srcStride, mul24(x1, step));
  __global uchar* d = dst + mad24(h, dstStride, mul24(w, step));
  for (int i = 0; i < step; ++i) {
    const int sum = s00[i] + s01[i] + s10[i] + s11[i];
    d[i] = convert_uchar_sat_rtz(sum * 0.25f);
  }
}


__constant float rs_offsets8[8][2] = {
    {0.5625f, 0.3125f}, {0.4375f, 0.6875f}, {0.8125f, 0.5625f}, {0.3125f, 0.1875f},
    {0.1875f, 0.8125f}, {0.0625f, 0.4375f}, {0.6875f, 0.9375f}, {0.9375f, 0.0625f}};

// Shapes (opencl/kernels/row_shape.cl): over (dstWidth, dstHeight), one work item per
// output pixel; or over (runs, bands of SAMPLE8_BAND rows) with fewer runs than
// dstWidth, one work item per run of a band (opencl/sample8_rows.h: the same
// samples with no anchor, the last column and row the source's).
__kernel void scaleDown8(__global uchar* dst, int dstStride, int dstWidth, int dstHeight,
                         __global const uchar* src, int srcStride, int srcWidth, int srcHeight,
                         int step, float x_ratio, float y_ratio) {
#pragma OPENCL FP_CONTRACT OFF
  const int h = get_global_id(1);
  if (get_global_size(0) >= dstWidth) {
    const int w = get_global_id(0);
    __global uchar* d = dst + mad24(h, dstStride, mul24(w, step));
    int offset[8];
    for (int k = 0; k < 8; ++k) {
      const int y = rs_clampi((int)(y_ratio * ((float)h + rs_offsets8[k][0])), srcHeight - 1);
      const int x = rs_clampi((int)(x_ratio * ((float)w + rs_offsets8[k][1])), srcWidth - 1);
      offset[k] = mad24(y, srcStride, mul24(x, step));
    }
    for (int i = 0; i < step; ++i) {
      int sum = 0;
      for (int k = 0; k < 8; ++k) sum += src[offset[k] + i];
      d[i] = convert_uchar_sat_rtz(sum * 0.125f);
    }
    return;
  }
#ifdef TESSIK_ROW_SHAPE
  const int band = h * SAMPLE8_BAND;
  sample8_rows(src, srcStride, dst, dstStride, step, 0.0f, 0.0f, x_ratio, y_ratio, srcWidth - 1, srcHeight - 1,
               row_run(get_global_id(0), get_global_size(0), dstWidth),
               (int2)(band, min(band + SAMPLE8_BAND, dstHeight)));
#endif
}
)CLC");

const bool kResizeRegistered = RegisterKernelSource(kResizeSource.c_str(), kResizeSource.size());

float Ratio(uint32_t src, uint32_t dst) {
  if (dst < 2) return 0.0f;
  return static_cast<float>(src - 1) / static_cast<float>(dst - 1);
}

// The kernel's row shape: a work item per run of a band of this many rows (1:
// of a row); 0 for none.
constexpr uint32_t kNoRows = 0;
constexpr uint32_t kBand = 8;           // Resize's RS_BAND
constexpr uint32_t kBilinearBand = 32;  // ResizeBilinear's RS_BILINEAR_BAND

void Run(const char* launcher, const char* kernel_name, bool with_ratios, uint32_t band, Queue& queue,
         const std::shared_ptr<Image>& result, const std::shared_ptr<Image>& src) {
  (void)kResizeRegistered;
  if (result->format() != src->format()) {
    throw std::runtime_error(std::string("[") + launcher + "] Different pixel format! from " +
                             std::to_string(result->format()) + " to " +
                             std::to_string(src->format()));
  }
  cl::Kernel kernel = queue.GetKernel(kernel_name);
  SetArgs(kernel, result, static_cast<cl_int>(result->stride()),
          static_cast<cl_int>(result->width()), static_cast<cl_int>(result->height()), src,
          static_cast<cl_int>(src->stride()), static_cast<cl_int>(src->width()),
          static_cast<cl_int>(src->height()),
          static_cast<cl_int>(image::BytesPerPixel(result->format())));
  if (with_ratios) {
    launch_detail::Set(kernel(), 9, static_cast<cl_float>(Ratio(src->width(), result->width())));
    launch_detail::Set(kernel(), 10,
                       static_cast<cl_float>(Ratio(src->height(), result->height())));
  }
  // A source without pixels has nothing to read from.
  if (src->width() == 0 || src->height() == 0) return;
  if (band != kNoRows && queue.shape() == LaunchShape::kRows) {
    const uint32_t step = image::BytesPerPixel(result->format());
    const size_t runs = RowRuns(result->width(), step);
    // A one-pixel row runs the per-pixel code (it is the same in both shapes),
    // which takes one row per work item.
    const size_t rows = runs < result->width() ? band : 1;
    const size_t items = (size_t{result->height()} + rows - 1) / rows;
    Launch(queue, kernel, {runs, items}, {src, result}, runs ? kOneItem : nullptr);
    return;
  }
  Launch(queue, kernel, {result->width(), result->height()}, {src, result});
}

std::shared_ptr<Image> NewResult(Queue& queue, const std::shared_ptr<Image>& src, uint32_t width,
                                 uint32_t height) {
  return MakeImage(queue.allocator(), src->format(), 0, width, height);
}

}  // namespace

void _Resize(Queue& queue, const std::shared_ptr<Image>& result, const std::shared_ptr<Image>& src) {
  Run("_Resize", "Resize", false, kBand, queue, result, src);
}
void _ResizeBilinear(Queue& queue, const std::shared_ptr<Image>& result,
                     const std::shared_ptr<Image>& src) {
  Run("_ResizeBilinear", "ResizeBilinear", true, kBilinearBand, queue, result, src);
}
void _Resize4(Queue& queue, const std::shared_ptr<Image>& result, const std::shared_ptr<Image>& src) {
  Run("_Resize4", "scaleDown4", true, kNoRows, queue, result, src);
}
void _Resize8(Queue& queue, const std::shared_ptr<Image>& result, const std::shared_ptr<Image>& src) {
  Run("_Resize8", "scaleDown8", true, kSample8Band, queue, result, src);
}

std::shared_ptr<Image> Resize(Queue& queue, const std::shared_ptr<Image>& src, uint32_t width,
                              uint32_t height) {
  if (src->width() == width && src->height() == height) return src;
  auto result = NewResult(queue, src, width, height);
  _Resize(queue, result, src);
  return result;
}

std::shared_ptr<Image> ResizeBilinear(Queue& queue, const std::shared_ptr<Image>& src,
                                      uint32_t width, uint32_t height) {
  if (!src || (src->width() == width && src->height() == height)) return src;
  auto result = NewResult(queue, src, width, height);
  _ResizeBilinear(queue, result, src);
  return result;
}

std::shared_ptr<Image> ScaleDown4(Queue& queue, const std::shared_ptr<Image>& src, uint32_t width,
                                  uint32_t height) {
  auto result = NewResult(queue, src, width, height);
  _Resize4(queue, result, src);
  return result;
}

std::shared_ptr<Image> ScaleDown8(Queue& queue, const std::shared_ptr<Image>& src, uint32_t width,
                                  uint32_t height) {
  auto result = NewResult(queue, src, width, height);
  _Resize8(queue, result, src);
  return result;
}

}  // namespace opencl
