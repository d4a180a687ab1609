// dst = src > threshold ? high : low, byte by byte. Both images are walked
// with the one stride, so both must be packed.
// Shapes (opencl/kernels/row_shape.cl): over (width, height), one work item per
// pixel; or over (runs, height) with fewer runs than columns, one work item per
// run of a row, 16 bytes at a time.
kernel void Threshold(global uchar* dst, global const uchar* src, int stride, int width,
                      int height, int threshold, int low, int high, int step) {
  ROW_SHAPE_ENTRY(width, threshold_rows(dst, src, stride, width, threshold, low, high, step));
  const int o = mad24((int)get_global_id(1), stride, mul24((int)get_global_id(0), step));
  for (int i = 0; i < step; ++i) dst[o + i] = src[o + i] > threshold ? (uchar)high : (uchar)low;
}
