// The Kawase blur's row shape (opencl/kernels/row_shape.cl), for both passes.
#ifdef TESSIK_ROW_SHAPE
// Pixels [p0, p1] of row h by the per-pixel code of the pass.
inline void kawase_row_pixels(global uchar* dst, int dstStride, global const uchar* src, int srcStride,
                              global const uchar* mask, int maskStride, int width, int height,
                              int nchannel, int mod, float ratio, int h, int p0, int p1) {
  for (int w = p0; w <= p1; ++w) {
    if (mask)
      kawase_mask_pixel(dst, dstStride, src, srcStride, mask, width, height, nchannel, mod, ratio,
                        maskStride, w, h);
    else
      kawase_pixel(dst, dstStride, src, srcStride, width, height, nchannel, mod, ratio, w, h);
  }
}

// The floor average of the four corners of 16 bytes from byte o, `shift`
// bytes to either side in the rows above and below.
inline int16 kawase_corners16(global const uchar* top, global const uchar* bottom, int o, int shift) {
  return (convert_int16(vload16(0, top + o - shift)) + convert_int16(vload16(0, top + o + shift)) +
          convert_int16(vload16(0, bottom + o - shift)) + convert_int16(vload16(0, bottom + o + shift))) >>
         2;
}

// The row shape of both passes: pixels [run.x, run.y) of row h, 16 bytes at
// a time where the corners' columns are unclamped (the corner rows are whole
// rows, clamped once); the few pixels at the row's ends whose corners clamp
// (and runs shorter than 16 bytes) by the per-pixel code. The masked pass
// takes each lane's mask values by its pixel, exactly as the per-pixel code
// does.
row_shape_fn void kawase_row(global uchar* dst, int dstStride, global const uchar* src, int srcStride,
                       global const uchar* mask, int maskStride, int width, int height,
                       int nchannel, int mod, float ratio, int h, int2 run) {
#pragma OPENCL FP_CONTRACT OFF
  const int first = run.x * nchannel, end = run.y * nchannel;
  const int t = clamp(h - mod, 0, height), b = clamp(h + mod, 0, height);
  global const uchar* top = src + mad24(t, srcStride, 0);
  global const uchar* bottom = src + mad24(b, srcStride, 0);
  global const uchar* line = src + mad24(h, srcStride, 0);
  global uchar* out = dst + mad24(h, dstStride, 0);
  const int shift = mod * nchannel;
  // Bytes whose corner columns need no clamp: w - mod >= 0 and w + mod <= width.
  const int lo = mod >= 0 ? shift : -shift;
  const int hi = (width + 1) * nchannel - lo;
  // The run's bytes that the 16-byte steps take: [from, to).
  const int from = max(first, lo), to = min(end, hi);
  if (to - from < 16) {
    kawase_row_pixels(dst, dstStride, src, srcStride, mask, maskStride, width, height, nchannel, mod,
                      ratio, h, run.x, run.y - 1);
    return;
  }
  if (from > first)
    kawase_row_pixels(dst, dstStride, src, srcStride, mask, maskStride, width, height, nchannel, mod,
                      ratio, h, run.x, (from - 1) / nchannel);
  if (to < end)
    kawase_row_pixels(dst, dstStride, src, srcStride, mask, maskStride, width, height, nchannel, mod,
                      ratio, h, to / nchannel, run.y - 1);
  // The first step starts at `from`, the others on the run's 16-byte grid, the
  // last one ending at `to`.
  const int start = first + (from - first) / 16 * 16;
  if (!mask && ratio >= 0.0f && ratio <= 1.0f) {
    // A mix of two bytes by a ratio in [0, 1] lies in [0, 256): each product is
    // at most its byte and their sum a few ulps above the larger byte at most.
    // There the saturating conversion is the truncation, without its range
    // and NaN tests.
    for (int j = start; j < to; j += 16) {
      const int o = clamp(j, from, to - 16);
      const float16 centre = convert_float16(vload16(0, line + o));
      const int16 v = kawase_corners16(top, bottom, o, shift);
      row_store16(convert_uchar16(convert_int16(convert_float16(v) * ratio + centre * (1.0f - ratio))), out + o);
    }
    return;
  }
  for (int j = start; j < to; j += 16) {
    const int o = clamp(j, from, to - 16);
    const uchar16 c = vload16(0, line + o);
    const float16 centre = convert_float16(c);
    if (!mask) {
      const int16 v = kawase_corners16(top, bottom, o, shift);
      row_store16(convert_uchar16_sat(convert_float16(v) * ratio + centre * (1.0f - ratio)), out + o);
      continue;
    }
    // Each lane's mask values at its pixel and at its corners' pixels: the
    // lanes' pixels lie within 16 columns of the first, so where those
    // columns are inside the row, each of the five is one load and a permute.
    const int px0 = o / nchannel;
    const int16 lane = row_lane_pixels(o, nchannel) - px0;
    const bool whole = px0 + abs(mod) + 16 <= width + 1;
    global const uchar* mask_line = mask + mad24(h, maskStride, px0);
    global const uchar* mask_top = mask + mad24(t, maskStride, px0);
    global const uchar* mask_bottom = mask + mad24(b, maskStride, px0);
    const uchar16 m8 = row_pick16(mask_line, lane, whole);
    if (row_all(m8 == (uchar16)0)) {  // outside the mask every byte is the source's
      row_store16(c, out + o);
      continue;
    }
    const int16 mv = convert_int16(m8);
    const int16 k0 = convert_int16(row_pick16(mask_top - mod, lane, whole)) > MASK_THR;
    const int16 k1 = convert_int16(row_pick16(mask_top + mod, lane, whole)) > MASK_THR;
    const int16 k2 = convert_int16(row_pick16(mask_bottom - mod, lane, whole)) > MASK_THR;
    const int16 k3 = convert_int16(row_pick16(mask_bottom + mod, lane, whole)) > MASK_THR;
    const int16 n = -(k0 + k1 + k2 + k3);
    const int16 sum = (convert_int16(vload16(0, top + o - shift)) & k0) + (convert_int16(vload16(0, top + o + shift)) & k1) +
                      (convert_int16(vload16(0, bottom + o - shift)) & k2) +
                      (convert_int16(vload16(0, bottom + o + shift)) & k3);
    // sum / max(n, 1) without a vector division (x86 has none: it would be 16
    // scalar ones): sum is at most 1020, for which (sum * 43691) >> 17 is
    // exactly sum / 3.
    const int16 avg = select(select(select(sum, sum >> 1, n == 2), (sum * 43691) >> 17, n == 3), sum >> 2, n == 4);
    const float16 mix_ratio = select((float16)ratio, (float16)0.0f, n == 0);
    const float16 fade = convert_float16(mv) / 255.0f;
    const ushort16 v = convert_ushort16_sat(convert_float16(avg) * mix_ratio + centre * (1.0f - mix_ratio));
    const uchar16 faded = convert_uchar16_sat(convert_float16(v) * fade + centre * (1.0f - fade));
    row_store16(select(faded, c, convert_char16(mv == 0)), out + o);
  }
}
#endif
