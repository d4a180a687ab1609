// The sharpeners' shared definitions: the family's macros (the mask threshold,
// the adaptive sharpener's constants and expressions), which its files use up
// to sharpen.cl, where they end; the byte offset of a clamped pixel and the
// plain sharpener's per-pixel step.

// Mask values from MASK_THR up mark background that the masked sharpeners
// leave alone.
#define MASK_THR 150
// Clamp to 0 ... 1; a NaN operand yields the bound, as fmax/fmin do.
#define sat(x) fmin(fmax((x), 0.0f), 1.0f)
// Minimum, maximum and clamp to 0 ... 1 of operands that are never NaN nor
// -0: the values fmin, fmax and sat give them, without the NaN handling that
// costs a CPU several instructions per lane. The adaptive sharpener uses them
// up to the quotient that is NaN where no neighbour passes the threshold
// (0 / 0); from there on NaNs are possible and the library functions serve.
#define min_num(a, b) ((a) < (b) ? (a) : (b))
#define max_num(a, b) ((a) > (b) ? (a) : (b))
#define sat_num(x) min_num(max_num((x), 0.0f), 1.0f)
#define vec2 float2
#define vec3 float3
#define vec4 float4

#define overshoot_ctrl 1
#define curveslope 0.5f
#define L_compr_low 0.167f
#define L_compr_high 0.334f
#define D_compr_low 0.250f
#define D_compr_high 0.500f
#define scale_lim 0.1f
#define scale_cs 0.056f
#define scale_thr 0.2f
#define scale_ls 0.4f
#define pm_p 1.0f
#define max4(a, b, c, d) fmax(fmax((a), (b)), fmax((c), (d)))
// quot(x) is x / (maxedge + 0.03f / 2.5f).
#define soft_if(quot, a, b, c) sat_num(quot((a) + (b) + (c) + 0.056f / 2.5f) - 0.85f)
#define soft_lim(v, s) (sat(fabs((v) / (s)) * (27.0f + ((v) / (s)) * ((v) / (s))) / (27.0f + 9.0f * ((v) / (s)) * ((v) / (s)))) * (s))
#define wpmean(a, b, w) ((w) * fabs(a) + fabs(1.0f - (w)) * fabs(b))
// Pixel i of the neighbourhood, (x + dx, y + dy) clamped into the image, as
// three floats in 0 ... 1.
#define get(i, dx, dy)                                                   \
  {                                                                      \
    const int o = index_func(x + (dx), y + (dy), width, height, stride); \
    cr[i] = (float)src[o] / 255.0f;                                      \
    cg[i] = (float)src[o + 1] / 255.0f;                                  \
    cb[i] = (float)src[o + 2] / 255.0f;                                  \
  }
// Luma of pixel i: sqrt of the clamped colour squared, weighted.
#define luma_of(r, g, b) sqrt(sat_num(r) * sat_num(r) * 0.2126f + sat_num(g) * sat_num(g) * 0.7152f + sat_num(b) * sat_num(b) * 0.0722f)
#define CtL(i) luma_of(cr[i], cg[i], cb[i])
// Vector length of |p - q| + |p - r| over the three channels.
#define edge_of(pr, qr, rr, pg, qg, rg, pb, qb, rb)             \
  sqrt(pown_sq(fabs((pr) - (qr)) + fabs((pr) - (rr))) +           \
       pown_sq(fabs((pg) - (qg)) + fabs((pg) - (rg))) +           \
       pown_sq(fabs((pb) - (qb)) + fabs((pb) - (rb))))
#define b_diff(p, q, r) edge_of(cr[p], cr[q], cr[r], cg[p], cg[q], cg[r], cb[p], cb[q], cb[r])
// The edge strengths of the neighbourhood, each |p - q| + |p - r| of three
// neighbours. Nine of them (0, 1, 2, 7, ..., 12) are one expression of a
// pixel and its right and lower neighbours, two (3, 5) one of a pixel and its
// neighbours one and two steps down to the left: the row shape computes those
// once per pixel of the image (as_edges), not once per neighbourhood.
#define AS_EDGES                                                \
  {b_diff(0, 5, 7),   b_diff(1, 2, 4),   b_diff(2, 3, 0),       \
   b_diff(3, 0, 6),   b_diff(4, 11, 8),  b_diff(5, 7, 15),      \
   b_diff(6, 0, 6),   b_diff(7, 8, 12),  b_diff(8, 17, 14),     \
   b_diff(9, 23, 2),  b_diff(10, 4, 20), b_diff(11, 16, 17),    \
   b_diff(12, 14, 13)}
// Distance of pixel i from the colour blur.
#define approx_dydx(i) sqrt(pown_sq(blur_r - cr[i]) + pown_sq(blur_g - cg[i]) + pown_sq(blur_b - cb[i]))
// Square, written out: the work-item loops stay vectorisable on CPU devices.
#define pown_sq(v) ((v) * (v))
// x + (y - x) t, as mix defines it, in plain arithmetic.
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
