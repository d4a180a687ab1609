// The sharpeners' row shape (opencl/kernels/row_shape.cl): the plain
// sharpener's rows, 16 bytes at a time, and the adaptive sharpener's runs of
// columns in bands of rows, 16 pixels at a time in the float16 stages of
// sharpen_adaptive.cl.
#ifdef TESSIK_ROW_SHAPE

// The row shape of both plain sharpeners: pixels [run.x, run.y) of row h, 16
// bytes at a time where both side neighbours lie inside the row (the rows
// above and below are whole rows, clamped once); with a mask, lanes of pixels
// whose mask value is at least MASK_THR keep the source byte.
row_shape_fn void sharpen_row(global uchar* dst, int dstStride, global const uchar* src,
                        int srcStride, global const uchar* mask, int maskStride,
                        int width, int height, int nchannel, float ratio, int h, int2 run) {
#pragma OPENCL FP_CONTRACT OFF
  const int first = run.x * nchannel, end = run.y * nchannel;
  global const uchar* line = src + mad24(h, srcStride, 0);
  global const uchar* above = src + mad24(max(h - 1, 0), srcStride, 0);
  global const uchar* below = src + mad24(h + 1 >= height ? height - 1 : h + 1, srcStride, 0);
  global uchar* out = dst + mad24(h, dstStride, 0);
  const int lo = nchannel, hi = (width - 1) * nchannel;  // bytes with both side neighbours inside
  const float centre_k = 4.0f * ratio + 1.0f;
  for (int j = first; j < end; j += 16) {
    const int o = min(j, end - 16);
    if (end - first < 16 || o < lo || o + 16 > hi) {
      const int p0 = max(o, first) / nchannel, p1 = min(max(o, first) + 15, end - 1) / nchannel;
      for (int w = p0; w <= p1; ++w) {
        if (mask && mask[mad24(h, maskStride, w)] >= MASK_THR) {
          for (int i = 0; i < nchannel; ++i) out[w * nchannel + i] = line[w * nchannel + i];
        } else {
          sharpen_pixel(dst, dstStride, src, srcStride, width, height, nchannel, ratio, w, h);
        }
      }
      continue;
    }
    const uchar16 c = vload16(0, line + o);
    const int16 sum = convert_int16(vload16(0, above + o)) + convert_int16(vload16(0, below + o)) +
                      convert_int16(vload16(0, line + o - nchannel)) + convert_int16(vload16(0, line + o + nchannel));
    uchar16 v = convert_uchar16_sat(convert_float16(-sum) * ratio + convert_float16(c) * centre_k);
    if (mask) {
      // The lanes' pixels lie within 16 columns of the first: where those
      // are inside the row, one load and a permute give each lane its value.
      const int px0 = o / nchannel;
      const uchar16 m = row_pick16(mask + mad24(h, maskStride, px0), row_lane_pixels(o, nchannel) - px0,
                                   px0 + 16 <= width);
      v = select(v, c, convert_char16(convert_int16(m) >= MASK_THR));
    }
    row_store16(v, out + o);
  }
}

// 16 floats of a private plane at p: one unaligned vector load or store.
// vload16 and vstore16 of private floats are split into pieces by some CPU
// compilers (and loads of neighbouring columns merged into shuffles of the
// pieces); a vector type of float alignment is one instruction.
#if defined(__clang__)
typedef float16 __attribute__((aligned(4))) as_float16u;
#define as_ld16(p) (*(const private as_float16u*)(p))
#define as_st16(v, p) (*(private as_float16u*)(p) = (v))
#else
#define as_ld16(p) vload16(0, (p))
#define as_st16(v, p) vstore16((v), 0, (p))
#endif

// (float)byte / 255.0f of 16 bytes in floats, without the division: the
// product with 1 / 255 (0x1.010102p-8f, its nearest float) corrected once by
// its remainder, which for each of the 256 byte values is the correctly
// rounded quotient (checked for all of them; the product alone is one ulp off
// for 126).
inline float16 as_div255(float16 v) {
#pragma OPENCL FP_CONTRACT OFF
  const float16 q = v * 0x1.010102p-8f;
  return fma(fma(-q, 255.0f, v), 0x1.010102p-8f, q);
}

