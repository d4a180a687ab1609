#include "opencl/sharpen.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "image/pixel_format.h"
#include "opencl/context.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"
#include "opencl/transfer.h"

namespace opencl {
namespace {

// The adaptive sharpener's body, made once for one pixel (float) and once for
// 16 pixels in vector lanes (float16): $T is the type, $N the name's suffix,
// $INT and $AS the conversions to int and back to float bits of that width.
const char kAdaptiveCore[] = R"CLC(
// Edge-adaptive luma sharpening of one RGB pixel (T float) or of 16 pixels in
// vector lanes (T float16), from its 25 neighbours c0 ... c24 as colours in
// 0 ... 1, their lumas (CtL) and the 13 edge strengths e (AS_EDGES); writes
// the new colour in 0 ... 1. The one text serves both (the
// launcher's source makes both functions from it), so both shapes evaluate
// the same expressions, lane by lane. Written out in plain arithmetic (mix,
// squares, a short exp2) with contraction off: library calls and fused
// multiply-adds could differ between scalar and vector code.
//
// The work is split into four stages that pass their results on in an
// as_state: the row shape runs each stage over all the 16-pixel steps of a
// row before the next, so that the processor overlaps the independent steps
// (one step's whole chain, from the lumas through the divisions to the
// colour, is longer than the window it can look ahead in). The per-pixel
// code runs the four in turn; either way each value is the same expression
// of the same operands.
typedef struct {
  $T blur_r, blur_g, blur_b;  // the colour blur of the 3 x 3 neighbourhood
  $T c_comp, maxedge, sharpen_val, dist, dW_x, dW_y, dW_z;
  $T cs_x, cs_y;              // the compression weights (stage 2)
  $T neg_laplace, lowthrsum;  // stage 3
} as_state$N;

// Stage 1: the blurs, the edge and compression measures, the weights' bounds
// and the luma range; needs colours 0 ... 8, all lumas and edge strengths.
__attribute__((always_inline)) inline void adaptiveSharpen_stage1_$N(const $T* cr, const $T* cg, const $T* cb,
                                   const $T* luma, const $T* e, float curve_height, as_state$N* s) {
#pragma OPENCL FP_CONTRACT OFF
  s->blur_r = (2.0f * (cr[2] + cr[4] + cr[5] + cr[7]) + (cr[1] + cr[3] + cr[6] + cr[8]) + 4.0f * cr[0]) / 16.0f;
  s->blur_g = (2.0f * (cg[2] + cg[4] + cg[5] + cg[7]) + (cg[1] + cg[3] + cg[6] + cg[8]) + 4.0f * cg[0]) / 16.0f;
  s->blur_b = (2.0f * (cb[2] + cb[4] + cb[5] + cb[7]) + (cb[1] + cb[3] + cb[6] + cb[8]) + 4.0f * cb[0]) / 16.0f;

  const $T c0_Y = luma[0];

  const $T lblur = (2.0f * (luma[2] + luma[4] + luma[5] + luma[7]) +
                    (luma[1] + luma[3] + luma[6] + luma[8]) + 4.0f * luma[0]) / 16.0f;

  // 2^(-7.4 lblur^2) from a short polynomial about the nearest integer power.
  const $T ex = -7.4f * lblur * lblur;
  const $T en = rint(ex);
  const $T ef = ex - en;
  const $T ep = 1.0f + ef * (0.6931471806f + ef * (0.2402265070f + ef * (0.0555041087f +
                ef * (0.0096181291f + ef * (0.0013333558f + ef * 0.0001540353f)))));
  const $T c_comp = sat_num(0.266666681f + 0.9f * (ep * $AS(($INT(en) + 127) << 23)));
  s->c_comp = c_comp;

  $T d[13];
#pragma unroll
  for (int i = 0; i < 13; ++i) d[i] = pown_sq(lblur - luma[i]);
  const $T c_edge = c_comp * (1.38f * d[0] + 1.15f * (d[2] + d[4] + d[5] + d[7]) +
                              0.92f * (d[1] + d[3] + d[6] + d[8]) +
                              0.23f * (d[9] + d[10] + d[11] + d[12]));

  $T maxedge = e[0];
#pragma unroll
  for (int i = 1; i < 13; ++i) maxedge = max_num(maxedge, e[i]);
  s->maxedge = maxedge;

  const $T wt = sat_num(2.4f * c_edge - 0.82f);
  s->dW_x = pown_sq(mix_of(0.5f, 0.86602540378f, wt));
  s->dW_y = pown_sq(mix_of(1.0f, 1.0f, wt));
  s->dW_z = pown_sq(mix_of(1.41421356237f, 0.54772255751f, wt));

  s->sharpen_val = curve_height / (curve_height * curveslope * c_edge + 0.625f);

  $T lo = luma[0];
  $T hi = luma[0];
#pragma unroll
  for (int i = 1; i < 25; ++i) {
    lo = min_num(lo, luma[i]);
    hi = max_num(hi, luma[i]);
  }
  $T dist = min_num(hi - c0_Y, c0_Y - lo);
  s->dist = min_num(dist, scale_lim * (1.0f - scale_cs) + dist * scale_cs);
}

// Stage 2: the compression weights from the soft edge tests; needs colours
// 13 ... 24 and the edge strengths.
__attribute__((always_inline)) inline void adaptiveSharpen_stage2_$N(const $T* cr, const $T* cg, const $T* cb,
                                                                    const $T* e, as_state$N* s) {
#pragma OPENCL FP_CONTRACT OFF
  $T cs_x = L_compr_low;
  $T cs_y = D_compr_low;
  if (overshoot_ctrl) {
    const $T maxedge = s->maxedge, blur_r = s->blur_r, blur_g = s->blur_g, blur_b = s->blur_b;
    const $T sbe =
        soft_if(e[2], e[9], approx_dydx(22)) * soft_if(e[7], e[12], approx_dydx(13)) +
        soft_if(e[4], e[10], approx_dydx(19)) * soft_if(e[5], e[11], approx_dydx(16)) +
        soft_if(e[1], approx_dydx(24), approx_dydx(21)) * soft_if(e[8], approx_dydx(14), approx_dydx(17)) +
        soft_if(e[3], approx_dydx(23), approx_dydx(18)) * soft_if(e[6], approx_dydx(20), approx_dydx(15));
    const $T t = sat_num(2.4002f * sbe - 2.282f);
    cs_x = mix_of(cs_x, L_compr_high, t);
    cs_y = mix_of(cs_y, D_compr_high, t);
  }
  s->cs_x = cs_x;
  s->cs_y = cs_y;
}

// Stage 3: the neighbours' weights and the weighted mean of their squared
// lumas; needs lumas 1 ... 12 and the edge strengths.
__attribute__((always_inline)) inline void adaptiveSharpen_stage3_$N(const $T* luma, const $T* e, as_state$N* s) {
#pragma OPENCL FP_CONTRACT OFF
  const $T c_comp = s->c_comp, dW_x = s->dW_x, dW_y = s->dW_y, dW_z = s->dW_z;
  const $T mdiff_c0 = 3.0f * e[0] + 0.02f / 2.5f;
  $T weights[12] = {
      min_num(mdiff_c0 / e[1], dW_y),  dW_x,
      min_num(mdiff_c0 / e[3], dW_y),  dW_x,
      dW_x,                         min_num(mdiff_c0 / e[6], dW_y),
      dW_x,                         min_num(mdiff_c0 / e[8], dW_y),
      min_num(mdiff_c0 / e[9], dW_z),  min_num(mdiff_c0 / e[10], dW_z),
      min_num(mdiff_c0 / e[11], dW_z), min_num(mdiff_c0 / e[12], dW_z)};
  weights[0] = (max_num(max_num((weights[8] + weights[9]) / 4.0f, weights[0]), 0.25f) + weights[0]) / 2.0f;
  weights[2] = (max_num(max_num((weights[8] + weights[10]) / 4.0f, weights[2]), 0.25f) + weights[2]) / 2.0f;
  weights[5] = (max_num(max_num((weights[9] + weights[11]) / 4.0f, weights[5]), 0.25f) + weights[5]) / 2.0f;
  weights[7] = (max_num(max_num((weights[10] + weights[11]) / 4.0f, weights[7]), 0.25f) + weights[7]) / 2.0f;

  $T lowthrsum = 0.0f;
  $T weightsum = 0.0f;
  $T neg_laplace = 0.0f;
#pragma unroll
  for (int p = 0; p < 12; ++p) {
    const $T lowthr = sat_num(20.0f * 4.5f * c_comp * e[p + 1] - 0.221f);
    neg_laplace += luma[p + 1] * luma[p + 1] * weights[p] * lowthr;
    weightsum += weights[p] * lowthr;
    lowthrsum += lowthr / 12.0f;
  }
  s->neg_laplace = sqrt(neg_laplace / weightsum);
  s->lowthrsum = lowthrsum;
}

// Stage 4: the limited luma difference and the new colour; needs colour and
// luma 0.
__attribute__((always_inline)) inline void adaptiveSharpen_stage4_$N($T c_r, $T c_g, $T c_b, $T c0_Y,
                                                                    const as_state$N* s, $T* out_r, $T* out_g,
                                                                    $T* out_b) {
#pragma OPENCL FP_CONTRACT OFF
  const $T dist = s->dist, cs_x = s->cs_x, cs_y = s->cs_y;
  $T sharpdiff = (c0_Y - s->neg_laplace) * (s->lowthrsum * s->sharpen_val + 0.01f);

  const $T pos = fmax(sharpdiff, 0.0f);
  const $T neg = fmin(sharpdiff, 0.0f);
  sharpdiff = wpmean(pos, soft_lim(pos, dist), cs_x) - wpmean(neg, soft_lim(neg, dist), cs_y);

  sharpdiff = fmin(sharpdiff, scale_thr) * scale_ls + fmax(sharpdiff - scale_thr, 0.0f);

  const $T difflim = sat(c0_Y + sharpdiff) - c0_Y;
  *out_r = sat(c_r + difflim);
  *out_g = sat(c_g + difflim);
  *out_b = sat(c_b + difflim);
}

// The four stages in turn.
__attribute__((always_inline)) inline void adaptiveSharpen_core$N(const $T* cr, const $T* cg, const $T* cb,
                                   const $T* luma, const $T* e, float curve_height,
                                   $T* out_r, $T* out_g, $T* out_b) {
  as_state$N s;
  adaptiveSharpen_stage1_$N(cr, cg, cb, luma, e, curve_height, &s);
  adaptiveSharpen_stage2_$N(cr, cg, cb, e, &s);
  adaptiveSharpen_stage3_$N(luma, e, &s);
  adaptiveSharpen_stage4_$N(cr[0], cg[0], cb[0], luma[0], &s, out_r, out_g, out_b);
}
)CLC";

std::string Instantiate(std::string text, const char* type, const char* suffix, const char* to_int,
                        const char* as_float) {
  const std::pair<const char*, const char*> tokens[] = {{"$T", type}, {"$N", suffix}, {"$INT", to_int}, {"$AS", as_float}};
  for (const auto& [token, value] : tokens) {
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + std::strlen(value)))
      text.replace(at, std::strlen(token), value);
  }
  return text;
}

