// Threshold's row shape: run i of row y, 16 bytes at a time.
#ifdef TESSIK_ROW_SHAPE
row_shape_fn void threshold_rows(global uchar* dst, global const uchar* src, int stride, int width,
                                 int threshold, int low, int high, int step) {
  const int2 run = row_run(get_global_id(0), get_global_size(0), width);
  const int row = mad24((int)get_global_id(1), stride, 0);
  int o = row + run.x * step;
  const int end = row + run.y * step;
  const uchar16 t = (uchar16)((uchar)threshold);
  const uchar16 h = (uchar16)((uchar)high);
  const uchar16 l = (uchar16)((uchar)low);
  for (; o + 16 <= end; o += 16) row_store16(select(l, h, vload16(0, src + o) > t), dst + o);
  for (; o < end; ++o) dst[o] = src[o] > threshold ? (uchar)high : (uchar)low;
}
#endif