// 16 RGB pixels from p into channel vectors, each byte / 255. On clang the
// 48 bytes are converted to floats as they lie and split into channels by
// two-vector permutes (two per channel); elsewhere constant swizzles of the
// bytes. Either way each lane holds (float)byte / 255.0f.
inline void as_load16(global const uchar* p, float16* r, float16* g, float16* b) {
#if defined(__clang__)
  const float16 u = convert_float16(*(global const row_uchar16*)p);
  const float16 v = convert_float16(*(global const row_uchar16*)(p + 16));
  const float16 w = convert_float16(*(global const row_uchar16*)(p + 32));
  const float16 r2 = __builtin_shufflevector(u, v, 0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, -1, -1, -1, -1, -1);
  const float16 g2 = __builtin_shufflevector(u, v, 1, 4, 7, 10, 13, 16, 19, 22, 25, 28, 31, -1, -1, -1, -1, -1);
  const float16 b2 = __builtin_shufflevector(u, v, 2, 5, 8, 11, 14, 17, 20, 23, 26, 29, -1, -1, -1, -1, -1, -1);
  *r = as_div255(__builtin_shufflevector(r2, w, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 17, 20, 23, 26, 29));
  *g = as_div255(__builtin_shufflevector(g2, w, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 18, 21, 24, 27, 30));
  *b = as_div255(__builtin_shufflevector(b2, w, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 19, 22, 25, 28, 31));
#else
  const uchar16 u = vload16(0, p), v = vload16(1, p), w = vload16(2, p);
  *r = as_div255(convert_float16((uchar16)(u.s0369, u.scf, v.s258b, v.se, w.s147a, w.sd)));
  *g = as_div255(convert_float16((uchar16)(u.s147a, u.sd, v.s0369, v.scf, w.s258b, w.se)));
  *b = as_div255(convert_float16((uchar16)(u.s258b, u.se, v.s147a, v.sd, w.s0369, w.scf)));
#endif
}

// Colours in 0 ... 1 of 16 pixels to 48 interleaved bytes at p, each
// convert_uchar_sat(c * 255.0f). The colours are never NaN, so c * 255 lies
// in 0 ... 255, where that is the product truncated to an integer: one
// conversion, without the saturation's tests. On clang the floats are
// interleaved first (two permutes per 16 bytes) and converted as they lie,
// which gives each byte the same value.
inline void as_store16(float16 r, float16 g, float16 b, global uchar* p) {
#define as_byte16(c) convert_uchar16(convert_int16((c) * 255.0f))
#if defined(__clang__)
  const float16 rg0 = __builtin_shufflevector(r, g, 0, 16, -1, 1, 17, -1, 2, 18, -1, 3, 19, -1, 4, 20, -1, 5);
  const float16 rg1 = __builtin_shufflevector(r, g, 21, -1, 6, 22, -1, 7, 23, -1, 8, 24, -1, 9, 25, -1, 10, 26);
  const float16 rg2 = __builtin_shufflevector(r, g, -1, 11, 27, -1, 12, 28, -1, 13, 29, -1, 14, 30, -1, 15, 31, -1);
  const float16 o0 = __builtin_shufflevector(rg0, b, 0, 1, 16, 3, 4, 17, 6, 7, 18, 9, 10, 19, 12, 13, 20, 15);
  const float16 o1 = __builtin_shufflevector(rg1, b, 0, 21, 2, 3, 22, 5, 6, 23, 8, 9, 24, 11, 12, 25, 14, 15);
  const float16 o2 = __builtin_shufflevector(rg2, b, 26, 1, 2, 27, 4, 5, 28, 7, 8, 29, 10, 11, 30, 13, 14, 31);
  row_store16(as_byte16(o0), p);
  row_store16(as_byte16(o1), p + 16);
  row_store16(as_byte16(o2), p + 32);
#else
  const uchar16 R = as_byte16(r);
  const uchar16 G = as_byte16(g);
  const uchar16 B = as_byte16(b);
  row_store16((uchar16)(R.s0, G.s0, B.s0, R.s1, G.s1, B.s1, R.s2, G.s2, B.s2, R.s3, G.s3, B.s3, R.s4, G.s4, B.s4, R.s5), p);
  row_store16((uchar16)(G.s5, B.s5, R.s6, G.s6, B.s6, R.s7, G.s7, B.s7, R.s8, G.s8, B.s8, R.s9, G.s9, B.s9, R.sa, G.sa), p + 16);
  row_store16((uchar16)(B.sa, R.sb, G.sb, B.sb, R.sc, G.sc, B.sc, R.sd, G.sd, B.sd, R.se, G.se, B.se, R.sf, G.sf, B.sf), p + 32);
#endif
}