const char kSourceHead[] = R"CLC(
// Mask values from MASK_THR up mark background that the masked sharpeners
// leave alone.
#undef MASK_THR
#define MASK_THR 150
// Clamp to 0 ... 1; a NaN operand yields the bound, as fmax/fmin do.
#undef sat
#define sat(x) fmin(fmax((x), 0.0f), 1.0f)
// Minimum, maximum and clamp to 0 ... 1 of operands that are never NaN nor
// -0: the values fmin, fmax and sat give them, without the NaN handling that
// costs a CPU several instructions per lane. The adaptive sharpener uses them
// up to the quotient that is NaN where no neighbour passes the threshold
// (0 / 0); from there on NaNs are possible and the library functions serve.
#undef min_num
#define min_num(a, b) ((a) < (b) ? (a) : (b))
#undef max_num
#define max_num(a, b) ((a) > (b) ? (a) : (b))
#undef sat_num
#define sat_num(x) min_num(max_num((x), 0.0f), 1.0f)
#undef vec2
#define vec2 float2
#undef vec3
#define vec3 float3
#undef vec4
#define vec4 float4

#undef overshoot_ctrl
#define overshoot_ctrl 1
#undef curveslope
#define curveslope 0.5f
#undef L_compr_low
#define L_compr_low 0.167f
#undef L_compr_high
#define L_compr_high 0.334f
#undef D_compr_low
#define D_compr_low 0.250f
#undef D_compr_high
#define D_compr_high 0.500f
#undef scale_lim
#define scale_lim 0.1f
#undef scale_cs
#define scale_cs 0.056f
#undef scale_thr
#define scale_thr 0.2f
#undef scale_ls
#define scale_ls 0.4f
#undef pm_p
#define pm_p 1.0f
#undef max4
#define max4(a, b, c, d) fmax(fmax((a), (b)), fmax((c), (d)))
#undef soft_if
#define soft_if(a, b, c) sat_num(((a) + (b) + (c) + 0.056f / 2.5f) / (maxedge + 0.03f / 2.5f) - 0.85f)
#undef soft_lim
#define soft_lim(v, s) (sat(fabs((v) / (s)) * (27.0f + ((v) / (s)) * ((v) / (s))) / (27.0f + 9.0f * ((v) / (s)) * ((v) / (s)))) * (s))
#undef wpmean
#define wpmean(a, b, w) ((w) * fabs(a) + fabs(1.0f - (w)) * fabs(b))
// Pixel i of the neighbourhood, (x + dx, y + dy) clamped into the image, as
// three floats in 0 ... 1.
#undef get
#define get(i, dx, dy)                                                   \
  {                                                                      \
    const int o = index_func(x + (dx), y + (dy), width, height, stride); \
    cr[i] = (float)src[o] / 255.0f;                                      \
    cg[i] = (float)src[o + 1] / 255.0f;                                  \
    cb[i] = (float)src[o + 2] / 255.0f;                                  \
  }
