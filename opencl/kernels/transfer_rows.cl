// ColorConvert's row shape (opencl/kernels/row_shape.cl).
#ifdef TESSIK_ROW_SHAPE
// Row shape: pixels [run.x, run.y) of row h. The BGR <-> RGB swap takes 16
// pixels at a time with swizzles (the last step overlapping); other mappings,
// and runs shorter than 16, go pixel by pixel.
row_shape_fn void ColorConvert_row(__global uchar* dst, int dstStep, int dstStride,
                                   __global const uchar* src, int srcStep, int srcStride,
                                   int p0, int p1, int p2, int p3, int h, int2 run) {
  if (srcStep == 3 && dstStep == 3 && p0 == 2 && p1 == 1 && p2 == 0 && run.y - run.x >= 16) {
    __global const uchar* s = src + mad24(h, srcStride, 0);
    __global uchar* d = dst + mad24(h, dstStride, 0);
    for (int x = run.x; x < run.y; x += 16) {
      const int o = min(x, run.y - 16) * 3;
      const uchar16 u = vload16(0, s + o), v = vload16(1, s + o), w = vload16(2, s + o);
      row_store16((uchar16)(u.s2, u.s1, u.s0, u.s5, u.s4, u.s3, u.s8, u.s7, u.s6, u.sb, u.sa, u.s9, u.se, u.sd, u.sc, v.s1), d + o);
      row_store16((uchar16)(v.s0, u.sf, v.s4, v.s3, v.s2, v.s7, v.s6, v.s5, v.sa, v.s9, v.s8, v.sd, v.sc, v.sb, w.s0, v.sf), d + o + 16);
      row_store16((uchar16)(v.se, w.s3, w.s2, w.s1, w.s6, w.s5, w.s4, w.s9, w.s8, w.s7, w.sc, w.sb, w.sa, w.sf, w.se, w.sd), d + o + 32);
    }
    return;
  }
  for (int w = run.x; w < run.y; ++w)
    ColorConvert_px(dst, dstStep, dstStride, src, srcStep, srcStride, p0, p1, p2, p3, w, h);
}
#endif