// Row shape of both adaptive kernels: columns [run.x, run.y) (at most AS_RUN)
// of rows [band.x, band.y). The seven rows a pixel's neighbourhood reaches are
// kept as float planes (bytes / 255, columns run.x - 3 to run.y + 2 clamped
// into the image, rows clamped likewise) in a ring of seven, so that each
// source row is converted once per band; the pixels go 16 at a time (the last
// step overlapping), their neighbours read from the planes. With a mask,
// lanes above MASK_THR keep the source colour (through / 255 * 255, as the
// per-pixel code does), steps with every lane masked copy the source bytes
// (the same values) and skip the sharpener, and the planes cover only the
// columns of the band's steps that are not masked throughout.
#define AS_RUN 256
#define AS_PLANE (AS_RUN + 6)
#define AS_STEPS (AS_RUN / 16)

inline int as_slot(int v) { return ((v % 7) + 7) % 7; }

// Virtual row v (clamped into the image), columns first - 3 ... first - 3 + n - 1
// (clamped likewise), into the planes: 16 columns at a time where they lie in
// the image, the last 16 in a step that overlaps the one before (and writes
// its columns again with the same values), one at a time elsewhere.
inline void as_fill(global const uchar* src, int srcStride, int width, int height, int v,
                    int first, int n, float* pr, float* pg, float* pb, float* pl) {
#pragma OPENCL FP_CONTRACT OFF
  global const uchar* line = src + mad24(clamp(v, 0, height - 1), srcStride, 0);
  for (int c = 0; c < n;) {
    const int o = c + 16 <= n ? c : n - 16;
    const int col = first - 3 + o;
    if (o >= 0 && col >= 0 && col + 15 < width) {
      float16 r, g, b;
      as_load16(line + col * 3, &r, &g, &b);
      as_st16(r, pr + o);
      as_st16(g, pg + o);
      as_st16(b, pb + o);
      as_st16(luma_of(r, g, b), pl + o);
      c = o + 16;
    } else {
      const int col = first - 3 + c;
      global const uchar* q = line + clamp(col, 0, width - 1) * 3;
      pr[c] = (float)q[0] / 255.0f;
      pg[c] = (float)q[1] / 255.0f;
      pb[c] = (float)q[2] / 255.0f;
      pl[c] = luma_of(pr[c], pg[c], pb[c]);
      c += 1;
    }
  }
}

// The edge planes of virtual row v (its ring slot k, rows v + 1 and v + 2 in
// slots k1 and k2): ea[c], pixel c with its right and lower neighbours, for
// c in [0, n - 1); ef[c], pixel c with its neighbours one and two steps down
// to the left, for c in [2, n). The same expression as AS_EDGES over the same
// (clamped) colours, so every lane gets the per-pixel code's value.
inline void as_edges(float pr[7][AS_PLANE], float pg[7][AS_PLANE], float pb[7][AS_PLANE], int k, int k1,
                     int k2, int n, bool with_a, bool with_f, float* ea, float* ef) {
#pragma OPENCL FP_CONTRACT OFF
  for (int c = 0; with_a && c < n - 1; c += 16) {
    const int o = min(c, n - 1 - 16);
    const float16 p_r = as_ld16(&pr[k][o]), p_g = as_ld16(&pg[k][o]), p_b = as_ld16(&pb[k][o]);
    as_st16(edge_of(p_r, as_ld16(&pr[k][o + 1]), as_ld16(&pr[k1][o]), p_g, as_ld16(&pg[k][o + 1]),
                    as_ld16(&pg[k1][o]), p_b, as_ld16(&pb[k][o + 1]), as_ld16(&pb[k1][o])),
           ea + o);
  }
  for (int c = 2; with_f && c < n; c += 16) {
    const int o = min(c, n - 16);
    const float16 p_r = as_ld16(&pr[k][o]), p_g = as_ld16(&pg[k][o]), p_b = as_ld16(&pb[k][o]);
    as_st16(edge_of(p_r, as_ld16(&pr[k1][o - 1]), as_ld16(&pr[k2][o - 2]), p_g, as_ld16(&pg[k1][o - 1]),
                    as_ld16(&pg[k2][o - 2]), p_b, as_ld16(&pb[k1][o - 1]), as_ld16(&pb[k2][o - 2])),
           ef + o);
  }
}

