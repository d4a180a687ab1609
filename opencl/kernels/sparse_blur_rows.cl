// The sparse blurs' row shape (opencl/kernels/row_shape.cl): one work item per
// band of rows (Blur16) or row (Blur8) and run of a row, taking 16 bytes at a
// time. Where no tap of the 16 bytes leaves the row, tap k of all of them is
// one contiguous load (the channels need no telling apart, a tap moves every
// byte by the same amount), summed in 16 float lanes in the per-pixel code's
// order. Near the left and right edges each lane's reflected tap is gathered
// (by byte permutes where the lanes' bytes lie close together, row_gather16);
// rows shorter than 16 bytes take the per-pixel code.
#ifdef TESSIK_ROW_SHAPE
// Inlined wherever called: these functions stand for code written out in
// their callers (a load, a store, a kernel's row code), and compile as such.
#if defined(__clang__)
#define blur_inline __attribute__((always_inline)) inline
#else
#define blur_inline inline
#endif

// 16 bytes from any address in one load (vload16 of bytes is split into
// several loads and shuffles by some CPU compilers).
blur_inline uchar16 blur_load16(global const uchar* p) {
#if defined(__clang__)
  return *(global const row_uchar16*)p;
#else
  return vload16(0, p);
#endif
}

// 16 floats stored at any address in one store (vstore16 of floats is split
// into several by some CPU compilers).
#if defined(__clang__)
typedef float blur_float16 __attribute__((ext_vector_type(16), aligned(4)));
#endif
blur_inline void blur_store_float16(float16 v, local float* p) {
#if defined(__clang__)
  *(local blur_float16*)p = v;
#else
  vstore16(v, 0, p);
#endif
}

// Mask bytes of the 16 one-byte pixels from column `col` of a mask row, each
// at column (int)(to_mask * column) as the per-pixel code takes it. With
// to_mask at most 1 each next column moves the mask column by 0 or 1, so a
// first and last 15 apart mean 16 consecutive bytes: one load.
// blur_mask16_run gives that first mask column, or -1 where the bytes are not
// consecutive; it is the same in every row.
inline int blur_mask16_run(float to_mask, int col) {
#pragma OPENCL FP_CONTRACT OFF
  const int first = (int)(to_mask * (float)col);
  const int last = (int)(to_mask * (float)(col + 15));
  return to_mask <= 1.0f && last - first == 15 ? first : -1;
}
inline uchar16 blur_mask16_at(global const uchar* mask_row, float to_mask, int col, int run) {
#pragma OPENCL FP_CONTRACT OFF
  if (run >= 0) return blur_load16(mask_row + run);
  uchar m[16];
  for (int l = 0; l < 16; ++l) m[l] = mask_row[(int)(to_mask * (float)(col + l))];
  return vload16(0, m);
}
inline uchar16 blur_mask16(global const uchar* mask_row, float to_mask, int col) {
  return blur_mask16_at(mask_row, to_mask, col, blur_mask16_run(to_mask, col));
}

// Lanes whose mask byte is below thr (thr above 0), compared as bytes: no
// widening to 16 ints and narrowing back per tap.
inline char16 blur_below(uchar16 m, int thr) {
  return thr > 255 ? (char16)(-1) : m < (uchar16)((uchar)thr);
}

// Rows of a band of the row shape: items cover the rows in equal bands, in
// order (the launcher picks the count of bands).
inline int blur16_band(int height) {
  const int bands = get_global_size(0);
  return (height + bands - 1) / bands;
}