// Luma of pixel i: sqrt of the clamped colour squared, weighted.
#undef luma_of
#define luma_of(r, g, b) sqrt(sat_num(r) * sat_num(r) * 0.2126f + sat_num(g) * sat_num(g) * 0.7152f + sat_num(b) * sat_num(b) * 0.0722f)
#undef CtL
#define CtL(i) luma_of(cr[i], cg[i], cb[i])
// Vector length of |p - q| + |p - r| over the three channels.
#undef edge_of
#define edge_of(pr, qr, rr, pg, qg, rg, pb, qb, rb)             \
  sqrt(pown_sq(fabs((pr) - (qr)) + fabs((pr) - (rr))) +           \
       pown_sq(fabs((pg) - (qg)) + fabs((pg) - (rg))) +           \
       pown_sq(fabs((pb) - (qb)) + fabs((pb) - (rb))))
#undef b_diff
#define b_diff(p, q, r) edge_of(cr[p], cr[q], cr[r], cg[p], cg[q], cg[r], cb[p], cb[q], cb[r])
// The edge strengths of the neighbourhood, each |p - q| + |p - r| of three
// neighbours. Nine of them (0, 1, 2, 7, ..., 12) are one expression of a
// pixel and its right and lower neighbours, two (3, 5) one of a pixel and its
// neighbours one and two steps down to the left: the row shape computes those
// once per pixel of the image (as_edges), not once per neighbourhood.
#undef AS_EDGES
#define AS_EDGES                                                \
  {b_diff(0, 5, 7),   b_diff(1, 2, 4),   b_diff(2, 3, 0),       \
   b_diff(3, 0, 6),   b_diff(4, 11, 8),  b_diff(5, 7, 15),      \
   b_diff(6, 0, 6),   b_diff(7, 8, 12),  b_diff(8, 17, 14),     \
   b_diff(9, 23, 2),  b_diff(10, 4, 20), b_diff(11, 16, 17),    \
   b_diff(12, 14, 13)}
// Distance of pixel i from the colour blur.
#undef approx_dydx
#define approx_dydx(i) sqrt(pown_sq(blur_r - cr[i]) + pown_sq(blur_g - cg[i]) + pown_sq(blur_b - cb[i]))
// Square, written out: the work-item loops stay vectorisable on CPU devices.
#undef pown_sq
#define pown_sq(v) ((v) * (v))
// x + (y - x) t, as mix defines it, in plain arithmetic.
#undef mix_of
#define mix_of(x, y, t) ((x) + ((y) - (x)) * (t))

// Byte offset of the RGB pixel (x, y), with x and y clamped into the image.
inline int index_func(int x, int y, int width, int height, int stride) {
  return mad24(clamp(y, 0, height - 1), stride, mul24(clamp(x, 0, width - 1), 3));
}

// Four-neighbour unsharp step of pixel (w, h); neighbours repeat at the border.
inline void sharpen_pixel(global uchar* dst, int dstStride, global const uchar* src,
                          int srcStride, int width, int height, int nchannel,
                          float ratio, int w, int h) {
#pragma OPENCL FP_CONTRACT OFF
  const int t = max(h - 1, 0);
  const int b = h + 1 >= height ? height - 1 : h + 1;
  const int l = max(w - 1, 0);
  const int r = w + 1 >= width ? width - 1 : w + 1;
  const int o = mad24(h, srcStride, mul24(w, nchannel));
  const int ot = mad24(t, srcStride, mul24(w, nchannel));
  const int ob = mad24(b, srcStride, mul24(w, nchannel));
  const int ol = mad24(h, srcStride, mul24(l, nchannel));
  const int orr = mad24(h, srcStride, mul24(r, nchannel));
  const int d = mad24(h, dstStride, mul24(w, nchannel));
  for (int i = 0; i < nchannel; ++i) {
    const int sum = src[ot + i] + src[ob + i] + src[ol + i] + src[orr + i];
    const float v = (float)(-sum) * ratio + (float)src[o + i] * (4.0f * ratio + 1.0f);
    dst[d + i] = convert_uchar_sat(v);
  }
}

// The row shape of both plain sharpeners: pixels [run.x, run.y) of row h, 16
// bytes at a time where both side neighbours lie inside the row (the rows
// above and below are whole rows, clamped once); with a mask, lanes of pixels
// whose mask value is at least MASK_THR keep the source byte.
row_shape_fn void sharpen_row(global uchar* dst, int dstStride, global const uchar* src,
                        int srcStride, global const uchar* mask, int maskStride,
                        int width, int height, int nchannel, float ratio, int h, int2 run) {
#pragma OPENCL FP_CONTRACT OFF
  const int first = run.x * nchannel, end = run.y * nchannel;
  global const uchar* line = src + mad24(h, srcStride, 0);
  global const uchar* above = src + mad24(max(h - 1, 0), srcStride, 0);
  global const uchar* below = src + mad24(h + 1 >= height ? height - 1 : h + 1, srcStride, 0);
  global uchar* out = dst + mad24(h, dstStride, 0);
  const int lo = nchannel, hi = (width - 1) * nchannel;  // bytes with both side neighbours inside
  const float centre_k = 4.0f * ratio + 1.0f;
  for (int j = first; j < end; j += 16) {
    const int o = min(j, end - 16);
    if (end - first < 16 || o < lo || o + 16 > hi) {
      const int p0 = max(o, first) / nchannel, p1 = min(max(o, first) + 15, end - 1) / nchannel;
      for (int w = p0; w <= p1; ++w) {
        if (mask && mask[mad24(h, maskStride, w)] >= MASK_THR) {
          for (int i = 0; i < nchannel; ++i) out[w * nchannel + i] = line[w * nchannel + i];
        } else {
          sharpen_pixel(dst, dstStride, src, srcStride, width, height, nchannel, ratio, w, h);
        }
      }
      continue;
    }
    const uchar16 c = vload16(0, line + o);
    const int16 sum = convert_int16(vload16(0, above + o)) + convert_int16(vload16(0, below + o)) +
                      convert_int16(vload16(0, line + o - nchannel)) + convert_int16(vload16(0, line + o + nchannel));
    uchar16 v = convert_uchar16_sat(convert_float16(-sum) * ratio + convert_float16(c) * centre_k);
    if (mask) {
      // The lanes' pixels lie within 16 columns of the first: where those
      // are inside the row, one load and a permute give each lane its value.
      const int px0 = o / nchannel;
      const uchar16 m = row_pick16(mask + mad24(h, maskStride, px0), row_lane_pixels(o, nchannel) - px0,
                                   px0 + 16 <= width);
      v = select(v, c, convert_char16(convert_int16(m) >= MASK_THR));
    }
    row_store16(v, out + o);
  }
}

