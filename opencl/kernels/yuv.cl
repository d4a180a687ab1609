// RGB to and from YUV: 4:2:0 planes (luma, then interleaved chroma) and the
// packed 4:2:2 layout UYVY.

inline int rgb2y(int r, int g, int b) {
  return (19595 * r + 38470 * g + 7471 * b + 32768) >> 16;
}

// k0 * a - k1 * b + k2 * c as a processor with fused multiply-adds makes it
// (k1 * b rounded, then two fused steps), so that every target writes the same
// chroma: without FMA the same two roundings come from double arithmetic, in
// which each step's products and sum of these bytes and constants are exact.
// (Rounded after every operation instead, white's chroma would be 127.)
#if defined(cl_khr_fp64) && defined(__SSE2__) && !defined(__FMA__)
#pragma OPENCL EXTENSION cl_khr_fp64 : enable
inline float yuv_fused3(float k0, int a, float k1, int b, float k2, int c) {
  const float t = (float)((double)k0 * (double)a - (double)(k1 * (float)b));
  return (float)((double)k2 * (double)c + (double)t);
}
#else
inline float yuv_fused3(float k0, int a, float k1, int b, float k2, int c) {
  return fma(k2, (float)c, fma(k0, (float)a, -(k1 * (float)b)));
}
#endif

inline int yuv_cb(int r, int g, int b) {
  return clamp((int)(yuv_fused3(-0.148f, r, 0.291f, g, 0.439f, b) + 128.0f), 0, 255);
}

inline int yuv_cr(int r, int g, int b) {
  return clamp((int)(yuv_fused3(0.439f, r, 0.368f, g, -0.071f, b) + 128.0f), 0, 255);
}

inline int2 rgb2uv(int r, int g, int b) { return (int2)(yuv_cb(r, g, b), yuv_cr(r, g, b)); }

inline uchar3 yuv2rgb(int y, int cb_in, int cr_in) {
  const float cb = (float)(cb_in - 128);
  const float cr = (float)(cr_in - 128);
  const int r = (int)((float)y + 1.40200f * cr);
  const int g = (int)((float)y - 0.34414f * cb - 0.71414f * cr);
  const int b = (int)((float)y + 1.77200f * cb);
  return (uchar3)((uchar)clamp(r, 0, 255), (uchar)clamp(g, 0, 255), (uchar)clamp(b, 0, 255));
}