// Row h, pixels [run.x, run.y), of blur_opt16's row shape.
row_shape_fn void blur16_row(global uchar* dst, global const uchar* src, int width,
                              int height, int step, int stride, global const int* c,
                              global const uchar* mask, float image2mask_w,
                              float image2mask_h, int mask_stride, int mask_thr,
                              global const uchar* region, float img2reg_w,
                              float img2reg_h, int reg_stride, int h, int2 run) {
#pragma OPENCL FP_CONTRACT OFF
  const int first = run.x * step;
  const int end = run.y * step;
  int rows[16], dx[16], mask_rows[16];
  int dmin = 0, dmax = 0;
  for (int k = 0; k < 16; ++k) {
    const int row = bounce(h + c[BLUR16_RY[k]], height);
    rows[k] = mad24(row, stride, 0);
    mask_rows[k] = mad24((int)(image2mask_h * (float)row), mask_stride, 0);
    dx[k] = c[BLUR16_RX[k]];
    dmin = min(dmin, dx[k]);
    dmax = max(dmax, dx[k]);
  }
  const int line = mad24(h, stride, 0);
  const int region_row = mad24((int)(img2reg_h * (float)h), reg_stride, 0);
  // Steps starting from safe_lo and ending by safe_hi keep every tap in the row.
  const int safe_lo = -dmin * step;
  const int safe_hi = (width - dmax) * step;
  // Four steps at once: four independent sums keep the adder busy (each lane
  // still sums in tap order). The last block ends where the taps stay in the
  // row end (overlapping the one before), so that the 16-byte steps below,
  // which skip [lo, blocks), take only the edges.
  const int lo = max(first, safe_lo);
  const int hi = min(end, safe_hi);
  int blocks = lo;
  // One-byte pixels take the masked taps in blocks as well (blur_mask16).
  const bool masked = mask_thr > 0;
  if ((!masked || step == 1) && reg_stride <= 0 && hi - lo >= 64) {
    for (int t = lo; t < hi; t += 64) {
      const int b = min(t, hi - 64);
      float16 s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
      uchar16 c0 = 0, c1 = 0, c2 = 0, c3 = 0;
      if (masked) {
        c0 = vload16(0, src + line + b);
        c1 = vload16(1, src + line + b);
        c2 = vload16(2, src + line + b);
        c3 = vload16(3, src + line + b);
      }
      for (int k = 0; k < 16; ++k) {
        global const uchar* t = src + rows[k] + b + dx[k] * step;
        uchar16 v0 = vload16(0, t), v1 = vload16(1, t), v2 = vload16(2, t), v3 = vload16(3, t);
        if (masked) {
          global const uchar* m = mask + mask_rows[k];
          const int col = b + dx[k];
          v0 = select(v0, c0, blur_below(blur_mask16(m, image2mask_w, col), mask_thr));
          v1 = select(v1, c1, blur_below(blur_mask16(m, image2mask_w, col + 16), mask_thr));
          v2 = select(v2, c2, blur_below(blur_mask16(m, image2mask_w, col + 32), mask_thr));
          v3 = select(v3, c3, blur_below(blur_mask16(m, image2mask_w, col + 48), mask_thr));
        }
        s0 += convert_float16(v0) * BLUR16_W[k];
        s1 += convert_float16(v1) * BLUR16_W[k];
        s2 += convert_float16(v2) * BLUR16_W[k];
        s3 += convert_float16(v3) * BLUR16_W[k];
      }
      row_store16(convert_uchar16_sat(s0), dst + line + b);
      row_store16(convert_uchar16_sat(s1), dst + line + b + 16);
      row_store16(convert_uchar16_sat(s2), dst + line + b + 32);
      row_store16(convert_uchar16_sat(s3), dst + line + b + 48);
    }
    blocks = hi;
  }
  for (int b = first; b < end; b += 16) {
    if (b >= lo && b + 16 <= blocks) {
      b = blocks - 16;
      continue;
    }
    const int o = max(min(b, end - 16), first);
    if (end - first < 16) {
      const int p0 = o / step;
      const int p1 = min(o + 15, end - 1) / step;
      for (int p = p0; p <= p1; ++p)
        blur16_pixel(dst, src, width, height, step, stride, c, mask,
                     image2mask_w, image2mask_h, mask_stride, mask_thr, region,
                     img2reg_w, img2reg_h, reg_stride, h, p);
      continue;
    }
    // Near the left and right edges some taps reflect: each lane's tap column
    // is bounced as the per-pixel code does and its byte gathered.
    const bool edge = o < safe_lo || o + 16 > safe_hi;
    const uchar16 centre = vload16(0, src + line + o);
    int16 pixel = 0, channel = 0;
    if (mask_thr > 0 || reg_stride > 0 || edge) pixel = row_lane_pixels(o, step);
    if (edge) channel = o + (int16)(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15) - pixel * step;
    float16 sum = 0.0f;
    for (int k = 0; k < 16; ++k) {
      int16 col = pixel + dx[k];
      uchar16 v;
      if (edge) {
        col = bounce16(col, width);
        v = row_gather16(src + rows[k], col * step + channel, width * step);
      } else {
        v = vload16(0, src + rows[k] + o + dx[k] * step);
      }
      if (mask_thr > 0) {
        const int16 mw = convert_int16(image2mask_w * convert_float16(col));
        uchar16 mv;
        // Sixteen consecutive mask bytes (one-byte pixels on a mask of about
        // the image's width) are one load; other layouts are gathered.
        if (all(mw == mw.s0 + (int16)(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15))) {
          mv = vload16(0, mask + mask_rows[k] + mw.s0);
        } else {
          uchar m[16];
          for (int l = 0; l < 16; ++l) m[l] = mask[mask_rows[k] + mw[l]];
          mv = vload16(0, m);
        }
        v = select(v, centre, blur_below(mv, mask_thr));
      }
      sum += convert_float16(v) * BLUR16_W[k];
    }
    uchar16 out = convert_uchar16_sat(sum);
    if (reg_stride > 0) {
      const int16 rw = convert_int16(img2reg_w * convert_float16(pixel));
      uchar r[16];
      for (int l = 0; l < 16; ++l) r[l] = region[region_row + rw[l]];
      out = select(out, centre, convert_char16(vload16(0, r) == (uchar16)0));
    }
    row_store16(out, dst + line + o);
  }
}

