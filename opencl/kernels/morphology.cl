// The erosion and dilation kernels: one pass of the window (morphology_pixel.cl)
// at one pixel per work item, or the row shape's code (morphology_rows.cl).
// Shapes: over (width, height), one work item per pixel; over (runs, height)
// with fewer runs than columns, one work item per run of a row; in the row
// shape also over (runs, bands, 1), both passes of a square window (and for
// erosion with a negative dir the closing) in one launch.
#define MORPHOLOGY_PASS(OP)                                                        \
  const int range = min((int)abs(dir), MORPHOLOGY_RADIUS);                         \
  const int w = get_global_id(0);                                                  \
  const int h = get_global_id(1);                                                  \
  MORPHOLOGY_PIXEL(OP)

kernel void erosion(global uchar* dst, global const uchar* src, int width,
                    int height, int step, int stride, int dir) {
  MORPHOLOGY_SCRATCH
  ROW_SHAPE_ENTRY(width, erosion_row_shape(dst, src, width, height, step, stride, dir, scratch));
  MORPHOLOGY_PASS(min)
}

kernel void dilation(global uchar* dst, global const uchar* src, int width,
                     int height, int step, int stride, int dir) {
  MORPHOLOGY_SCRATCH
  ROW_SHAPE_ENTRY(width, dilation_row_shape(dst, src, width, height, step, stride, dir, scratch));
  MORPHOLOGY_PASS(max)
}
#undef MORPHOLOGY_PASS
// The family's macros (morphology_pixel.cl, morphology_rows.cl).
#undef MORPHOLOGY_SCRATCH
#undef MORPHOLOGY_PIXEL
#undef MORPHOLOGY_CHANNEL
#undef MORPHOLOGY_MONO
#undef MORPHOLOGY_RADIUS
