// The crop kernels: roi8 (a crop scaled to the output by eight samples per
// pixel) and Crop (a plain copy of a rectangle), each serving both launch
// shapes (the row code in crop_rows.cl).

// (dy, dx): every odd sixteenth once in each column.
constant float ROI8_DY[8] = {0.5625f, 0.4375f, 0.8125f, 0.3125f, 0.1875f, 0.0625f, 0.6875f, 0.9375f};
constant float ROI8_DX[8] = {0.3125f, 0.6875f, 0.5625f, 0.1875f, 0.8125f, 0.4375f, 0.9375f, 0.0625f};

// Crops [x_anchor, x_last] x [y_anchor, y_last] and scales it to the output,
// averaging eight sub-pixel samples per output pixel. Samples never leave the
// crop, so outputs smaller than the crop stay inside the source.
// Shapes (opencl/kernels/row_shape.cl): over (output width, output height), one work
// item per pixel; or over (runs, bands of SAMPLE8_BAND rows) with fewer runs
// than output columns (the output is tightly packed: its width is dstStride /
// step), one work item per run of a band (crop_rows.cl, sample8_rows.cl).
kernel void roi8(global const uchar* src, global uchar* dst, int srcStride,
                 int dstStride, int step, int x_anchor, int y_anchor,
                 float x_ratio, float y_ratio, int x_last, int y_last, int dstHeight) {
#pragma OPENCL FP_CONTRACT OFF
  const int out_width = dstStride / step;
  ROW_SHAPE_ENTRY(out_width, roi8_rows(src, dst, srcStride, dstStride, step, x_anchor, y_anchor, x_ratio,
                                       y_ratio, x_last, y_last, dstHeight, out_width));
  const float x = (float)get_global_id(0);
  const float y = (float)get_global_id(1);
  int offsets[8];
  for (int k = 0; k < 8; ++k) {
    const int col = min((int)((float)x_anchor + x_ratio * (x + ROI8_DX[k])), x_last);
    const int row = min((int)((float)y_anchor + y_ratio * (y + ROI8_DY[k])), y_last);
    offsets[k] = mad24(row, srcStride, mul24(col, step));
  }
  const int d = mad24((int)y, dstStride, mul24((int)x, step));
  for (int i = 0; i < step; ++i) {
    int sum = 0;
    for (int k = 0; k < 8; ++k) sum += src[offsets[k] + i];
    dst[d + i] = (uchar)(sum / 8);
  }
}

// Copies source pixel (x + dx, y + dy) to destination pixel (x, y).
// Shapes: over (dstWidth, dstHeight), one work item per pixel; or over (runs,
// dstHeight) with fewer runs than columns, one work item per run of a row,
// 16 bytes at a time (crop_rows.cl).
kernel void Crop(global uchar* dst, int dstStride, int dstWidth, int dstHeight,
                 global const uchar* src, int srcStride, int srcWidth, int srcHeight,
                 int dx, int dy, int step) {
  const int y = get_global_id(1);
  ROW_SHAPE_ENTRY(dstWidth, crop_rows(dst, dstStride, dstWidth, src, srcStride, dx, dy, step, y));
  const int x = get_global_id(0);
  global const uchar* s = src + mad24(y + dy, srcStride, mul24(x + dx, step));
  global uchar* d = dst + mad24(y, dstStride, mul24(x, step));
  for (int i = 0; i < step; ++i) d[i] = s[i];
}