// Edge strengths 4 and 6 of the pixels of row y (ring slot k, row y + 1 in
// slot k1), by the column of neighbour 4 and 6, the one left of the centre:
// e4[c], pixel c of row y with pixel c + 3 of row y and c + 2 of row y + 1;
// e6[c], pixel c of row y + 1 with pixel c + 1 of row y; for c in [2, n - 4).
// The same expressions as AS_EDGES over the same colours.
inline void as_edges_row(float pr[7][AS_PLANE], float pg[7][AS_PLANE], float pb[7][AS_PLANE], int k, int k1,
                         int n, float* e4, float* e6) {
#pragma OPENCL FP_CONTRACT OFF
  for (int c = 2; c < n - 4; c += 16) {
    const int o = min(c, n - 4 - 16);
    const float16 p_r = as_ld16(&pr[k][o]), p_g = as_ld16(&pg[k][o]), p_b = as_ld16(&pb[k][o]);
    as_st16(edge_of(p_r, as_ld16(&pr[k][o + 3]), as_ld16(&pr[k1][o + 2]), p_g, as_ld16(&pg[k][o + 3]),
                    as_ld16(&pg[k1][o + 2]), p_b, as_ld16(&pb[k][o + 3]), as_ld16(&pb[k1][o + 2])),
           e4 + o);
    const float16 q_r = as_ld16(&pr[k1][o]), q_g = as_ld16(&pg[k1][o]), q_b = as_ld16(&pb[k1][o]);
    as_st16(edge_of(q_r, as_ld16(&pr[k][o + 1]), q_r, q_g, as_ld16(&pg[k][o + 1]), q_g, q_b,
                    as_ld16(&pb[k][o + 1]), q_b),
            e6 + o);
  }
}

// The 25 neighbours' colours and lumas and the 13 edge strengths of the 16
// pixels from column c of the planes (ring slots of rows y - 3 ... y + 3 in
// slot). Each stage uses some of them; the compiler drops the loads of the
// others.
__attribute__((always_inline)) inline void as_neighbours(
    float pr[7][AS_PLANE], float pg[7][AS_PLANE], float pb[7][AS_PLANE], float pl[7][AS_PLANE],
    float ea[7][AS_PLANE], float ef[7][AS_PLANE], const float* e4, const float* e6, const int* slot, int c,
    float16* cr, float16* cg, float16* cb, float16* luma, float16* e) {
#pragma unroll
  for (int i = 0; i < 25; ++i) {
    const int k = slot[AS_DY[i] + 3];
    const int ci = c + AS_DX[i];
    cr[i] = as_ld16(&pr[k][ci]);
    cg[i] = as_ld16(&pg[k][ci]);
    cb[i] = as_ld16(&pb[k][ci]);
    luma[i] = as_ld16(&pl[k][ci]);
  }
  e[0] = as_ld16(&ea[slot[3]][c]);
  e[1] = as_ld16(&ea[slot[2]][c - 1]);
  e[2] = as_ld16(&ea[slot[2]][c]);
  e[3] = as_ld16(&ef[slot[2]][c + 1]);
  e[4] = as_ld16(e4 + c - 1);
  e[5] = as_ld16(&ef[slot[3]][c + 1]);
  e[6] = as_ld16(e6 + c - 1);
  e[7] = as_ld16(&ea[slot[4]][c]);
  e[8] = as_ld16(&ea[slot[4]][c + 1]);
  e[9] = as_ld16(&ea[slot[1]][c]);
  e[10] = as_ld16(&ea[slot[3]][c - 2]);
  e[11] = as_ld16(&ea[slot[3]][c + 2]);
  e[12] = as_ld16(&ea[slot[5]][c]);
}

