// The adaptive sharpener's per-pixel half: its body, made by the preprocessor
// once for one pixel (T float, names ending in 1) and once for 16 pixels in
// vector lanes (T float16, names ending in 16), and the per-pixel function.
// CONVERT_INT and AS_FLOAT are the conversions of T to int and of int bits
// back to T of the same width.
//
// Edge-adaptive luma sharpening of one RGB pixel (T float) or of 16 pixels in
// vector lanes (T float16), from its 25 neighbours c0 ... c24 as colours in
// 0 ... 1, their lumas (CtL) and the 13 edge strengths e (AS_EDGES); writes
// the new colour in 0 ... 1. The one text serves both (AS_ADAPTIVE makes
// both functions from it), so both shapes evaluate the same expressions, lane
// by lane. Written out in plain arithmetic (mix, squares, a short exp2) with
// contraction off: library calls and fused multiply-adds could differ between
// scalar and vector code.
//
// The work is split into four stages that pass their results on in an
// as_state: the row shape runs each stage (the first two together) over all
// the 16-pixel steps of a row before the next, so that the processor overlaps
// the independent steps (one step's whole chain, from the lumas through the
// divisions to the colour, is longer than the window it can look ahead in).
// The per-pixel code runs the four in turn; either way each value is the same
// expression of the same operands.

// What the stages pass on.
#define AS_STATE(T, N)                                                        \
typedef struct {                                                              \
  T blur_r, blur_g, blur_b;  /* the colour blur of the 3 x 3 neighbourhood */ \
  T c_comp, maxedge, sharpen_val, dist, dW_x, dW_y, dW_z;                     \
  T cs_x, cs_y;              /* the compression weights (stage 2) */          \
  T neg_laplace, lowthrsum;  /* stage 3 */                                    \
} as_state##N;

// Stage 1: the blurs, the edge and compression measures, the weights' bounds
// and the luma range; needs colours 0 ... 8, all lumas and edge strengths.
#define AS_STAGE1(T, N, CONVERT_INT, AS_FLOAT, RINT)                                                             \
__attribute__((always_inline)) inline void adaptiveSharpen_stage1_##N(const T* cr, const T* cg, const T* cb,     \
                                   const T* luma, const T* e, float curve_height, as_state##N* s) {              \
  _Pragma("OPENCL FP_CONTRACT OFF")                                                                              \
  s->blur_r = (2.0f * (cr[2] + cr[4] + cr[5] + cr[7]) + (cr[1] + cr[3] + cr[6] + cr[8]) + 4.0f * cr[0]) / 16.0f; \
  s->blur_g = (2.0f * (cg[2] + cg[4] + cg[5] + cg[7]) + (cg[1] + cg[3] + cg[6] + cg[8]) + 4.0f * cg[0]) / 16.0f; \
  s->blur_b = (2.0f * (cb[2] + cb[4] + cb[5] + cb[7]) + (cb[1] + cb[3] + cb[6] + cb[8]) + 4.0f * cb[0]) / 16.0f; \
                                                                                                                 \
  const T c0_Y = luma[0];                                                                                        \
                                                                                                                 \
  const T lblur = (2.0f * (luma[2] + luma[4] + luma[5] + luma[7]) +                                              \
                    (luma[1] + luma[3] + luma[6] + luma[8]) + 4.0f * luma[0]) / 16.0f;                           \
                                                                                                                 \
  /* 2^(-7.4 lblur^2) from a short polynomial about the nearest integer power. */                                \
  const T ex = -7.4f * lblur * lblur;                                                                            \
  const T en = RINT(ex);                                                                                         \
  const T ef = ex - en;                                                                                          \
  const T ep = 1.0f + ef * (0.6931471806f + ef * (0.2402265070f + ef * (0.0555041087f +                          \
                ef * (0.0096181291f + ef * (0.0013333558f + ef * 0.0001540353f)))));                             \
  const T c_comp = sat_num(0.266666681f + 0.9f * (ep * AS_FLOAT((CONVERT_INT(en) + 127) << 23)));                \
  s->c_comp = c_comp;                                                                                            \
                                                                                                                 \
  T d[13];                                                                                                       \
  _Pragma("unroll")                                                                                              \
  for (int i = 0; i < 13; ++i) d[i] = pown_sq(lblur - luma[i]);                                                  \
  const T c_edge = c_comp * (1.38f * d[0] + 1.15f * (d[2] + d[4] + d[5] + d[7]) +                                \
                              0.92f * (d[1] + d[3] + d[6] + d[8]) +                                              \
                              0.23f * (d[9] + d[10] + d[11] + d[12]));                                           \
                                                                                                                 \
  T maxedge = e[0];                                                                                              \
  _Pragma("unroll")                                                                                              \
  for (int i = 1; i < 13; ++i) maxedge = max_num(maxedge, e[i]);                                                 \
  s->maxedge = maxedge;                                                                                          \
                                                                                                                 \
  const T wt = sat_num(2.4f * c_edge - 0.82f);                                                                   \
  s->dW_x = pown_sq(mix_of(0.5f, 0.86602540378f, wt));                                                           \
  s->dW_y = pown_sq(mix_of(1.0f, 1.0f, wt));                                                                     \
  s->dW_z = pown_sq(mix_of(1.41421356237f, 0.54772255751f, wt));                                                 \
                                                                                                                 \
  s->sharpen_val = curve_height / (curve_height * curveslope * c_edge + 0.625f);                                 \
                                                                                                                 \
  T lo = luma[0];                                                                                                \
  T hi = luma[0];                                                                                                \
  _Pragma("unroll")                                                                                              \
  for (int i = 1; i < 25; ++i) {                                                                                 \
    lo = min_num(lo, luma[i]);                                                                                   \
    hi = max_num(hi, luma[i]);                                                                                   \
  }                                                                                                              \
  T dist = min_num(hi - c0_Y, c0_Y - lo);                                                                        \
  s->dist = min_num(dist, scale_lim * (1.0f - scale_cs) + dist * scale_cs);                                      \
}

