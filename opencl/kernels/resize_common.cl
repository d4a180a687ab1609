// What both launch shapes of the resize kernels (resize_rows.cl, resize.cl)
// compute alike: clamping, the exact integer quotient, the multiply-add that
// every target rounds once, and one output pixel of the bilinear resize.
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