// Shapes: over (width, height), one work item per pixel; or over (runs,
// height) with fewer runs than columns, one work item per run of a row.
kernel void sharpen(global uchar* dst, int dstStride, global const uchar* src,
                    int srcStride, int width, int height, int nchannel,
                    float ratio) {
#ifdef TESSIK_ROW_SHAPE
  if (get_global_size(0) < width) {
    sharpen_row(dst, dstStride, src, srcStride, 0, 0, width, height, nchannel, ratio, get_global_id(1),
                row_run(get_global_id(0), get_global_size(0), width));
    return;
  }
#endif
  sharpen_pixel(dst, dstStride, src, srcStride, width, height, nchannel, ratio, get_global_id(0),
                get_global_id(1));
}

// `sharpen`, except where the mask (one byte per pixel) is at least
// MASK_THR: those pixels are copied.
kernel void sharpenWithMask(global uchar* dst, int dstStride,
                            global const uchar* src, int srcStride,
                            global const uchar* mask, int width, int height,
                            int nchannel, float ratio, int maskStride) {
#ifdef TESSIK_ROW_SHAPE
  if (get_global_size(0) < width) {
    sharpen_row(dst, dstStride, src, srcStride, mask, maskStride, width, height, nchannel, ratio,
                get_global_id(1), row_run(get_global_id(0), get_global_size(0), width));
    return;
  }
#endif
  const int w = get_global_id(0);
  const int h = get_global_id(1);
  if (mask[mad24(h, maskStride, w)] >= MASK_THR) {
    const int o = mad24(h, srcStride, mul24(w, nchannel));
    const int d = mad24(h, dstStride, mul24(w, nchannel));
    for (int i = 0; i < nchannel; ++i) dst[d + i] = src[o + i];
    return;
  }
  sharpen_pixel(dst, dstStride, src, srcStride, width, height, nchannel, ratio, w, h);
}

)CLC";

const char kSourceTail[] = R"CLC(
// The 25 neighbours (dx, dy) of the adaptive sharpener, centre first.
constant int AS_DX[25] = {0, -1, 0, 1, -1, 1, -1, 0, 1, 0, -2, 2, 0, 0, 1, -1, 3, 2, 2, -3, -2, -2, 0, 1, -1};
constant int AS_DY[25] = {0, -1, -1, -1, 0, 0, 1, 1, 1, -2, 0, 0, 2, 3, 2, 2, 0, 1, -1, 0, 1, -1, -3, -2, -2};

// The sharpened RGB pixel (x, y), colours in 0 ... 1.
__attribute__((always_inline)) inline void adaptiveSharpen_func(global const uchar* src, int x, int y, int width, int height,
                                 int stride, float curve_height, float* out_r, float* out_g,
                                 float* out_b) {
#pragma OPENCL FP_CONTRACT OFF
  float cr[25], cg[25], cb[25];
#pragma unroll
  for (int i = 0; i < 25; ++i) {
    const int o = index_func(x + AS_DX[i], y + AS_DY[i], width, height, stride);
    cr[i] = (float)src[o] / 255.0f;
    cg[i] = (float)src[o + 1] / 255.0f;
    cb[i] = (float)src[o + 2] / 255.0f;
  }
  float luma[25];
#pragma unroll
  for (int i = 0; i < 25; ++i) luma[i] = CtL(i);
  const float e[13] = AS_EDGES;
  adaptiveSharpen_core1(cr, cg, cb, luma, e, curve_height, out_r, out_g, out_b);
}

// 16 floats of a private plane at p: one unaligned vector load or store.
// vload16 and vstore16 of private floats are split into pieces by some CPU
// compilers (and loads of neighbouring columns merged into shuffles of the
// pieces); a vector type of float alignment is one instruction.
#if defined(__clang__)
typedef float16 __attribute__((aligned(4))) as_float16u;
#define as_ld16(p) (*(const private as_float16u*)(p))
#define as_st16(v, p) (*(private as_float16u*)(p) = (v))
#else
#define as_ld16(p) vload16(0, (p))
#define as_st16(v, p) vstore16((v), 0, (p))
#endif

// 16 RGB pixels from p into channel vectors, each byte / 255. On clang the
// 48 bytes are converted to floats as they lie and split into channels by
// two-vector permutes (two per channel); elsewhere constant swizzles of the
// bytes. Either way each lane holds (float)byte / 255.0f.
inline void as_load16(global const uchar* p, float16* r, float16* g, float16* b) {
#if defined(__clang__)
  const float16 u = convert_float16(*(global const row_uchar16*)p);
  const float16 v = convert_float16(*(global const row_uchar16*)(p + 16));
  const float16 w = convert_float16(*(global const row_uchar16*)(p + 32));
  const float16 r2 = __builtin_shufflevector(u, v, 0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, -1, -1, -1, -1, -1);
  const float16 g2 = __builtin_shufflevector(u, v, 1, 4, 7, 10, 13, 16, 19, 22, 25, 28, 31, -1, -1, -1, -1, -1);
  const float16 b2 = __builtin_shufflevector(u, v, 2, 5, 8, 11, 14, 17, 20, 23, 26, 29, -1, -1, -1, -1, -1, -1);
  *r = __builtin_shufflevector(r2, w, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 17, 20, 23, 26, 29) / 255.0f;
  *g = __builtin_shufflevector(g2, w, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 18, 21, 24, 27, 30) / 255.0f;
  *b = __builtin_shufflevector(b2, w, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 19, 22, 25, 28, 31) / 255.0f;
#else
  const uchar16 u = vload16(0, p), v = vload16(1, p), w = vload16(2, p);
  *r = convert_float16((uchar16)(u.s0369, u.scf, v.s258b, v.se, w.s147a, w.sd)) / 255.0f;
  *g = convert_float16((uchar16)(u.s147a, u.sd, v.s0369, v.scf, w.s258b, w.se)) / 255.0f;
  *b = convert_float16((uchar16)(u.s258b, u.se, v.s147a, v.sd, w.s0369, w.scf)) / 255.0f;
#endif
}