// One work item per 2x2 block. For an odd size the blocks cut by the edge write
// only their luma (the chroma plane holds whole blocks only).
__kernel void ColorConvertRGBToYUV420(__global uchar* y, int ystride, __global uchar* uv,
                                      int uvstride, __global const uchar* src, int srcStride,
                                      int width, int height) {
  const int gx = get_global_id(0);
  const int gy = get_global_id(1);
  const int x = gx * 2;
  const int row = gy * 2;
#if defined(__ENDIAN_LITTLE__)
  // Even sizes and strides: the block's two 6-byte source runs read as three
  // 16-bit words each, and each plane's byte pair written as one word. With
  // these whole-word accesses a CPU device vectorizes across work items by
  // shuffles instead of loading and storing byte by byte.
  if (((width | height | ystride | uvstride | srcStride) & 1) == 0) {
    __global const ushort* s0 =
        (__global const ushort*)(src + mad24(row, srcStride, mul24(x, 3)));
    __global const ushort* s1 = (__global const ushort*)((__global const uchar*)s0 + srcStride);
    const int t0 = s0[0];
    const int t1 = s0[1];
    const int t2 = s0[2];
    const int u0 = s1[0];
    const int u1 = s1[1];
    const int u2 = s1[2];
    // (R, G, B) of the pixels (x, row), (x + 1, row), (x, row + 1), (x + 1, row + 1).
    const int ar = t0 & 0xff, ag = t0 >> 8, ab = t1 & 0xff;
    const int br = t1 >> 8, bg = t2 & 0xff, bb = t2 >> 8;
    const int cr = u0 & 0xff, cg = u0 >> 8, cb = u1 & 0xff;
    const int dr = u1 >> 8, dg = u2 & 0xff, db = u2 >> 8;
    __global ushort* y0 = (__global ushort*)(y + mad24(row, ystride, x));
    __global ushort* y1 = (__global ushort*)(y + mad24(row + 1, ystride, x));
    *y0 = (ushort)(rgb2y(ar, ag, ab) | (rgb2y(br, bg, bb) << 8));
    *y1 = (ushort)(rgb2y(cr, cg, cb) | (rgb2y(dr, dg, db) << 8));
    const int u = yuv_cb(ar, ag, ab) + yuv_cb(br, bg, bb) + yuv_cb(cr, cg, cb) + yuv_cb(dr, dg, db);
    const int v = yuv_cr(ar, ag, ab) + yuv_cr(br, bg, bb) + yuv_cr(cr, cg, cb) + yuv_cr(dr, dg, db);
    __global ushort* c = (__global ushort*)(uv + mad24(gy, uvstride, x));
    *c = (ushort)(((u + 2) >> 2) | (((v + 2) >> 2) << 8));
    return;
  }
#endif
  int cb = 0;
  int cr = 0;
  for (int dy = 0; dy < 2; ++dy) {
    for (int dx = 0; dx < 2; ++dx) {
      const int px = min(x + dx, width - 1);
      const int py = min(row + dy, height - 1);
      __global const uchar* s = src + mad24(py, srcStride, mul24(px, 3));
      const int r = s[0];
      const int g = s[1];
      const int b = s[2];
      if (x + dx < width && row + dy < height) y[mad24(py, ystride, px)] = (uchar)rgb2y(r, g, b);
      const int2 c = rgb2uv(r, g, b);
      cb += c.x;
      cr += c.y;
    }
  }
  if (x + 1 < width && row + 1 < height) {
    __global uchar* d = uv + mad24(gy, uvstride, x);
    d[0] = (uchar)((cb + 2) >> 2);
    d[1] = (uchar)((cr + 2) >> 2);
  }
}

__kernel void ColorConvertRGBToUYVY(__global uchar* dst, int dst_stride, __global const uchar* src,
                                    int step, int src_stride, int pr, int pg, int pb) {
  const int ew = get_global_id(0);
  const int h = get_global_id(1);
  __global const uchar* s0 = src + mad24(h, src_stride, mul24(2 * ew, step));
  __global const uchar* s1 = s0 + step;
  const int2 c0 = rgb2uv(s0[pr], s0[pg], s0[pb]);
  const int2 c1 = rgb2uv(s1[pr], s1[pg], s1[pb]);
  __global uchar* d = dst + mad24(h, dst_stride, 4 * ew);
  d[0] = (uchar)((c0.x + c1.x + 1) >> 1);
  d[1] = (uchar)rgb2y(s0[pr], s0[pg], s0[pb]);
  d[2] = (uchar)((c0.y + c1.y + 1) >> 1);
  d[3] = (uchar)rgb2y(s1[pr], s1[pg], s1[pb]);
}

__kernel void ColorConvertYUV420ToRGB(__global uchar* rgb, int rgb_stride, __global const uchar* y,
                                      int y_stride, __global const uchar* uv, int uv_stride) {
  const int w = get_global_id(0);
  const int h = get_global_id(1);
  __global const uchar* c = uv + mad24(h >> 1, uv_stride, w & ~1);
  const uchar3 p = yuv2rgb(y[mad24(h, y_stride, w)], c[0], c[1]);
  vstore3(p, 0, rgb + mad24(h, rgb_stride, 3 * w));
}

__kernel void ColorConvertYUV422ToRGB(__global uchar* dst, int dstStride, __global const uchar* src,
                                      int srcStride) {
  const int w = get_global_id(0);
  const int h = get_global_id(1);
  __global const uchar* s = src + mad24(h, srcStride, 4 * w);
  __global uchar* d = dst + mad24(h, dstStride, 6 * w);
  vstore3(yuv2rgb(s[1], s[0], s[2]), 0, d);
  vstore3(yuv2rgb(s[3], s[0], s[2]), 0, d + 3);
}
