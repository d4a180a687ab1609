// ColorConvert's per-pixel code, which both launch shapes use.

// p[i]: the source byte of destination byte i, 4 for 0xff, anything else unwritten.
__attribute__((always_inline)) inline void ColorConvert_px(__global uchar* dst, int dstStep, int dstStride,
                           __global const uchar* src, int srcStep, int srcStride,
                           int p0, int p1, int p2, int p3, int w, int h) {
  __global uchar* d = dst + mad24(h, dstStride, mul24(w, dstStep));
  __global const uchar* s = src + mad24(h, srcStride, mul24(w, srcStep));
  // The camera's BGR <-> RGB swap on every frame. Plain byte moves: a CPU device
  // vectorizes them across work items, which vector-typed loads would prevent.
  if (srcStep == 3 && dstStep == 3 && p0 == 2 && p1 == 1 && p2 == 0) {
    const uchar c0 = s[0];
    const uchar c1 = s[1];
    const uchar c2 = s[2];
    d[0] = c2;
    d[1] = c1;
    d[2] = c0;
    return;
  }
  if (p0 >= 0 && p0 <= 4) d[0] = p0 == 4 ? (uchar)0xff : s[p0];
  if (p1 >= 0 && p1 <= 4) d[1] = p1 == 4 ? (uchar)0xff : s[p1];
  if (p2 >= 0 && p2 <= 4) d[2] = p2 == 4 ? (uchar)0xff : s[p2];
  if (p3 >= 0 && p3 <= 4) d[3] = p3 == 4 ? (uchar)0xff : s[p3];
}