// Colours in 0 ... 1 of 16 pixels to 48 interleaved bytes at p, each
// convert_uchar_sat(c * 255.0f). On clang the floats are interleaved first
// (two permutes per 16 bytes) and converted as they lie, which gives each
// byte the same value.
inline void as_store16(float16 r, float16 g, float16 b, global uchar* p) {
#if defined(__clang__)
  const float16 rg0 = __builtin_shufflevector(r, g, 0, 16, -1, 1, 17, -1, 2, 18, -1, 3, 19, -1, 4, 20, -1, 5);
  const float16 rg1 = __builtin_shufflevector(r, g, 21, -1, 6, 22, -1, 7, 23, -1, 8, 24, -1, 9, 25, -1, 10, 26);
  const float16 rg2 = __builtin_shufflevector(r, g, -1, 11, 27, -1, 12, 28, -1, 13, 29, -1, 14, 30, -1, 15, 31, -1);
  const float16 o0 = __builtin_shufflevector(rg0, b, 0, 1, 16, 3, 4, 17, 6, 7, 18, 9, 10, 19, 12, 13, 20, 15);
  const float16 o1 = __builtin_shufflevector(rg1, b, 0, 21, 2, 3, 22, 5, 6, 23, 8, 9, 24, 11, 12, 25, 14, 15);
  const float16 o2 = __builtin_shufflevector(rg2, b, 26, 1, 2, 27, 4, 5, 28, 7, 8, 29, 10, 11, 30, 13, 14, 31);
  row_store16(convert_uchar16_sat(o0 * 255.0f), p);
  row_store16(convert_uchar16_sat(o1 * 255.0f), p + 16);
  row_store16(convert_uchar16_sat(o2 * 255.0f), p + 32);
#else
  const uchar16 R = convert_uchar16_sat(r * 255.0f);
  const uchar16 G = convert_uchar16_sat(g * 255.0f);
  const uchar16 B = convert_uchar16_sat(b * 255.0f);
  row_store16((uchar16)(R.s0, G.s0, B.s0, R.s1, G.s1, B.s1, R.s2, G.s2, B.s2, R.s3, G.s3, B.s3, R.s4, G.s4, B.s4, R.s5), p);
  row_store16((uchar16)(G.s5, B.s5, R.s6, G.s6, B.s6, R.s7, G.s7, B.s7, R.s8, G.s8, B.s8, R.s9, G.s9, B.s9, R.sa, G.sa), p + 16);
  row_store16((uchar16)(B.sa, R.sb, G.sb, B.sb, R.sc, G.sc, B.sc, R.sd, G.sd, B.sd, R.se, G.se, B.se, R.sf, G.sf, B.sf), p + 32);
#endif
}

// Row shape of both adaptive kernels: columns [run.x, run.y) (at most AS_RUN)
// of rows [band.x, band.y). The seven rows a pixel's neighbourhood reaches are
// kept as float planes (bytes / 255, columns run.x - 3 to run.y + 2 clamped
// into the image, rows clamped likewise) in a ring of seven, so that each
// source row is converted once per band; the pixels go 16 at a time (the last
// step overlapping), their neighbours read from the planes. With a mask,
// lanes above MASK_THR keep the source colour (through / 255 * 255, as the
// per-pixel code does), and steps with every lane masked skip the sharpener.
#define AS_RUN 256
#define AS_PLANE (AS_RUN + 6)
#define AS_STEPS (AS_RUN / 16)

inline int as_slot(int v) { return ((v % 7) + 7) % 7; }

// Virtual row v (clamped into the image), columns first - 3 ... first - 3 + n - 1
// (clamped likewise), into the planes: 16 columns at a time where they lie in
// the image, the last 16 in a step that overlaps the one before (and writes
// its columns again with the same values), one at a time elsewhere.
inline void as_fill(global const uchar* src, int srcStride, int width, int height, int v,
                    int first, int n, float* pr, float* pg, float* pb, float* pl) {
#pragma OPENCL FP_CONTRACT OFF
  global const uchar* line = src + mad24(clamp(v, 0, height - 1), srcStride, 0);
  for (int c = 0; c < n;) {
    const int o = c + 16 <= n ? c : n - 16;
    const int col = first - 3 + o;
    if (o >= 0 && col >= 0 && col + 15 < width) {
      float16 r, g, b;
      as_load16(line + col * 3, &r, &g, &b);
      as_st16(r, pr + o);
      as_st16(g, pg + o);
      as_st16(b, pb + o);
      as_st16(luma_of(r, g, b), pl + o);
      c = o + 16;
    } else {
      const int col = first - 3 + c;
      global const uchar* q = line + clamp(col, 0, width - 1) * 3;
      pr[c] = (float)q[0] / 255.0f;
      pg[c] = (float)q[1] / 255.0f;
      pb[c] = (float)q[2] / 255.0f;
      pl[c] = luma_of(pr[c], pg[c], pb[c]);
      c += 1;
    }
  }
}

// The edge planes of virtual row v (its ring slot k, rows v + 1 and v + 2 in
// slots k1 and k2): ea[c], pixel c with its right and lower neighbours, for
// c in [0, n - 1); ef[c], pixel c with its neighbours one and two steps down
// to the left, for c in [2, n). The same expression as AS_EDGES over the same
// (clamped) colours, so every lane gets the per-pixel code's value.
inline void as_edges(float pr[7][AS_PLANE], float pg[7][AS_PLANE], float pb[7][AS_PLANE], int k, int k1,
                     int k2, int n, bool with_a, bool with_f, float* ea, float* ef) {
#pragma OPENCL FP_CONTRACT OFF
  for (int c = 0; with_a && c < n - 1; c += 16) {
    const int o = min(c, n - 1 - 16);
    const float16 p_r = as_ld16(&pr[k][o]), p_g = as_ld16(&pg[k][o]), p_b = as_ld16(&pb[k][o]);
    as_st16(edge_of(p_r, as_ld16(&pr[k][o + 1]), as_ld16(&pr[k1][o]), p_g, as_ld16(&pg[k][o + 1]),
                    as_ld16(&pg[k1][o]), p_b, as_ld16(&pb[k][o + 1]), as_ld16(&pb[k1][o])),
           ea + o);
  }
  for (int c = 2; with_f && c < n; c += 16) {
    const int o = min(c, n - 16);
    const float16 p_r = as_ld16(&pr[k][o]), p_g = as_ld16(&pg[k][o]), p_b = as_ld16(&pb[k][o]);
    as_st16(edge_of(p_r, as_ld16(&pr[k1][o - 1]), as_ld16(&pr[k2][o - 2]), p_g, as_ld16(&pg[k1][o - 1]),
                    as_ld16(&pg[k2][o - 2]), p_b, as_ld16(&pb[k1][o - 1]), as_ld16(&pb[k2][o - 2])),
           ef + o);
  }
}

