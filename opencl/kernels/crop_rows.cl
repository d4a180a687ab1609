// The crop kernels' row shape (opencl/kernels/row_shape.cl): roi8's entry into
// the eight-sample row code (sample8_rows.cl) and Crop's runs of a row.
#ifdef TESSIK_ROW_SHAPE
// roi8's row shape: run i of the band of SAMPLE8_BAND rows of work item (i, j)
// over an output of out_width columns.
inline void roi8_rows(global const uchar* src, global uchar* dst, int srcStride, int dstStride, int step,
                      int x_anchor, int y_anchor, float x_ratio, float y_ratio, int x_last, int y_last,
                      int dstHeight, int out_width) {
  const int band = get_global_id(1) * SAMPLE8_BAND;
  sample8_rows(src, srcStride, dst, dstStride, step, (float)x_anchor, (float)y_anchor, x_ratio, y_ratio, x_last,
               y_last, row_run(get_global_id(0), get_global_size(0), out_width),
               (int2)(band, min(band + SAMPLE8_BAND, dstHeight)));
}

// Crop's row shape: run i of row y, 16 bytes at a time: a short copy loop,
// inlined into the kernel rather than kept out of line.
inline void crop_rows(global uchar* dst, int dstStride, int dstWidth, global const uchar* src, int srcStride,
                      int dx, int dy, int step, int y) {
  const int2 run = row_run(get_global_id(0), get_global_size(0), dstWidth);
  global const uchar* s = src + mad24(y + dy, srcStride, mul24(dx, step));
  global uchar* d = dst + mad24(y, dstStride, 0);
  int o = run.x * step;
  const int end = run.y * step;
  for (; o + 16 <= end; o += 16) row_store16(vload16(0, s + o), d + o);
  for (; o < end; ++o) d[o] = s[o];
}
#endif