// The 48 bytes of 16 RGB pixels from s to d. A kept pixel's colour goes
// through / 255 and * 255 again, which gives back every byte value: the
// bytes are its output.
inline void as_copy16(global const uchar* s, global uchar* d) {
#if defined(__clang__)
  row_store16(*(global const row_uchar16*)s, d);
  row_store16(*(global const row_uchar16*)(s + 16), d + 16);
  row_store16(*(global const row_uchar16*)(s + 32), d + 32);
#else
  row_store16(vload16(0, s), d);
  row_store16(vload16(1, s), d + 16);
  row_store16(vload16(2, s), d + 32);
#endif
}

// The block's steps (16 columns from run.x on, the last one ending at run.y;
// run at least 16 and at most AS_RUN wide) whose pixels all keep their colour
// in every row of the band are copied, row by row; returns the columns from
// the first to the end of the last other step (empty when there is none).
// Outside them every pixel is copied, so the sharpener need not fill its
// planes there.
inline int2 as_copy_kept(global const uchar* src, int srcStride, global uchar* dst, int dstStride,
                         global const uchar* mask, int maskStride, int2 run, int2 band) {
  uint sharpened = 0;  // bit i: step i has a pixel that is not kept
  for (int y = band.x; y < band.y; ++y) {
    global const uchar* m = mask + mad24(y, maskStride, 0);
    for (int x = run.x, i = 0; x < run.y; x += 16, ++i) {
      if (!row_all(convert_int16(vload16(0, m + min(x, run.y - 16))) > MASK_THR)) sharpened |= 1u << i;
    }
  }
  for (int y = band.x; y < band.y; ++y) {
    global const uchar* s = src + mad24(y, srcStride, 0);
    global uchar* d = dst + mad24(y, dstStride, 0);
    for (int x = run.x, i = 0; x < run.y; x += 16, ++i) {
      const int o = min(x, run.y - 16) * 3;
      if (!(sharpened & (1u << i))) as_copy16(s + o, d + o);
    }
  }
  if (sharpened == 0) return (int2)(run.x, run.x);
  const int first = 31 - clz(sharpened & (0u - sharpened)), last = 31 - clz(sharpened);
  return (int2)(min(run.x + 16 * first, run.y - 16), min(run.x + 16 * last, run.y - 16) + 16);
}