// Stage 2: the compression weights from the soft edge tests; needs colours
// 13 ... 24 and the edge strengths. SOFT_QUOT(x) is the quotient of x by
// soft_den (its reciprocal soft_rcp at hand), correctly rounded, as the
// division gives it.
#define AS_STAGE2(T, N, SOFT_QUOT)                                                                           \
__attribute__((always_inline)) inline void adaptiveSharpen_stage2_##N(const T* cr, const T* cg, const T* cb, \
                                                                    const T* e, as_state##N* s) {            \
  _Pragma("OPENCL FP_CONTRACT OFF")                                                                          \
  T cs_x = L_compr_low;                                                                                      \
  T cs_y = D_compr_low;                                                                                      \
  if (overshoot_ctrl) {                                                                                      \
    const T blur_r = s->blur_r, blur_g = s->blur_g, blur_b = s->blur_b;                                      \
    const T soft_den = s->maxedge + 0.03f / 2.5f, soft_rcp = 1.0f / soft_den;                                \
    const T sbe = soft_if(SOFT_QUOT, e[2], e[9], approx_dydx(22)) *                                          \
                      soft_if(SOFT_QUOT, e[7], e[12], approx_dydx(13)) +                                     \
                  soft_if(SOFT_QUOT, e[4], e[10], approx_dydx(19)) *                                         \
                      soft_if(SOFT_QUOT, e[5], e[11], approx_dydx(16)) +                                     \
                  soft_if(SOFT_QUOT, e[1], approx_dydx(24), approx_dydx(21)) *                               \
                      soft_if(SOFT_QUOT, e[8], approx_dydx(14), approx_dydx(17)) +                           \
                  soft_if(SOFT_QUOT, e[3], approx_dydx(23), approx_dydx(18)) *                               \
                      soft_if(SOFT_QUOT, e[6], approx_dydx(20), approx_dydx(15));                            \
    const T t = sat_num(2.4002f * sbe - 2.282f);                                                             \
    cs_x = mix_of(cs_x, L_compr_high, t);                                                                    \
    cs_y = mix_of(cs_y, D_compr_high, t);                                                                    \
  }                                                                                                          \
  s->cs_x = cs_x;                                                                                            \
  s->cs_y = cs_y;                                                                                            \
}