// Floats line[i ... i + 15] of a cached row of one-byte pixels from column
// lo_px (blur16_cached): each lane's column bounced, its byte gathered.
inline void blur16_edge16(local float* line, global const uchar* s, int lo_px, int i, int width) {
  const int16 cols = bounce16(lo_px + i + (int16)(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), width);
  blur_store_float16(convert_float16(row_gather16(s, cols, width)), line + i);
}

// For the 16 columns from x, each bounced: the first of 16 bytes of the row
// that hold them all, and each lane's place among those; -1 where no 16
// bytes do (a row of at least 16 bytes).
inline int blur16_edge_bytes(int x, int width, uchar16* lanes) {
  int cols[16];
  int lo = width, hi = -1;
  for (int l = 0; l < 16; ++l) {
    cols[l] = bounce(x + l, width);
    lo = min(lo, cols[l]);
    hi = max(hi, cols[l]);
  }
  const int from = min(lo, width - 16);
  if (hi - from >= 16) return -1;
  uchar m[16];
  for (int l = 0; l < 16; ++l) m[l] = (uchar)(cols[l] - from);
  *lanes = vload16(0, m);
  return from;
}

// Row h, pixels [run.x, run.y), of blur_opt8's row shape: four steps at once,
// as in blur16_row.
blur_inline void blur8_row(global uchar* dst, global const uchar* src, int width, int height, int step,
                           int stride, constant int* c, int h, int2 run) {
#pragma OPENCL FP_CONTRACT OFF
  const int first = run.x * step;
  const int end = run.y * step;
  int rows[8], dx[8];
  int dmin = 0, dmax = 0;
  for (int k = 0; k < 8; ++k) {
    rows[k] = mad24(bounce(h + c[BLUR8_RY[k]], height), stride, 0);
    dx[k] = c[BLUR8_RX[k]] * step;
    dmin = min(dmin, c[BLUR8_RX[k]]);
    dmax = max(dmax, c[BLUR8_RX[k]]);
  }
  const int line = mad24(h, stride, 0);
  const int safe_lo = -dmin * step;
  const int safe_hi = (width - dmax) * step;
  const int lo = max(first, safe_lo);
  int blocks = lo;
  for (int b = lo; b + 64 <= min(end, safe_hi); b += 64, blocks = b) {
    float16 s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    for (int k = 0; k < 8; ++k) {
      global const uchar* t = src + rows[k] + b + dx[k];
      s0 += convert_float16(vload16(0, t)) * BLUR8_W[k];
      s1 += convert_float16(vload16(1, t)) * BLUR8_W[k];
      s2 += convert_float16(vload16(2, t)) * BLUR8_W[k];
      s3 += convert_float16(vload16(3, t)) * BLUR8_W[k];
    }
    row_store16(convert_uchar16_sat(s0), dst + line + b);
    row_store16(convert_uchar16_sat(s1), dst + line + b + 16);
    row_store16(convert_uchar16_sat(s2), dst + line + b + 32);
    row_store16(convert_uchar16_sat(s3), dst + line + b + 48);
  }
  for (int b = first; b < end; b += 16) {
    if (b >= lo && b + 16 <= blocks) {
      b = blocks - 16;
      continue;
    }
    const int o = max(min(b, end - 16), first);
    if (end - first < 16 || o < safe_lo || o + 16 > safe_hi) {
      const int p0 = o / step;
      const int p1 = min(o + 15, end - 1) / step;
      for (int p = p0; p <= p1; ++p) blur8_pixel(dst, src, width, height, step, stride, c, h, p);
      continue;
    }
    float16 sum = 0.0f;
    for (int k = 0; k < 8; ++k) sum += convert_float16(vload16(0, src + rows[k] + o + dx[k])) * BLUR8_W[k];
    row_store16(convert_uchar16_sat(sum), dst + line + o);
  }
}
#undef blur_inline
#endif
