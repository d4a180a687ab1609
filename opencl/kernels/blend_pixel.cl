// AlphaBlending's and AlphaBlending2's per-pixel code, which both launch
// shapes run (the row shape for what its vector steps do not take).

// Output pixel (w, h) of AlphaBlending.
inline void blend_pixel(global uchar* dest, int destStride, global const uchar* back, int backStride,
                        global const uchar* fore, int foreStride, global const uchar* alpha,
                        int alphaStride, int nchannel, int w, int h) {
  const int col = mul24(w, nchannel);
  const ushort a = alpha[mad24(h, alphaStride, w)];
  const int d = mad24(h, destStride, col);
  const int b = mad24(h, backStride, col);
  const int f = mad24(h, foreStride, col);
  for (int i = 0; i < nchannel; ++i) {
    const ushort v = (ushort)(back[b + i] * (255 - a) + fore[f + i] * a + 1);
    dest[d + i] = (uchar)(v >> 8);
  }
}

// Output pixel (x, y) of AlphaBlending2.
inline void blend2_pixel(global uchar* dest, int destStride, global const uchar* back, int backStride,
                         global const uchar* fore, int foreStride, int nchannel, int fore_width,
                         int fore_height, int offset_x, int offset_y, float rotate_rad, int x, int y) {
  const int hw = fore_width / 2;
  const int hh = fore_height / 2;
  // Without rotation (the usual case) skip the per-item cos and sin: cos(0) = 1, sin(0) = 0.
  const float cs = rotate_rad == 0.0f ? 1.0f : cos(rotate_rad);
  const float sn = rotate_rad == 0.0f ? 0.0f : sin(rotate_rad);
  const float rx = (float)(x - hw);
  const float ry = (float)(y - hh);
  const float rx2 = rx * cs - ry * sn + (float)hw;
  const float ry2 = rx * sn + ry * cs + (float)hh;
  const int fw = convert_int_sat_rtz(rx2 + (float)offset_x);
  const int fh = convert_int_sat_rtz(ry2 + (float)offset_y);
  const bool inside = fw >= 0 && fw < fore_width && fh >= 0 && fh < fore_height;
  const int f = inside ? mad24(fh, foreStride, fw * 4) : 0;
  const ushort a = inside ? fore[f + 3] : 0;
  const int d = mad24(y, destStride, mul24(x, nchannel));
  const int b = mad24(y, backStride, mul24(x, nchannel));
  for (int i = 0; i < nchannel; ++i) {
    const ushort fv = inside ? fore[f + i] : 0;
    const ushort v = (ushort)(back[b + i] * (255 - a) + fv * a + 1);
    dest[d + i] = (uchar)(v >> 8);
  }
}