// Stage 3: the neighbours' weights and the weighted mean of their squared
// lumas; needs lumas 1 ... 12 and the edge strengths. DIV12 is the quotient
// by 12 (correctly rounded, as the division gives it).
#define AS_STAGE3(T, N, DIV12)                                                                                     \
__attribute__((always_inline)) inline void adaptiveSharpen_stage3_##N(const T* luma, const T* e, as_state##N* s) { \
  _Pragma("OPENCL FP_CONTRACT OFF")                                                                                \
  const T c_comp = s->c_comp, dW_x = s->dW_x, dW_y = s->dW_y, dW_z = s->dW_z;                                      \
  const T mdiff_c0 = 3.0f * e[0] + 0.02f / 2.5f;                                                                   \
  T weights[12] = {                                                                                                \
      min_num(mdiff_c0 / e[1], dW_y),  dW_x,                                                                       \
      min_num(mdiff_c0 / e[3], dW_y),  dW_x,                                                                       \
      dW_x,                         min_num(mdiff_c0 / e[6], dW_y),                                                \
      dW_x,                         min_num(mdiff_c0 / e[8], dW_y),                                                \
      min_num(mdiff_c0 / e[9], dW_z),  min_num(mdiff_c0 / e[10], dW_z),                                            \
      min_num(mdiff_c0 / e[11], dW_z), min_num(mdiff_c0 / e[12], dW_z)};                                           \
  weights[0] = (max_num(max_num((weights[8] + weights[9]) / 4.0f, weights[0]), 0.25f) + weights[0]) / 2.0f;        \
  weights[2] = (max_num(max_num((weights[8] + weights[10]) / 4.0f, weights[2]), 0.25f) + weights[2]) / 2.0f;       \
  weights[5] = (max_num(max_num((weights[9] + weights[11]) / 4.0f, weights[5]), 0.25f) + weights[5]) / 2.0f;       \
  weights[7] = (max_num(max_num((weights[10] + weights[11]) / 4.0f, weights[7]), 0.25f) + weights[7]) / 2.0f;      \
                                                                                                                   \
  T lowthrsum = 0.0f;                                                                                              \
  T weightsum = 0.0f;                                                                                              \
  T neg_laplace = 0.0f;                                                                                            \
  _Pragma("unroll")                                                                                                \
  for (int p = 0; p < 12; ++p) {                                                                                   \
    const T lowthr = sat_num(20.0f * 4.5f * c_comp * e[p + 1] - 0.221f);                                           \
    neg_laplace += luma[p + 1] * luma[p + 1] * weights[p] * lowthr;                                                \
    weightsum += weights[p] * lowthr;                                                                              \
    lowthrsum += DIV12(lowthr);                                                                                    \
  }                                                                                                                \
  s->neg_laplace = sqrt(neg_laplace / weightsum);                                                                  \
  s->lowthrsum = lowthrsum;                                                                                        \
}

// Stage 4: the limited luma difference and the new colour; needs colour and
// luma 0.
#define AS_STAGE4(T, N)                                                                                       \
__attribute__((always_inline)) inline void adaptiveSharpen_stage4_##N(T c_r, T c_g, T c_b, T c0_Y,            \
                                                                    const as_state##N* s, T* out_r, T* out_g, \
                                                                    T* out_b) {                               \
  _Pragma("OPENCL FP_CONTRACT OFF")                                                                           \
  const T dist = s->dist, cs_x = s->cs_x, cs_y = s->cs_y;                                                     \
  T sharpdiff = (c0_Y - s->neg_laplace) * (s->lowthrsum * s->sharpen_val + 0.01f);                            \
                                                                                                              \
  const T pos = fmax(sharpdiff, 0.0f);                                                                        \
  const T neg = fmin(sharpdiff, 0.0f);                                                                        \
  sharpdiff = wpmean(pos, soft_lim(pos, dist), cs_x) - wpmean(neg, soft_lim(neg, dist), cs_y);                \
                                                                                                              \
  sharpdiff = fmin(sharpdiff, scale_thr) * scale_ls + fmax(sharpdiff - scale_thr, 0.0f);                      \
                                                                                                              \
  const T difflim = sat(c0_Y + sharpdiff) - c0_Y;                                                             \
  *out_r = sat(c_r + difflim);                                                                                \
  *out_g = sat(c_g + difflim);                                                                                \
  *out_b = sat(c_b + difflim);                                                                                \
}