// Edge strengths 4 and 6 of the pixels of row y (ring slot k, row y + 1 in
// slot k1), by the column of neighbour 4 and 6, the one left of the centre:
// e4[c], pixel c of row y with pixel c + 3 of row y and c + 2 of row y + 1;
// e6[c], pixel c of row y + 1 with pixel c + 1 of row y; for c in [2, n - 4).
// The same expressions as AS_EDGES over the same colours.
inline void as_edges_row(float pr[7][AS_PLANE], float pg[7][AS_PLANE], float pb[7][AS_PLANE], int k, int k1,
                         int n, float* e4, float* e6) {
#pragma OPENCL FP_CONTRACT OFF
  for (int c = 2; c < n - 4; c += 16) {
    const int o = min(c, n - 4 - 16);
    const float16 p_r = as_ld16(&pr[k][o]), p_g = as_ld16(&pg[k][o]), p_b = as_ld16(&pb[k][o]);
    as_st16(edge_of(p_r, as_ld16(&pr[k][o + 3]), as_ld16(&pr[k1][o + 2]), p_g, as_ld16(&pg[k][o + 3]),
                    as_ld16(&pg[k1][o + 2]), p_b, as_ld16(&pb[k][o + 3]), as_ld16(&pb[k1][o + 2])),
           e4 + o);
    const float16 q_r = as_ld16(&pr[k1][o]), q_g = as_ld16(&pg[k1][o]), q_b = as_ld16(&pb[k1][o]);
    as_st16(edge_of(q_r, as_ld16(&pr[k][o + 1]), q_r, q_g, as_ld16(&pg[k][o + 1]), q_g, q_b,
                    as_ld16(&pb[k][o + 1]), q_b),
            e6 + o);
  }
}

// The 25 neighbours' colours and lumas and the 13 edge strengths of the 16
// pixels from column c of the planes (ring slots of rows y - 3 ... y + 3 in
// slot). Each stage uses some of them; the compiler drops the loads of the
// others.
__attribute__((always_inline)) inline void as_neighbours(
    float pr[7][AS_PLANE], float pg[7][AS_PLANE], float pb[7][AS_PLANE], float pl[7][AS_PLANE],
    float ea[7][AS_PLANE], float ef[7][AS_PLANE], const float* e4, const float* e6, const int* slot, int c,
    float16* cr, float16* cg, float16* cb, float16* luma, float16* e) {
#pragma unroll
  for (int i = 0; i < 25; ++i) {
    const int k = slot[AS_DY[i] + 3];
    const int ci = c + AS_DX[i];
    cr[i] = as_ld16(&pr[k][ci]);
    cg[i] = as_ld16(&pg[k][ci]);
    cb[i] = as_ld16(&pb[k][ci]);
    luma[i] = as_ld16(&pl[k][ci]);
  }
  e[0] = as_ld16(&ea[slot[3]][c]);
  e[1] = as_ld16(&ea[slot[2]][c - 1]);
  e[2] = as_ld16(&ea[slot[2]][c]);
  e[3] = as_ld16(&ef[slot[2]][c + 1]);
  e[4] = as_ld16(e4 + c - 1);
  e[5] = as_ld16(&ef[slot[3]][c + 1]);
  e[6] = as_ld16(e6 + c - 1);
  e[7] = as_ld16(&ea[slot[4]][c]);
  e[8] = as_ld16(&ea[slot[4]][c + 1]);
  e[9] = as_ld16(&ea[slot[1]][c]);
  e[10] = as_ld16(&ea[slot[3]][c - 2]);
  e[11] = as_ld16(&ea[slot[3]][c + 2]);
  e[12] = as_ld16(&ea[slot[5]][c]);
}

// Whether every mask value of columns [run.x, run.y) (at least 16) of rows
// [band.x, band.y) is above MASK_THR.
inline bool as_all_kept(global const uchar* mask, int maskStride, int2 run, int2 band) {
  for (int y = band.x; y < band.y; ++y) {
    global const uchar* m = mask + mad24(y, maskStride, 0);
    for (int x = run.x; x < run.y; x += 16) {
      if (!row_all(convert_int16(vload16(0, m + min(x, run.y - 16))) > MASK_THR)) return false;
    }
  }
  return true;
}

