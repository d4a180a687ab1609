// AlphaBlending's and AlphaBlending2's row shape (opencl/kernels/row_shape.cl).
#ifdef TESSIK_ROW_SHAPE
// 16 bytes of the blend in 16-bit lanes, exactly as blend_pixel's arithmetic.
inline uchar16 blend16(uchar16 b, uchar16 f, uchar16 a) {
  const ushort16 aw = convert_ushort16(a);
  return convert_uchar16((convert_ushort16(b) * ((ushort16)255 - aw) + convert_ushort16(f) * aw + (ushort16)1) >> 8);
}

// Row shape: pixels [run.x, run.y) of row h, 16 at a time (the last step
// overlapping), their 16 alpha bytes spread over the pixels' bytes by
// swizzles; other pixel sizes, and runs shorter than 16, per pixel.
row_shape_fn void blend_row(global uchar* dest, int destStride, global const uchar* back, int backStride,
                            global const uchar* fore, int foreStride, global const uchar* alpha,
                            int alphaStride, int nchannel, int h, int2 run) {
  const bool vectors = run.y - run.x >= 16 && (nchannel == 1 || nchannel == 3 || nchannel == 4);
  if (!vectors) {
    for (int w = run.x; w < run.y; ++w)
      blend_pixel(dest, destStride, back, backStride, fore, foreStride, alpha, alphaStride, nchannel, w, h);
    return;
  }
  global uchar* d = dest + mad24(h, destStride, 0);
  global const uchar* b = back + mad24(h, backStride, 0);
  global const uchar* f = fore + mad24(h, foreStride, 0);
  for (int x = run.x; x < run.y; x += 16) {
    const int o = min(x, run.y - 16);
    const uchar16 a = vload16(0, alpha + mad24(h, alphaStride, o));
    const int j = o * nchannel;
    if (nchannel == 1) {
      row_store16(blend16(vload16(0, b + j), vload16(0, f + j), a), d + j);
    } else if (nchannel == 3) {
      const uchar16 a0 = (uchar16)(a.s0, a.s0, a.s0, a.s1, a.s1, a.s1, a.s2, a.s2, a.s2, a.s3, a.s3, a.s3, a.s4, a.s4, a.s4, a.s5);
      const uchar16 a1 = (uchar16)(a.s5, a.s5, a.s6, a.s6, a.s6, a.s7, a.s7, a.s7, a.s8, a.s8, a.s8, a.s9, a.s9, a.s9, a.sa, a.sa);
      const uchar16 a2 = (uchar16)(a.sa, a.sb, a.sb, a.sb, a.sc, a.sc, a.sc, a.sd, a.sd, a.sd, a.se, a.se, a.se, a.sf, a.sf, a.sf);
      row_store16(blend16(vload16(0, b + j), vload16(0, f + j), a0), d + j);
      row_store16(blend16(vload16(1, b + j), vload16(1, f + j), a1), d + j + 16);
      row_store16(blend16(vload16(2, b + j), vload16(2, f + j), a2), d + j + 32);
    } else {
      row_store16(blend16(vload16(0, b + j), vload16(0, f + j), (uchar16)(a.s0000, a.s1111, a.s2222, a.s3333)), d + j);
      row_store16(blend16(vload16(1, b + j), vload16(1, f + j), (uchar16)(a.s4444, a.s5555, a.s6666, a.s7777)), d + j + 16);
      row_store16(blend16(vload16(2, b + j), vload16(2, f + j), (uchar16)(a.s8888, a.s9999, a.saaaa, a.sbbbb)), d + j + 32);
      row_store16(blend16(vload16(3, b + j), vload16(3, f + j), (uchar16)(a.scccc, a.sdddd, a.seeee, a.sffff)), d + j + 48);
    }
  }
}

// AlphaBlending2's row shape, out of line (opencl/kernels/row_shape.cl): run x of row y.
row_shape_fn void blend2_row(global uchar* dest, int destStride, global const uchar* back, int backStride,
                             global const uchar* fore, int foreStride, int nchannel, int fore_width,
                             int fore_height, int offset_x, int offset_y, float rotate_rad, int width, int x,
                             int y) {
  const int2 run = row_run(x, get_global_size(0), width);
  const int exact = 1 << 23;
  const bool plain = rotate_rad == 0.0f && nchannel == 4 && abs(offset_x) < exact && abs(offset_y) < exact &&
                     width < exact && fore_width < exact && fore_height < exact && y < exact;
  int p = run.x;
  if (plain) {
    const int fh = y + offset_y;
    const bool row_inside = fh >= 0 && fh < fore_height;
    global const uchar* fore_row = fore + mad24(row_inside ? fh : 0, foreStride, 0);
    global const uchar* back_row = back + mad24(y, backStride, 0);
    global uchar* dest_row = dest + mad24(y, destStride, 0);
    for (; p + 4 <= run.y; p += 4) {
      const int fw = p + offset_x;
      const bool all_in = row_inside && fw >= 0 && fw + 4 <= fore_width;
      const bool all_out = !row_inside || fw + 4 <= 0 || fw >= fore_width;
      if (!all_in && !all_out) {
        for (int q = p; q < p + 4; ++q)
          blend2_pixel(dest, destStride, back, backStride, fore, foreStride, nchannel, fore_width, fore_height,
                       offset_x, offset_y, rotate_rad, q, y);
        continue;
      }
      const ushort16 bk = convert_ushort16(vload16(0, back_row + p * 4));
      ushort16 fv = 0, a = 0;
      if (all_in) {
        const uchar16 f = vload16(0, fore_row + fw * 4);
        fv = convert_ushort16(f);
        a = convert_ushort16(f.s33337777bbbbffff);
      }
      const ushort16 v = bk * ((ushort)255 - a) + fv * a + (ushort)1;
      row_store16(convert_uchar16(v >> (ushort)8), dest_row + p * 4);
    }
  }
  for (; p < run.y; ++p)
    blend2_pixel(dest, destStride, back, backStride, fore, foreStride, nchannel, fore_width, fore_height,
                 offset_x, offset_y, rotate_rad, p, y);
}
#endif
