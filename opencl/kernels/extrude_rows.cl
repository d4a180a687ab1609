// extrude's row shape (opencl/kernels/row_shape.cl).
#ifdef TESSIK_ROW_SHAPE
// Run i of output row h, which shows source row b: the part of the run that
// maps onto the source row unmirrored 16 bytes at a time, the rest mirrored
// pixel by pixel.
row_shape_fn void extrude_row(global uchar* dst, int dst_stride, global const uchar* src,
                              int src_stride, int x_start, int x_max, int x_max2, int step,
                              int out_width, int h, int b) {
  const int2 run = row_run(get_global_id(0), get_global_size(0), out_width);
  // Columns [border, border + width) show source columns 0 ... width - 1.
  const int border = x_max2 - x_start;
  const int lo = clamp(border, run.x, run.y);
  const int hi = clamp(border + x_max + 1, lo, run.y);
  global uchar* out = dst + mad24(h, dst_stride, 0);
  global const uchar* in = src + mad24(b, src_stride, 0);
  for (int w = run.x; w < run.y; ++w) {
    if (w == lo && hi - lo >= 16 / step + 1) {
      // The unmirrored middle, 16 bytes at a time, the last step overlapping.
      const int first = lo * step, end = hi * step, shift = border * step;
      for (int j = first; j < end; j += 16) {
        const int o = min(j, end - 16);
        row_store16(vload16(0, in + o - shift), out + o);
      }
      w = hi - 1;
      continue;
    }
    const int s = mul24(extrude_mirror(w, x_start, x_max, x_max2), step);
    for (int i = 0; i < step; ++i) out[w * step + i] = in[s + i];
  }
}
#endif
