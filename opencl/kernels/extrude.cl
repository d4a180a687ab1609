// extrude: an image grown by a mirrored border.

// Grows an image by a mirrored border: output (w, h) shows the source pixel
// mirrored about the first and last column and row without repeating them.
// Shapes: over (output width, output height), one work item per pixel; or
// over (runs, output height) with fewer runs than output columns (the output
// is tightly packed: its width is dst_stride / step), one work item per run of
// a row, which copies the part of the run that maps onto the source row
// unmirrored 16 bytes at a time and mirrors the rest pixel by pixel.
kernel void extrude(global uchar* dst, int dst_stride, global const uchar* src,
                    int src_stride, int x_start, int x_max, int x_max2,
                    int y_start, int y_max, int y_max2, int step) {
  const int h = get_global_id(1);
  const int b = extrude_mirror(h, y_start, y_max, y_max2);
  const int out_width = dst_stride / step;
  ROW_SHAPE_ENTRY(out_width, extrude_row(dst, dst_stride, src, src_stride, x_start, x_max, x_max2,
                                         step, out_width, h, b));
  const int w = get_global_id(0);
  const int s = mad24(b, src_stride, mul24(extrude_mirror(w, x_start, x_max, x_max2), step));
  const int d = mad24(h, dst_stride, mul24(w, step));
  for (int i = 0; i < step; ++i) dst[d + i] = src[s + i];
}
