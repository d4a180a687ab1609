// KernelMult1D: one pass of a separable convolution.

// Valid-part convolution of one line and channel with a float kernel of at
// most 72 taps: output i = sum over k of source[i + k] * kern[k].
// Shapes: over (lines, channels), one work item per line and channel, as
// below; or over a one-dimensional range of the output's rows in memory
// (line_count lines of col_count outputs), one work item per row. In memory,
// output byte j of row r is then the sum over k of source byte
// r * (source row) + j + k * (tap step), the same products in the same order
// as the per-line walk, so a row takes 64 and then 16 bytes at a time with
// vector loads (the horizontal pass steps taps by the pixel size, the
// vertical one by the source stride).
kernel void KernelMult1D(global uchar* dst, int dst_col_step, int dst_row_step,
                         global const uchar* src, int src_col_step,
                         int src_row_step, global const float* kern,
                         int kern_size, int nchannel, int col_count,
                         int line_count) {
#pragma OPENCL FP_CONTRACT OFF
  // The row shape is told by its one-dimensional range (the per-line one has
  // two dimensions), not by the count of items along a row.
#ifdef TESSIK_ROW_SHAPE
  if (get_work_dim() == 1) {
    kernel_mult_row(dst, dst_col_step, dst_row_step, src, src_col_step, src_row_step, kern,
                    kern_size, nchannel, col_count, line_count);
    return;
  }
#endif
  const int y = get_global_id(0);
  const int c = get_global_id(1);
  int s = mad24(y, src_row_step, c);
  int d = mad24(y, dst_row_step, c);
  uchar window[72];
  for (int k = 0; k < kern_size - 1; ++k) {
    window[k] = src[s];
    s += src_col_step;
  }
  for (int i = 0; i < col_count; ++i) {
    window[kern_size - 1] = src[s];
    s += src_col_step;
    float sum = 0.0f;
    for (int k = 0; k < kern_size; ++k) sum += (float)window[k] * kern[k];
    dst[d] = convert_uchar_sat(sum);
    for (int k = 0; k < kern_size - 1; ++k) window[k] = window[k + 1];
    d += dst_col_step;
  }
}
