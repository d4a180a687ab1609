// The resize kernels: nearest (Resize), bilinear (ResizeBilinear) and the
// averages of four and of eight samples (scaleDown4, scaleDown8), each serving
// both launch shapes (the row code in resize_rows.cl).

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
  ROW_SHAPE_ENTRY(dstWidth, resize_rows(dst, dstStride, dstWidth, dstHeight, src, srcStride, srcWidth,
                                        srcHeight, step, w, h * RS_BAND));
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
  // The row code's tables, at the kernel's scope as local memory must be.
#ifdef TESSIK_ROW_SHAPE
  __local rs_band tab;
#endif
  ROW_SHAPE_ENTRY(dstWidth, bilinear_rows(dst, dstStride, dstWidth, dstHeight, src, srcStride, srcWidth,
                                          srcHeight, step, x_ratio, y_ratio, w, h * RS_BILINEAR_BAND, &tab));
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
// dstWidth, one work item per run of a band (resize_rows.cl, sample8_rows.cl:
// the same samples with no anchor, the last column and row the source's).
__kernel void scaleDown8(__global uchar* dst, int dstStride, int dstWidth, int dstHeight,
                         __global const uchar* src, int srcStride, int srcWidth, int srcHeight,
                         int step, float x_ratio, float y_ratio) {
#pragma OPENCL FP_CONTRACT OFF
  const int h = get_global_id(1);
  ROW_SHAPE_ENTRY(dstWidth, scale_down8_rows(dst, dstStride, dstWidth, dstHeight, src, srcStride, srcWidth,
                                             srcHeight, step, x_ratio, y_ratio));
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
}

// The row shape's band sizes (resize_rows.cl), used by the kernels' entries.
#undef RS_BAND
#undef RS_BILINEAR_BAND