row_shape_fn void adaptiveSharpen_rows(global const uchar* src, global uchar* dst, global const uchar* mask,
                                       int maskStride, int2 run, int2 band, int width, int height,
                                       int srcStride, int dstStride, float strength) {
  if (run.y - run.x < 16) {
    for (int y = band.x; y < band.y; ++y)
      for (int p = run.x; p < run.y; ++p) {
        float r, g, b;
        const int c = mad24(y, srcStride, p * 3);
        if (mask && mask[mad24(y, maskStride, p)] > MASK_THR) {
          r = (float)src[c] / 255.0f;
          g = (float)src[c + 1] / 255.0f;
          b = (float)src[c + 2] / 255.0f;
        } else {
          adaptiveSharpen_func(src, p, y, width, height, srcStride, strength, &r, &g, &b);
        }
        global uchar* out = dst + mad24(y, dstStride, p * 3);
        out[0] = convert_uchar_sat(r * 255.0f);
        out[1] = convert_uchar_sat(g * 255.0f);
        out[2] = convert_uchar_sat(b * 255.0f);
      }
    return;
  }
  if (mask) {
    // The steps whose pixels all keep their colour in the whole band are
    // copied; the sharpener takes the columns from the first to the last of
    // the others, the same pixels' values over a shorter run.
    run = as_copy_kept(src, srcStride, dst, dstStride, mask, maskStride, run, band);
    if (run.x == run.y) return;
  }
  float pr[7][AS_PLANE], pg[7][AS_PLANE], pb[7][AS_PLANE], pl[7][AS_PLANE];
  // Edge planes by the ring's slots: rows y - 2 ... y + 2 of ea, y - 1 and y of ef.
  float ea[7][AS_PLANE], ef[7][AS_PLANE];
  const int n = run.y - run.x + 6;
  for (int v = band.x - 3; v <= band.x + 3; ++v) {
    const int k = as_slot(v);
    as_fill(src, srcStride, width, height, v, run.x, n, pr[k], pg[k], pb[k], pl[k]);
  }
  for (int v = band.x - 2; v <= band.x + 2; ++v) {
    const int k = as_slot(v);
    as_edges(pr, pg, pb, k, as_slot(v + 1), as_slot(v + 2), n, true, v <= band.x, ea[k], ef[k]);
  }
  for (int y = band.x; y < band.y; ++y) {
    if (y > band.x) {
      const int k = as_slot(y + 3);  // the slot of row y - 4, no longer needed
      as_fill(src, srcStride, width, height, y + 3, run.x, n, pr[k], pg[k], pb[k], pl[k]);
      const int k2 = as_slot(y + 2);
      as_edges(pr, pg, pb, k2, k, k, n, true, false, ea[k2], ef[k2]);
      const int k0 = as_slot(y);
      as_edges(pr, pg, pb, k0, as_slot(y + 1), k2, n, false, true, ea[k0], ef[k0]);
    }
    global uchar* out = dst + mad24(y, dstStride, 0);
    // The ring slots of rows y - 3 ... y + 3, once per row rather than per
    // neighbour and step.
    int slot[7];
    for (int d = 0; d < 7; ++d) slot[d] = as_slot(y - 3 + d);
    // The row's steps (the last one overlapping), less those whose lanes are
    // all masked, which are copied here.
    int at[AS_STEPS];
    int16 keep[AS_STEPS];
    int steps = 0;
    for (int x = run.x; x < run.y; x += 16) {
      const int o = min(x, run.y - 16);
      if (mask) {
        keep[steps] = convert_int16(vload16(0, mask + mad24(y, maskStride, o))) > MASK_THR;
        if (row_all(keep[steps])) {
          as_copy16(src + mad24(y, srcStride, o * 3), out + o * 3);
          continue;
        }
      }
      at[steps++] = o;
    }
    if (steps == 0) continue;
    float e4[AS_PLANE], e6[AS_PLANE];
    as_edges_row(pr, pg, pb, slot[3], slot[4], n, e4, e6);
    // The stages over all the steps, one loop after the other (see
    // as_state): stages 1 and 2 in one loop, where the divisions and roots
    // of the second overlap the first's chain of dependent operations, then
    // 3, then 4. The second loop goes backwards: the compiler fuses loops of
    // the same trip count and direction back into one.
    as_state16 st[AS_STEPS];
    for (int i = 0; i < steps; ++i) {
      float16 cr[25], cg[25], cb[25], luma[25], e[13];
      as_neighbours(pr, pg, pb, pl, ea, ef, e4, e6, slot, at[i] - run.x + 3, cr, cg, cb, luma, e);
      adaptiveSharpen_stage1_16(cr, cg, cb, luma, e, strength, &st[i]);
      adaptiveSharpen_stage2_16(cr, cg, cb, e, &st[i]);
    }
    for (int i = steps - 1; i >= 0; --i) {
      float16 cr[25], cg[25], cb[25], luma[25], e[13];
      as_neighbours(pr, pg, pb, pl, ea, ef, e4, e6, slot, at[i] - run.x + 3, cr, cg, cb, luma, e);
      adaptiveSharpen_stage3_16(luma, e, &st[i]);
    }
    for (int i = 0; i < steps; ++i) {
      const int o = at[i], c = o - run.x + 3;
      const float16 c_r = as_ld16(&pr[slot[3]][c]), c_g = as_ld16(&pg[slot[3]][c]),
                    c_b = as_ld16(&pb[slot[3]][c]);
      float16 r, g, b;
      adaptiveSharpen_stage4_16(c_r, c_g, c_b, as_ld16(&pl[slot[3]][c]), &st[i], &r, &g, &b);
      if (mask) {
        r = select(r, c_r, keep[i]);
        g = select(g, c_g, keep[i]);
        b = select(b, c_b, keep[i]);
      }
      as_store16(r, g, b, out + o * 3);
    }
  }
}

#undef AS_RUN
#undef AS_PLANE
#undef AS_STEPS
#undef as_ld16
#undef as_st16
#undef as_byte16
#endif
