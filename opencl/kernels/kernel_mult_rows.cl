// KernelMult1D's row shape (opencl/kernels/row_shape.cl).
#ifdef TESSIK_ROW_SHAPE
// Output row r in memory, 64 and then 16 bytes at a time (the last 16-byte
// step overlapping), what is left byte by byte.
row_shape_fn void kernel_mult_row(global uchar* dst, int dst_col_step, int dst_row_step,
                                  global const uchar* src, int src_col_step, int src_row_step,
                                  global const float* kern, int kern_size, int nchannel,
                                  int col_count, int line_count) {
#pragma OPENCL FP_CONTRACT OFF
  // A vertical pass has whole source rows between its taps.
  const bool vertical = dst_col_step != nchannel;
  const int r = get_global_id(0);
  const int bytes = mul24(vertical ? line_count : col_count, nchannel);
  global uchar* out = dst + mul24(r, vertical ? dst_col_step : dst_row_step);
  global const uchar* in = src + mul24(r, vertical ? src_col_step : src_row_step);
  const int tap = src_col_step;
  int j = 0;
  for (; j + 64 <= bytes; j += 64) {
    float16 s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    global const uchar* t = in + j;
    for (int k = 0; k < kern_size; ++k, t += tap) {
      const float w = kern[k];
      s0 += convert_float16(vload16(0, t)) * w;
      s1 += convert_float16(vload16(1, t)) * w;
      s2 += convert_float16(vload16(2, t)) * w;
      s3 += convert_float16(vload16(3, t)) * w;
    }
    row_store16(convert_uchar16_sat(s0), out + j);
    row_store16(convert_uchar16_sat(s1), out + j + 16);
    row_store16(convert_uchar16_sat(s2), out + j + 32);
    row_store16(convert_uchar16_sat(s3), out + j + 48);
  }
  if (bytes >= 16) {
    for (; j < bytes; j += 16) {
      const int o = min(j, bytes - 16);
      float16 s = 0.0f;
      global const uchar* t = in + o;
      for (int k = 0; k < kern_size; ++k, t += tap) s += convert_float16(vload16(0, t)) * kern[k];
      row_store16(convert_uchar16_sat(s), out + o);
    }
  }
  for (; j < bytes; ++j) {
    float s = 0.0f;
    global const uchar* t = in + j;
    for (int k = 0; k < kern_size; ++k, t += tap) s += (float)t[0] * kern[k];
    out[j] = convert_uchar_sat(s);
  }
}
#endif