// The four stages in turn.
#define AS_CORE(T, N)                                                                                     \
__attribute__((always_inline)) inline void adaptiveSharpen_core##N(const T* cr, const T* cg, const T* cb, \
                                   const T* luma, const T* e, float curve_height,                         \
                                   T* out_r, T* out_g, T* out_b) {                                        \
  as_state##N s;                                                                                          \
  adaptiveSharpen_stage1_##N(cr, cg, cb, luma, e, curve_height, &s);                                      \
  adaptiveSharpen_stage2_##N(cr, cg, cb, e, &s);                                                          \
  adaptiveSharpen_stage3_##N(luma, e, &s);                                                                \
  adaptiveSharpen_stage4_##N(cr[0], cg[0], cb[0], luma[0], &s, out_r, out_g, out_b);                      \
}

// The four stages' state and functions of one type.
#define AS_ADAPTIVE(T, N, CONVERT_INT, AS_FLOAT, RINT, SOFT_QUOT, DIV12) \
  AS_STATE(T, N)                                                         \
  AS_STAGE1(T, N, CONVERT_INT, AS_FLOAT, RINT)                           \
  AS_STAGE2(T, N, SOFT_QUOT)                                             \
  AS_STAGE3(T, N, DIV12)                                                 \
  AS_STAGE4(T, N)                                                        \
  AS_CORE(T, N)

// x / 12 of the stage 3 thresholds, which are 0 or in [2^-26, 1]: one pixel
// divides; 16 lanes take the product with 1 / 12 (0x1.555556p-4f, its
// nearest float) corrected once by its remainder, which is the correctly
// rounded quotient for every float in [2^-26, 1] (checked for all of them;
// below 2^-26 it may not be) and for 0.
#define AS_DIV12_1(x) ((x) / 12.0f)
inline float16 as_div12_16(float16 x) {
#pragma OPENCL FP_CONTRACT OFF
  const float16 q = x * 0x1.555556p-4f;
  return fma(fma(-q, 12.0f, x), 0x1.555556p-4f, q);
}

// The nearest integer (ties to even) of the stage 1 exponents, which lie in
// [-7.4, 0]: one pixel calls rint; 16 lanes add and subtract 1.5 * 2^23,
// which rounds any |x| < 2^22 to its nearest integer, ties to even, as rint
// does (the sum is exact to the unit, the difference exact), where CPU
// libraries call for a longer sequence. Only the sign of a zero result may
// differ (+0 for x in (-0.5, 0]), which changes neither the integer nor any
// value computed from it: ex - en is ex, or a zero that 1 + ef * (...) turns
// into 1 either way.
inline float16 as_rint16(float16 x) {
#pragma OPENCL FP_CONTRACT OFF
  return (x + 0x1.8p23f) - 0x1.8p23f;
}

// The stage 2 quotients x / soft_den, all by the one denominator: one pixel
// divides; 16 lanes take the product with the correctly rounded reciprocal
// and correct it twice by its remainder (exact by fma). The first correction
// leaves less than one ulp of error, from which the second gives the
// correctly rounded quotient (Markstein's theorem; the operands, x in
// [0.0224, 11] and soft_den in [0.012, 3.5], are far from underflow and
// overflow).
#define AS_SOFT_QUOT_1(x) ((x) / soft_den)
inline float16 as_soft_quot16(float16 x, float16 d, float16 y) {
#pragma OPENCL FP_CONTRACT OFF
  float16 q = x * y;
  q = fma(fma(-q, d, x), y, q);
  return fma(fma(-q, d, x), y, q);
}
#define AS_SOFT_QUOT_16(x) as_soft_quot16((x), soft_den, soft_rcp)

AS_ADAPTIVE(float, 1, convert_int, as_float, rint, AS_SOFT_QUOT_1, AS_DIV12_1)
AS_ADAPTIVE(float16, 16, convert_int16, as_float16, as_rint16, AS_SOFT_QUOT_16, as_div12_16)

#undef AS_ADAPTIVE
#undef AS_STATE
#undef AS_STAGE1
#undef AS_STAGE2
#undef AS_STAGE3
#undef AS_STAGE4
#undef AS_CORE
#undef AS_DIV12_1
#undef AS_SOFT_QUOT_1
#undef AS_SOFT_QUOT_16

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