row_shape_fn void adaptiveSharpen_rows(global const uchar* src, global uchar* dst, global const uchar* mask,
                                       int maskStride, int2 run, int2 band, int width, int height,
                                       int srcStride, int dstStride, float strength) {
  if (run.y - run.x < 16) {
    for (int y = band.x; y < band.y; ++y)
      for (int p = run.x; p < run.y; ++p) {
        float r, g, b;
        const int c = mad24(y, srcStride, p * 3);
        if (mask && mask[mad24(y, maskStride, p)] > MASK_THR) {
          r = (float)src[c] / 255.0f;
          g = (float)src[c + 1] / 255.0f;
          b = (float)src[c + 2] / 255.0f;
        } else {
          adaptiveSharpen_func(src, p, y, width, height, srcStride, strength, &r, &g, &b);
        }
        global uchar* out = dst + mad24(y, dstStride, p * 3);
        out[0] = convert_uchar_sat(r * 255.0f);
        out[1] = convert_uchar_sat(g * 255.0f);
        out[2] = convert_uchar_sat(b * 255.0f);
      }
    return;
  }
  if (mask && as_all_kept(mask, maskStride, run, band)) {
    // Every pixel of the block keeps its colour: the source bytes go through
    // the same / 255 * 255 conversion, without the planes whose rows the
    // sharpener would have read.
    for (int y = band.x; y < band.y; ++y)
      for (int x = run.x; x < run.y; x += 16) {
        const int o = min(x, run.y - 16);
        float16 r, g, b;
        as_load16(src + mad24(y, srcStride, o * 3), &r, &g, &b);
        as_store16(r, g, b, dst + mad24(y, dstStride, o * 3));
      }
    return;
  }
  float pr[7][AS_PLANE], pg[7][AS_PLANE], pb[7][AS_PLANE], pl[7][AS_PLANE];
  // Edge planes by the ring's slots: rows y - 2 ... y + 2 of ea, y - 1 and y of ef.
  float ea[7][AS_PLANE], ef[7][AS_PLANE];
  const int n = run.y - run.x + 6;
  for (int v = band.x - 3; v <= band.x + 3; ++v) {
    const int k = as_slot(v);
    as_fill(src, srcStride, width, height, v, run.x, n, pr[k], pg[k], pb[k], pl[k]);
  }
  for (int v = band.x - 2; v <= band.x + 2; ++v) {
    const int k = as_slot(v);
    as_edges(pr, pg, pb, k, as_slot(v + 1), as_slot(v + 2), n, true, v <= band.x, ea[k], ef[k]);
  }
  for (int y = band.x; y < band.y; ++y) {
    if (y > band.x) {
      const int k = as_slot(y + 3);  // the slot of row y - 4, no longer needed
      as_fill(src, srcStride, width, height, y + 3, run.x, n, pr[k], pg[k], pb[k], pl[k]);
      const int k2 = as_slot(y + 2);
      as_edges(pr, pg, pb, k2, k, k, n, true, false, ea[k2], ef[k2]);
      const int k0 = as_slot(y);
      as_edges(pr, pg, pb, k0, as_slot(y + 1), k2, n, false, true, ea[k0], ef[k0]);
    }
    global uchar* out = dst + mad24(y, dstStride, 0);
    // The ring slots of rows y - 3 ... y + 3, once per row rather than per
    // neighbour and step.
    int slot[7];
    for (int d = 0; d < 7; ++d) slot[d] = as_slot(y - 3 + d);
    // The row's steps (the last one overlapping), less those whose lanes are
    // all masked, which are copied here.
    int at[AS_STEPS];
    int16 keep[AS_STEPS];
    int steps = 0;
    for (int x = run.x; x < run.y; x += 16) {
      const int o = min(x, run.y - 16);
      if (mask) {
        const int c = o - run.x + 3;
        keep[steps] = convert_int16(vload16(0, mask + mad24(y, maskStride, o))) > MASK_THR;
        if (row_all(keep[steps])) {
          as_store16(as_ld16(&pr[slot[3]][c]), as_ld16(&pg[slot[3]][c]), as_ld16(&pb[slot[3]][c]),
                     out + o * 3);
          continue;
        }
      }
      at[steps++] = o;
    }
    if (steps == 0) continue;
    float e4[AS_PLANE], e6[AS_PLANE];
    as_edges_row(pr, pg, pb, slot[3], slot[4], n, e4, e6);
    // Each stage over all the steps, then the next (see as_state). The
    // second and fourth go backwards: the compiler fuses loops of the same
    // trip count and direction back into one.
    as_state16 st[AS_STEPS];
    for (int i = 0; i < steps; ++i) {
      float16 cr[25], cg[25], cb[25], luma[25], e[13];
      as_neighbours(pr, pg, pb, pl, ea, ef, e4, e6, slot, at[i] - run.x + 3, cr, cg, cb, luma, e);
      adaptiveSharpen_stage1_16(cr, cg, cb, luma, e, strength, &st[i]);
    }
    for (int i = steps - 1; i >= 0; --i) {
      float16 cr[25], cg[25], cb[25], luma[25], e[13];
      as_neighbours(pr, pg, pb, pl, ea, ef, e4, e6, slot, at[i] - run.x + 3, cr, cg, cb, luma, e);
      adaptiveSharpen_stage2_16(cr, cg, cb, e, &st[i]);
    }
    for (int i = 0; i < steps; ++i) {
      float16 cr[25], cg[25], cb[25], luma[25], e[13];
      as_neighbours(pr, pg, pb, pl, ea, ef, e4, e6, slot, at[i] - run.x + 3, cr, cg, cb, luma, e);
      adaptiveSharpen_stage3_16(luma, e, &st[i]);
    }
    for (int i = steps - 1; i >= 0; --i) {
      const int o = at[i], c = o - run.x + 3;
      const float16 c_r = as_ld16(&pr[slot[3]][c]), c_g = as_ld16(&pg[slot[3]][c]),
                    c_b = as_ld16(&pb[slot[3]][c]);
      float16 r, g, b;
      adaptiveSharpen_stage4_16(c_r, c_g, c_b, as_ld16(&pl[slot[3]][c]), &st[i], &r, &g, &b);
      if (mask) {
        r = select(r, c_r, keep[i]);
        g = select(g, c_g, keep[i]);
        b = select(b, c_b, keep[i]);
      }
      as_store16(r, g, b, out + o * 3);
    }
  }
}

// Shapes: over (width, height), one work item per pixel; or over (runs,
// bands) with fewer runs than columns, one work item per run of columns (of
// at most AS_RUN) in a band of rows.
kernel void adaptiveSharpen(global const uchar* source, int width, int height,
                            global uchar* dst, float sharpen_strength,
                            int srcStride, int dstStride) {
#ifdef TESSIK_ROW_SHAPE
  if (get_global_size(0) < width) {
    adaptiveSharpen_rows(source, dst, 0, 0, row_run(get_global_id(0), get_global_size(0), width),
                         row_run(get_global_id(1), get_global_size(1), height), width, height, srcStride,
                         dstStride, sharpen_strength);
    return;
  }
#endif
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  float r, g, b;
  adaptiveSharpen_func(source, x, y, width, height, srcStride, sharpen_strength, &r, &g, &b);
  const int d = mad24(y, dstStride, mul24(x, 3));
  dst[d] = convert_uchar_sat(r * 255.0f);
  dst[d + 1] = convert_uchar_sat(g * 255.0f);
  dst[d + 2] = convert_uchar_sat(b * 255.0f);
}

// `adaptiveSharpen`, except where the mask exceeds MASK_THR: those pixels
// are copied (through the same /255 *255 conversion) without forming the
// sharpened colour, which masked-out areas would only throw away.
kernel void adaptiveSharpenWithMask(global const uchar* source, int width,
                                    int height, global uchar* dst,
                                    float sharpen_strength,
                                    global const uchar* mask, int srcStride,
                                    int dstStride, int maskStride) {
#ifdef TESSIK_ROW_SHAPE
  if (get_global_size(0) < width) {
    adaptiveSharpen_rows(source, dst, mask, maskStride, row_run(get_global_id(0), get_global_size(0), width),
                         row_run(get_global_id(1), get_global_size(1), height), width, height, srcStride,
                         dstStride, sharpen_strength);
    return;
  }
#endif
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  float r, g, b;
  if (mask[mad24(y, maskStride, x)] > MASK_THR) {
    const int o = mad24(y, srcStride, mul24(x, 3));
    r = (float)source[o] / 255.0f;
    g = (float)source[o + 1] / 255.0f;
    b = (float)source[o + 2] / 255.0f;
  } else {
    adaptiveSharpen_func(source, x, y, width, height, srcStride, sharpen_strength, &r, &g, &b);
  }
  const int d = mad24(y, dstStride, mul24(x, 3));
  dst[d] = convert_uchar_sat(r * 255.0f);
  dst[d + 1] = convert_uchar_sat(g * 255.0f);
  dst[d + 2] = convert_uchar_sat(b * 255.0f);
}

#undef luma_of
#undef AS_RUN
#undef AS_PLANE
#undef AS_STEPS
#undef as_ld16
#undef as_st16
#undef pown_sq
)CLC";

const std::string kSource = std::string(kSourceHead) +
                            Instantiate(kAdaptiveCore, "float", "1", "convert_int", "as_float") +
                            Instantiate(kAdaptiveCore, "float16", "16", "convert_int16", "as_float16") +
                            kSourceTail;

[[maybe_unused]] const bool kRegistered = RegisterKernelSource(kSource.c_str(), kSource.size());

// The adaptive kernels' row shape: runs of at most kAdaptiveRun columns (the
// kernel's AS_RUN), fewer runs than columns (the width is above 1), bands of
// about kAdaptiveBand rows.
std::pair<size_t, size_t> AdaptiveRowRange(uint32_t width, uint32_t height) {
  constexpr uint32_t kAdaptiveRun = 256, kAdaptiveBand = 16;
  const size_t runs = std::min((width + kAdaptiveRun - 1) / kAdaptiveRun, width - 1);
  return {runs, (size_t{height} + kAdaptiveBand - 1) / kAdaptiveBand};
}

void CheckMask(const Image& mask, const Image& src, const char* op) {
  if (mask.width() < src.width() || mask.height() < src.height())
    throw std::invalid_argument(std::string(op) + " mask is smaller than the image");
}

}  // namespace

std::shared_ptr<Image> Sharpen(Queue& queue, const std::shared_ptr<Image>& src, float ratio) {
  cl::Kernel kernel = queue.GetKernel("sharpen");
  auto dst = MakeImage(queue.allocator(), src->format(), 0, src->width(), src->height());
  SetArgs(kernel, dst, KernelInt(dst->stride(), "stride"), src, KernelInt(src->stride(), "stride"),
          static_cast<cl_int>(src->width()), static_cast<cl_int>(src->height()),
          static_cast<cl_int>(image::BytesPerPixel(src->format())), static_cast<cl_float>(ratio));
  if (queue.shape() == LaunchShape::kRows) {
    const size_t runs = RowRuns(dst->width(), image::BytesPerPixel(dst->format()));
    Launch(queue, kernel, {runs, dst->height()}, {dst, src}, runs ? kOneItem : nullptr);
  } else {
    Launch(queue, kernel, {dst->width(), dst->height()}, {dst, src});
  }
  return dst;
}

std::shared_ptr<Image> SharpenWithMask(Queue& queue, const std::shared_ptr<Image>& src,
                                       const std::shared_ptr<Image>& mask, float ratio) {
  CheckMask(*mask, *src, "SharpenWithMask");
  cl::Kernel kernel = queue.GetKernel("sharpenWithMask");
  auto dst = MakeImage(queue.allocator(), src->format(), 0, src->width(), src->height());
  SetArgs(kernel, dst, KernelInt(dst->stride(), "stride"), src, KernelInt(src->stride(), "stride"), mask,
          static_cast<cl_int>(src->width()), static_cast<cl_int>(src->height()),
          static_cast<cl_int>(image::BytesPerPixel(src->format())), static_cast<cl_float>(ratio),
          KernelInt(mask->stride(), "stride"));
  if (queue.shape() == LaunchShape::kRows) {
    const size_t runs = RowRuns(dst->width(), image::BytesPerPixel(dst->format()));
    Launch(queue, kernel, {runs, dst->height()}, {dst, src, mask}, runs ? kOneItem : nullptr);
  } else {
    Launch(queue, kernel, {dst->width(), dst->height()}, {dst, src, mask});
  }
  return dst;
}

std::shared_ptr<Image> AdaptiveSharpen(Queue& queue, std::shared_ptr<Image> src, float strength) {
  src = ColorConvert(queue, src, PixelFormat_RGB);
  cl::Kernel kernel = queue.GetKernel("adaptiveSharpen");
  auto dst = MakeImage(queue.allocator(), PixelFormat_RGB, 0, src->width(), src->height());
  SetArgs(kernel, src, static_cast<cl_int>(src->width()), static_cast<cl_int>(src->height()), dst,
          static_cast<cl_float>(strength), KernelInt(src->stride(), "stride"),
          KernelInt(dst->stride(), "stride"));
  if (queue.shape() == LaunchShape::kRows && dst->width() > 1) {
    const auto [runs, bands] = AdaptiveRowRange(dst->width(), dst->height());
    Launch(queue, kernel, {runs, bands}, {dst, src}, kOneItem);
  } else {
    Launch(queue, kernel, {dst->width(), dst->height()}, {dst, src});
  }
  queue.Finish();
  return dst;
}

std::shared_ptr<Image> AdaptiveSharpenWithMask(Queue& queue, std::shared_ptr<Image> src,
                                               const std::shared_ptr<Image>& mask, float strength) {
  CheckMask(*mask, *src, "AdaptiveSharpenWithMask");
  src = ColorConvert(queue, src, PixelFormat_RGB);
  cl::Kernel kernel = queue.GetKernel("adaptiveSharpenWithMask");
  auto dst = MakeImage(queue.allocator(), PixelFormat_RGB, 0, src->width(), src->height());
  SetArgs(kernel, src, static_cast<cl_int>(src->width()), static_cast<cl_int>(src->height()), dst,
          static_cast<cl_float>(strength), mask, KernelInt(src->stride(), "stride"),
          KernelInt(dst->stride(), "stride"), KernelInt(mask->stride(), "stride"));
  if (queue.shape() == LaunchShape::kRows && dst->width() > 1) {
    const auto [runs, bands] = AdaptiveRowRange(dst->width(), dst->height());
    Launch(queue, kernel, {runs, bands}, {dst, src, mask}, kOneItem);
  } else {
    Launch(queue, kernel, {dst->width(), dst->height()}, {dst, src, mask});
  }
  queue.Finish();
  return dst;
}

}  // namespace opencl
