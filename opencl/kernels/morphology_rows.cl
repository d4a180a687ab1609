// Morphology's row shape (opencl/kernels/row_shape.cl): one pass along a run
// of a row, both passes of a square window in one launch, the closing in one
// launch, and the erosion and dilation kernels' entries into them.
//
// One pass, over (runs, height) with fewer runs than columns, one work item
// per run of a row: a vertical pass folds whole rows of the window into 16
// output bytes at a time; a horizontal one folds the row shifted by whole
// pixels, where the window stays inside the row, and takes the per-pixel code
// elsewhere.
#ifdef TESSIK_ROW_SHAPE
#define MORPHOLOGY_ROWS(OP)                                                        \
  const int h = get_global_id(1);                                                  \
  const int2 run = row_run(get_global_id(0), get_global_size(0), width);           \
  const int first = run.x * step, end = run.y * step;                              \
  global uchar* out = dst + mad24(h, stride, 0);                                   \
  global const uchar* line = src + mad24(h, stride, 0);                            \
  const int lo = dir > 0 ? range * step : 0;                                       \
  const int hi = dir > 0 ? (width - range) * step : end;                           \
  const int top = dir > 0 ? h : max(h - range, 0);                                 \
  const int bottom = dir > 0 ? h : min(h + range, height - 1);                     \
  for (int j = first; j < end; j += 16) {                                          \
    const int o = min(j, end - 16);                                                \
    if (end - first < 16 || o < lo || o + 16 > hi) {                               \
      const int p1 = min(max(o, first) + 15, end - 1) / step;                      \
      for (int w = max(o, first) / step; w <= p1; ++w) {                           \
        MORPHOLOGY_PIXEL(OP)                                                       \
      }                                                                            \
      continue;                                                                    \
    }                                                                              \
    uchar16 acc = vload16(0, line + o);                                            \
    if (dir > 0) {                                                                 \
      for (int k = 1; k <= range; ++k)                                             \
        acc = OP(OP(acc, vload16(0, line + o - k * step)),                         \
                 vload16(0, line + o + k * step));                                 \
    } else {                                                                       \
      for (int q = top; q <= bottom; ++q)                                          \
        acc = OP(acc, vload16(0, src + mad24(q, stride, o)));                      \
    }                                                                              \
    row_store16(acc, out + o);                                                     \
  }

// The row shape out of line (opencl/kernels/row_shape.cl).
#define MORPHOLOGY_ROW_FN(NAME, OP)                                                \
  row_shape_fn void NAME(global uchar* dst, global const uchar* src, int width,   \
                         int height, int step, int stride, int dir, int range) {  \
    MORPHOLOGY_ROWS(OP)                                                            \
  }
MORPHOLOGY_ROW_FN(erosion_row, min)
MORPHOLOGY_ROW_FN(dilation_row, max)
#undef MORPHOLOGY_ROW_FN

// Both passes of a square window in one launch (Erosion and Dilation in the
// row shape, enqueued over three dimensions: runs, bands of rows, 1). Row by
// row through the band: the vertical extremes of the columns
// the run's windows reach go to a row of local memory, 16 bytes at a time, with the
// operation's neutral value (255 for the minimum, 0 for the maximum) in place
// of the columns beyond the image, and the horizontal pass folds that row. The
// extreme over the clipped square is the same in either order, and a neutral
// value changes no extreme, so every pixel takes exactly the clipped window.
// 32 bytes at a time where the compiler has vectors of 32 bytes (one AVX
// register): half the instructions of two 16-byte steps.
#if defined(__clang__)
typedef uchar row_uchar32 __attribute__((ext_vector_type(32), aligned(1)));
#define row_load32(p) (*(global const row_uchar32*)(p))
#define row_load32l(p) (*(local const row_uchar32*)(p))
#define row_store32(v, p) (*(global row_uchar32*)(p) = (v))
#define row_store32_local(v, p) (*(local row_uchar32*)(p) = (v))
#define row_store16_local(v, p) (*(local row_uchar16*)(p) = (v))
#define min32(a, b) ((a) < (b) ? (a) : (b))
#define max32(a, b) ((a) > (b) ? (a) : (b))
#define MORPHOLOGY_WIDE 1
#else
typedef uchar16 row_uchar32;  // never used: the wide loops are off
#define row_load32(p) vload16(0, (p))
#define row_load32l(p) vload16(0, (p))
#define row_store32(v, p) vstore16((v), 0, (p))
#define row_store32_local(v, p) vstore16((v), 0, (p))
#define row_store16_local(v, p) vstore16((v), 0, (p))
#define min32(a, b) min((a), (b))
#define max32(a, b) max((a), (b))
#define MORPHOLOGY_WIDE 0
#endif
#define MORPHOLOGY_HALO (MORPHOLOGY_RADIUS * 4)
#define MORPHOLOGY_FUSED_BYTES (4096 + 4 + 2 * MORPHOLOGY_HALO)
// Rows [h0, h1), column bytes [first, end) of both passes through a row of
// local memory.
#define MORPHOLOGY_FUSED_FN(NAME, OP, NEUTRAL)                                                   \
  row_shape_fn void NAME(global uchar* restrict dst, global const uchar* restrict src, int width, \
                         int height, int step, int stride, int range, int first, int end, int h0,  \
                         int h1, local uchar* restrict v) {                                      \
    const int halo = range * step;                                                               \
    const int bytes = end - first;                                                               \
    /* v[i] is the column byte first - halo + i of the row; inside the image from i0 to i1. */   \
    const int i0 = max(halo - first, 0);                                                         \
    const int i1 = min(bytes + 2 * halo, width * step - first + halo);                           \
    for (int i = 0; i < i0; ++i) v[i] = NEUTRAL;                                                 \
    for (int i = i1; i < bytes + 2 * halo; ++i) v[i] = NEUTRAL;                                  \
    global const uchar* base = src + first - halo;                                               \
    /* Window offsets -3 ... 3 clamped to the radius: repeats change no extreme, and    */    \
    /* seven independent folds keep the vector unit busy where a loop of dependent     */    \
    /* folds would wait on each one.                                                    */    \
    int d[7];                                                                                    \
    for (int k = 0; k < 7; ++k) d[k] = clamp(k - 3, -range, range);                              \
    for (int h = h0; h < h1; ++h) {                                                              \
      global const uchar* r[7];                                                                  \
      for (int k = 0; k < 7; ++k) r[k] = base + mad24(clamp(h + d[k], 0, height - 1), stride, 0); \
      if (i1 - i0 < 16) {                                                                        \
        for (int i = i0; i < i1; ++i)                                                            \
          v[i] = OP(OP(OP(r[0][i], r[1][i]), OP(r[2][i], r[3][i])), OP(OP(r[4][i], r[5][i]), r[6][i])); \
      } else {                                                                                   \
        int i = i0;                                                                              \
        for (; MORPHOLOGY_WIDE && i + 32 <= i1; i += 32) {                                       \
          const row_uchar32 acc = OP##32(OP##32(OP##32(row_load32(r[0] + i), row_load32(r[1] + i)), \
                                                OP##32(row_load32(r[2] + i), row_load32(r[3] + i))), \
                                         OP##32(OP##32(row_load32(r[4] + i), row_load32(r[5] + i)), \
                                                row_load32(r[6] + i)));                          \
          row_store32_local(acc, v + i);                                                       \
        }                                                                                        \
        for (; i < i1; i += 16) {                                                                \
          const int o = min(i, i1 - 16);                                                         \
          const uchar16 acc = OP(OP(OP(vload16(0, r[0] + o), vload16(0, r[1] + o)),             \
                                    OP(vload16(0, r[2] + o), vload16(0, r[3] + o))),             \
                                 OP(OP(vload16(0, r[4] + o), vload16(0, r[5] + o)), vload16(0, r[6] + o))); \
          row_store16_local(acc, v + o);                                                         \
        }                                                                                        \
      }                                                                                          \
      global uchar* out = dst + mad24(h, stride, first);                                         \
      const int s0 = d[0] * step, s1 = d[1] * step, s2 = d[2] * step, s4 = d[4] * step,          \
                s5 = d[5] * step, s6 = d[6] * step;                                              \
      if (bytes < 16) {                                                                          \
        for (int j = halo; j < bytes + halo; ++j)                                                \
          out[j - halo] = OP(OP(OP(v[j + s0], v[j + s1]), OP(v[j + s2], v[j])),                  \
                             OP(OP(v[j + s4], v[j + s5]), v[j + s6]));                           \
        continue;                                                                                \
      }                                                                                          \
      int j = 0;                                                                                 \
      for (; MORPHOLOGY_WIDE && j + 32 <= bytes; j += 32) {                                      \
        const int o = j + halo;                                                                  \
        const row_uchar32 acc =                                                                  \
            OP##32(OP##32(OP##32(row_load32l(v + o + s0), row_load32l(v + o + s1)),              \
                          OP##32(row_load32l(v + o + s2), row_load32l(v + o))),                  \
                   OP##32(OP##32(row_load32l(v + o + s4), row_load32l(v + o + s5)), row_load32l(v + o + s6))); \
        row_store32(acc, out + j);                                                               \
      }                                                                                          \
      for (; j < bytes; j += 16) {                                                               \
        const int o = min(j, bytes - 16) + halo;                                                 \
        const uchar16 acc = OP(OP(OP(vload16(0, v + o + s0), vload16(0, v + o + s1)),           \
                                  OP(vload16(0, v + o + s2), vload16(0, v + o))),                \
                               OP(OP(vload16(0, v + o + s4), vload16(0, v + o + s5)), vload16(0, v + o + s6))); \
        row_store16(acc, out + o - halo);                                                        \
      }                                                                                          \
    }                                                                                            \
  }
MORPHOLOGY_FUSED_FN(erosion_bytes, min, 255)
MORPHOLOGY_FUSED_FN(dilation_bytes, max, 0)
#undef MORPHOLOGY_FUSED_FN

// The radius-3 window 64 bytes at a time on AVX-512 (where the compiler has
// 64-byte vectors), a column strip of the band at a time: down the strip, each
// source row's horizontal extreme over the seven shifted loads, once per row,
// and each output row the extreme of the last seven of those, all in
// registers: no row of local memory, and a row of the band and its halo read
// once per strip. The rows beyond the image are the edge rows (clamped: a
// repeated row changes no extreme). One-byte rows take their seven shifts from
// three loads 16 bytes apart, which cross fewer cache lines than seven
// unaligned ones (the loads, not the folds, bound this loop). The first and
// last 64 bytes of a row of one-byte pixels shift within their 64 bytes
// (below); other strips whose shifted loads would leave the row go through
// local memory as above, whose neutral values stand for the columns beyond
// the image.
#if defined(__clang__) && defined(__AVX512BW__)
#define MORPHOLOGY_STRIPS 1
typedef uchar row_uchar64 __attribute__((ext_vector_type(64), aligned(1)));
#define row_load64(p) (*(global const row_uchar64*)(p))
#define row_store64(v, p) (*(global row_uchar64*)(p) = (v))
#define min64(a, b) ((a) < (b) ? (a) : (b))
#define max64(a, b) ((a) > (b) ? (a) : (b))
// The 64 bytes v at a row's first (EDGE_UP: each lane the byte one column
// before it, the first lane its own) or last (EDGE_DOWN: one after, the last
// its own) 64: a shift by a column whose columns beyond the row repeat the
// edge's, which is in every such lane's window and so changes no extreme.
#define MORPHOLOGY_EDGE_UP(v) __builtin_shufflevector((v), (v),                                    \
    0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,           \
    23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44,        \
    45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62)
#define MORPHOLOGY_EDGE_DOWN(v) __builtin_shufflevector((v), (v),                                  \
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,         \
    25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46,        \
    47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 63)
// The horizontal extreme F over the seven columns around each of the 64 bytes
// at p: columns s bytes apart.
#define MORPHOLOGY_ACROSS(F, p, s)                                                               \
  F(F(F(row_load64((p) - 3 * (s)), row_load64((p) - 2 * (s))), F(row_load64((p) - (s)), row_load64(p))), \
    F(F(row_load64((p) + (s)), row_load64((p) + 2 * (s))), row_load64((p) + 3 * (s))))
// The same for one-byte pixels whose 64 bytes start the row (left) or end it,
// the shifts past the row's edge made from the 64 bytes by the edge shifts.
#define MORPHOLOGY_EDGE_FN(NAME, F)                                                              \
  inline row_uchar64 NAME(global const uchar* p, bool left) {                                    \
    const row_uchar64 c = row_load64(p);                                                         \
    row_uchar64 e1, e2, e3;                                                                      \
    if (left) {                                                                                  \
      e1 = MORPHOLOGY_EDGE_UP(c);                                                                \
      e2 = MORPHOLOGY_EDGE_UP(e1);                                                               \
      e3 = MORPHOLOGY_EDGE_UP(e2);                                                               \
    } else {                                                                                     \
      e1 = MORPHOLOGY_EDGE_DOWN(c);                                                              \
      e2 = MORPHOLOGY_EDGE_DOWN(e1);                                                             \
      e3 = MORPHOLOGY_EDGE_DOWN(e2);                                                             \
    }                                                                                            \
    const int s = left ? 1 : -1;                                                                 \
    return F(F(F(e3, e2), F(e1, c)), F(F(row_load64(p + s), row_load64(p + 2 * s)), row_load64(p + 3 * s))); \
  }
// MORPHOLOGY_ACROSS of one-byte pixels from three loads 16 bytes apart: each
// shift by k bytes is, per 16-byte lane, the bytes from k of two of them
// (MORPHOLOGY_ALIGNk(a, b): b's lane from byte k, then a's, as vpalignr).
#define MORPHOLOGY_ALIGN13(a, b) __builtin_shufflevector((b), (a),                                 \
    13, 14, 15, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 29, 30, 31, 80, 81, 82,        \
    83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 45, 46, 47, 96, 97, 98, 99, 100, 101, 102, 103,        \
    104, 105, 106, 107, 108, 61, 62, 63, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121,         \
    122, 123, 124)
#define MORPHOLOGY_ALIGN14(a, b) __builtin_shufflevector((b), (a),                                 \
    14, 15, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 30, 31, 80, 81, 82, 83,        \
    84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 46, 47, 96, 97, 98, 99, 100, 101, 102, 103, 104,       \
    105, 106, 107, 108, 109, 62, 63, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122,        \
    123, 124, 125)
#define MORPHOLOGY_ALIGN15(a, b) __builtin_shufflevector((b), (a),                                 \
    15, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 31, 80, 81, 82, 83, 84,        \
    85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 47, 96, 97, 98, 99, 100, 101, 102, 103, 104, 105,      \
    106, 107, 108, 109, 110, 63, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123,       \
    124, 125, 126)
#define MORPHOLOGY_ALIGN1(a, b) __builtin_shufflevector((b), (a),                                  \
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 64, 17, 18, 19, 20, 21, 22, 23, 24,         \
    25, 26, 27, 28, 29, 30, 31, 80, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46,        \
    47, 96, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 112)
#define MORPHOLOGY_ALIGN2(a, b) __builtin_shufflevector((b), (a),                                  \
    2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 64, 65, 18, 19, 20, 21, 22, 23, 24, 25,        \
    26, 27, 28, 29, 30, 31, 80, 81, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,        \
    96, 97, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 112, 113)
#define MORPHOLOGY_ALIGN3(a, b) __builtin_shufflevector((b), (a),                                  \
    3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 64, 65, 66, 19, 20, 21, 22, 23, 24, 25, 26,       \
    27, 28, 29, 30, 31, 80, 81, 82, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 96,        \
    97, 98, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 112, 113, 114)
#define MORPHOLOGY_ACROSS1_FN(NAME, F)                                                           \
  inline row_uchar64 NAME(global const uchar* p) {                                               \
    const row_uchar64 l = row_load64(p - 16), c = row_load64(p), r = row_load64(p + 16);         \
    return F(F(F(MORPHOLOGY_ALIGN13(c, l), MORPHOLOGY_ALIGN14(c, l)), F(MORPHOLOGY_ALIGN15(c, l), c)), \
             F(F(MORPHOLOGY_ALIGN1(r, c), MORPHOLOGY_ALIGN2(r, c)), MORPHOLOGY_ALIGN3(r, c)));   \
  }
MORPHOLOGY_ACROSS1_FN(erosion_across1, min64)
MORPHOLOGY_ACROSS1_FN(dilation_across1, max64)
#undef MORPHOLOGY_ACROSS1_FN
#undef MORPHOLOGY_ALIGN13
#undef MORPHOLOGY_ALIGN14
#undef MORPHOLOGY_ALIGN15
#undef MORPHOLOGY_ALIGN1
#undef MORPHOLOGY_ALIGN2
#undef MORPHOLOGY_ALIGN3
MORPHOLOGY_EDGE_FN(erosion_edge, min64)
MORPHOLOGY_EDGE_FN(dilation_edge, max64)
#undef MORPHOLOGY_EDGE_FN
// Down the strip of 64 bytes at byte o of rows [h0, h1), each source row's
// horizontal extreme ACROSS(row pointer) once.
#define MORPHOLOGY_STRIP_LOOP(F, ACROSS)                                                         \
  {                                                                                              \
    global const uchar* col = src + o;                                                           \
    row_uchar64 w0 = ACROSS(col + mad24(max(h0 - 3, 0), stride, 0));                             \
    row_uchar64 w1 = ACROSS(col + mad24(max(h0 - 2, 0), stride, 0));                             \
    row_uchar64 w2 = ACROSS(col + mad24(max(h0 - 1, 0), stride, 0));                             \
    row_uchar64 w3 = ACROSS(col + mad24(h0, stride, 0));                                         \
    row_uchar64 w4 = ACROSS(col + mad24(min(h0 + 1, height - 1), stride, 0));                    \
    row_uchar64 w5 = ACROSS(col + mad24(min(h0 + 2, height - 1), stride, 0));                    \
    global uchar* out = dst + mad24(h0, stride, o);                                              \
    /* Two output rows at a time: their windows share six rows. */                              \
    int h = h0;                                                                                  \
    for (; h + 1 < h1; h += 2, out += 2 * stride) {                                              \
      global const uchar* next = col + mad24(min(h + 3, height - 1), stride, 0);                 \
      global const uchar* after = col + mad24(min(h + 4, height - 1), stride, 0);                \
      /* The strip after the next one reads these rows' next lines: fetched ahead. */           \
      __builtin_prefetch(next + 128);                                                            \
      __builtin_prefetch(after + 128);                                                           \
      const row_uchar64 w6 = ACROSS(next), w7 = ACROSS(after);                                   \
      const row_uchar64 shared = F(F(F(w1, w2), F(w3, w4)), F(w5, w6));                          \
      row_store64(F(shared, w0), out);                                                           \
      row_store64(F(shared, w7), out + stride);                                                  \
      w0 = w2;                                                                                   \
      w1 = w3;                                                                                   \
      w2 = w4;                                                                                   \
      w3 = w5;                                                                                   \
      w4 = w6;                                                                                   \
      w5 = w7;                                                                                   \
    }                                                                                            \
    if (h < h1) {                                                                                \
      const row_uchar64 w6 = ACROSS(col + mad24(min(h + 3, height - 1), stride, 0));             \
      row_store64(F(F(F(w0, w1), F(w2, w3)), F(F(w4, w5), w6)), out);                            \
    }                                                                                            \
  }
// edge: 0 for a strip whose seven shifted loads stay in the row, 2 for one of
// one-byte pixels whose three loads 16 bytes apart do, 1 (-1) for the first
// (last) 64 bytes of a row of one-byte pixels.
#define MORPHOLOGY_STRIP_FN(NAME, F, EDGE)                                                       \
  row_shape_fn void NAME(global uchar* restrict dst, global const uchar* restrict src, int height, \
                         int step, int stride, int o, int h0, int h1, int edge) {                \
    if (edge == 2) {                                                                             \
      MORPHOLOGY_STRIP_LOOP(F, MORPHOLOGY_ONE_##F)                                               \
    } else if (edge == 0) {                                                                      \
      MORPHOLOGY_STRIP_LOOP(F, MORPHOLOGY_INSIDE_##F)                                            \
    } else if (edge > 0) {                                                                       \
      MORPHOLOGY_STRIP_LOOP(F, EDGE##_LEFT)                                                      \
    } else {                                                                                     \
      MORPHOLOGY_STRIP_LOOP(F, EDGE##_RIGHT)                                                     \
    }                                                                                            \
  }
#define MORPHOLOGY_INSIDE_min64(p) MORPHOLOGY_ACROSS(min64, p, step)
#define MORPHOLOGY_INSIDE_max64(p) MORPHOLOGY_ACROSS(max64, p, step)
#define MORPHOLOGY_ONE_min64(p) erosion_across1(p)
#define MORPHOLOGY_ONE_max64(p) dilation_across1(p)
#define erosion_edge_LEFT(p) erosion_edge(p, true)
#define erosion_edge_RIGHT(p) erosion_edge(p, false)
#define dilation_edge_LEFT(p) dilation_edge(p, true)
#define dilation_edge_RIGHT(p) dilation_edge(p, false)
MORPHOLOGY_STRIP_FN(erosion_strip, min64, erosion_edge)
MORPHOLOGY_STRIP_FN(dilation_strip, max64, dilation_edge)
#undef MORPHOLOGY_STRIP_FN
#undef MORPHOLOGY_STRIP_LOOP
#undef MORPHOLOGY_INSIDE_min64
#undef MORPHOLOGY_INSIDE_max64
#undef MORPHOLOGY_ONE_min64
#undef MORPHOLOGY_ONE_max64
#undef erosion_edge_LEFT
#undef erosion_edge_RIGHT
#undef dilation_edge_LEFT
#undef dilation_edge_RIGHT
#undef MORPHOLOGY_ACROSS
#undef MORPHOLOGY_EDGE_UP
#undef MORPHOLOGY_EDGE_DOWN
#else
#define MORPHOLOGY_STRIPS 0
#endif

// Both passes of a square window in one launch, over (runs, bands, 1): the
// run of the band. The bands split the rows evenly, band i starting at row
// MORPHOLOGY_BAND_ROW(i).
#define MORPHOLOGY_BAND_ROW(i) ((int)(i) * height / (int)get_global_size(1))
#if MORPHOLOGY_STRIPS
#define MORPHOLOGY_SQUARE_FN(NAME, BYTES, STRIP)                                                 \
  void NAME(global uchar* restrict dst, global const uchar* restrict src, int width, int height,   \
            int step, int stride, int range, local uchar* restrict v) {                          \
    const int2 run = row_run(get_global_id(0), get_global_size(0), width);                       \
    const int h0 = MORPHOLOGY_BAND_ROW(get_global_id(1)), h1 = MORPHOLOGY_BAND_ROW(get_global_id(1) + 1); \
    const int first = run.x * step, end = run.y * step, halo = range * step;                     \
    if (range != MORPHOLOGY_RADIUS || end - first < 64) {                                        \
      BYTES(dst, src, width, height, step, stride, range, first, end, h0, h1, v);               \
      return;                                                                                    \
    }                                                                                            \
    /* 64-byte strips, the last one overlapping the one before. */                              \
    const int row_bytes = width * step;                                                          \
    for (int o0 = first; o0 < end; o0 += 64) {                                                   \
      const int o = min(o0, end - 64);                                                           \
      if (step == 1 && o >= 16 && o + 80 <= row_bytes)                                           \
        STRIP(dst, src, height, step, stride, o, h0, h1, 2);                                     \
      else if (o >= halo && o + 64 + halo <= row_bytes)                                          \
        STRIP(dst, src, height, step, stride, o, h0, h1, 0);                                     \
      else if (step == 1 && row_bytes >= 64 + halo && (o == 0 || o + 64 == row_bytes))           \
        STRIP(dst, src, height, step, stride, o, h0, h1, o == 0 ? 1 : -1);                       \
      else                                                                                       \
        BYTES(dst, src, width, height, step, stride, range, o, o + 64, h0, h1, v);               \
    }                                                                                            \
  }
#else
#define MORPHOLOGY_SQUARE_FN(NAME, BYTES, STRIP)                                                 \
  void NAME(global uchar* restrict dst, global const uchar* restrict src, int width, int height,   \
            int step, int stride, int range, local uchar* restrict v) {                          \
    const int2 run = row_run(get_global_id(0), get_global_size(0), width);                       \
    BYTES(dst, src, width, height, step, stride, range, run.x * step, run.y * step,              \
          MORPHOLOGY_BAND_ROW(get_global_id(1)), MORPHOLOGY_BAND_ROW(get_global_id(1) + 1), v);   \
  }
#endif
MORPHOLOGY_SQUARE_FN(erosion_square, erosion_bytes, erosion_strip)
MORPHOLOGY_SQUARE_FN(dilation_square, dilation_bytes, dilation_strip)
#undef MORPHOLOGY_SQUARE_FN

// Folds of seven values (the window's rows or shifted columns, offsets clamped
// to the radius), as a tree of independent folds.
#define FOLD7(OP, a, b, c, d, e, f, g) OP(OP(OP(a, b), OP(c, d)), OP(OP(e, f), g))

// out[i] = FOLD7 over k of r[k][i] for i in [i0, i1), 32 bytes at a time
// where the compiler has them, then 16 (the last step overlapping the one
// before), bytewise when shorter than 16. LOAD32 reads r's address space.
#define CLOSING_ROWS7(OP, LOAD32, out, r, i0, i1)                                               \
  if ((i1) - (i0) < 16) {                                                                       \
    for (int i = (i0); i < (i1); ++i)                                                           \
      out[i] = FOLD7(OP, r[0][i], r[1][i], r[2][i], r[3][i], r[4][i], r[5][i], r[6][i]);        \
  } else {                                                                                      \
    int i = (i0);                                                                               \
    for (; MORPHOLOGY_WIDE && i + 32 <= (i1); i += 32)                                          \
      row_store32_local(FOLD7(OP##32, LOAD32(r[0] + i), LOAD32(r[1] + i), LOAD32(r[2] + i),     \
                              LOAD32(r[3] + i), LOAD32(r[4] + i), LOAD32(r[5] + i),             \
                              LOAD32(r[6] + i)),                                                \
                        out + i);                                                               \
    for (; i < (i1); i += 16) {                                                                 \
      const int o = min(i, (i1) - 16);                                                          \
      row_store16_local(FOLD7(OP, vload16(0, r[0] + o), vload16(0, r[1] + o), vload16(0, r[2] + o), \
                              vload16(0, r[3] + o), vload16(0, r[4] + o), vload16(0, r[5] + o), \
                              vload16(0, r[6] + o)),                                            \
                        out + o);                                                               \
    }                                                                                           \
  }
// out[j] = FOLD7 over k of v[j + at + s[k]] for j in [j0, j1): the horizontal
// window of v's row, in steps as above; STORE32 and STORE16 write out's space.
#define CLOSING_SHIFTS7(OP, STORE32, STORE16, out, v, at, s, j0, j1)                            \
  if ((j1) - (j0) < 16) {                                                                       \
    for (int j = (j0); j < (j1); ++j) {                                                         \
      local const uchar* p = v + j + (at);                                                      \
      out[j] = FOLD7(OP, p[s[0]], p[s[1]], p[s[2]], p[s[3]], p[s[4]], p[s[5]], p[s[6]]);        \
    }                                                                                           \
  } else {                                                                                      \
    int j = (j0);                                                                               \
    for (; MORPHOLOGY_WIDE && j + 32 <= (j1); j += 32) {                                        \
      local const uchar* p = v + j + (at);                                                      \
      STORE32(FOLD7(OP##32, row_load32l(p + s[0]), row_load32l(p + s[1]), row_load32l(p + s[2]), \
                    row_load32l(p + s[3]), row_load32l(p + s[4]), row_load32l(p + s[5]),        \
                    row_load32l(p + s[6])),                                                     \
              out + j);                                                                         \
    }                                                                                           \
    for (; j < (j1); j += 16) {                                                                 \
      const int o = min(j, (j1) - 16);                                                          \
      local const uchar* p = v + o + (at);                                                      \
      STORE16(FOLD7(OP, vload16(0, p + s[0]), vload16(0, p + s[1]), vload16(0, p + s[2]),       \
                    vload16(0, p + s[3]), vload16(0, p + s[4]), vload16(0, p + s[5]),           \
                    vload16(0, p + s[6])),                                                      \
              out + o);                                                                         \
    }                                                                                           \
  }

// A closing (the dilation of the square window, then its erosion) in one
// launch: the erosion kernel enqueued over three dimensions (runs of at most
// CLOSING_RUN bytes, equal bands of rows in order, 1) with a negative dir.
// Each item walks its band's rows; the dilated rows its erosion windows need
// (the band and `range` rows either side, the run and `range` pixels either
// side) are made once each into a ring of seven rows of local memory, from the
// source's vertical maxima as in dilation_square, and each output row is the
// erosion of the ring's rows. Beyond the image the vertical maxima hold 0 and
// the vertical minima 255, the neutral values of each step, so every pixel takes
// exactly the two clipped windows the two passes take.
// closing_rows makes the rows [h0, h1) of the run; sparse_blur_smooth.cl's mask
// smoothing calls it too, on rows the length of one run.
#define CLOSING_RUN 512
#define CLOSING_ROW (CLOSING_RUN + 4 + 4 * MORPHOLOGY_HALO)
row_shape_fn void closing_rows(global uchar* restrict dst, global const uchar* restrict src, int width,
                               int height, int step, int stride, int range, int2 run, int h0, int h1,
                               local uchar* restrict scratch) {
  const int halo = range * step;
  const int first = run.x * step, end = run.y * step, bytes = end - first;
  const int row_bytes = width * step;
  // u[i]: the vertical maximum at column byte first - 2 halo + i, inside the
  // image for i in [u0, u1).
  const int u0 = max(2 * halo - first, 0);
  const int u1 = min(bytes + 4 * halo, row_bytes - first + 2 * halo);
  // Row q % 7 of the ring: dilated row q at column byte first - halo + j,
  // inside the image for j in [d0, d1); v: the vertical minimum of the ring's
  // rows there, 255 elsewhere.
  const int d0 = max(halo - first, 0);
  const int d1 = min(bytes + 2 * halo, row_bytes - first + halo);
  local uchar* u = scratch;
  local uchar* v = scratch + CLOSING_ROW;
  local uchar* ring = scratch + 2 * CLOSING_ROW;  // seven rows
  for (int i = 0; i < u0; ++i) u[i] = 0;
  for (int i = u1; i < bytes + 4 * halo; ++i) u[i] = 0;
  for (int j = 0; j < d0; ++j) v[j] = 255;
  for (int j = d1; j < bytes + 2 * halo; ++j) v[j] = 255;
  int d[7], s[7];
  for (int k = 0; k < 7; ++k) {
    d[k] = clamp(k - 3, -range, range);
    s[k] = d[k] * step;
  }
  global const uchar* base = src + first - 2 * halo;
  int next = max(h0 - range, 0);  // the next dilated row to make
  for (int h = h0; h < h1; ++h) {
    for (; next <= min(h + range, height - 1); ++next) {
      global const uchar* r[7];
      for (int k = 0; k < 7; ++k) r[k] = base + mad24(clamp(next + d[k], 0, height - 1), stride, 0);
      CLOSING_ROWS7(max, row_load32, u, r, u0, u1)
      local uchar* out = ring + (next % 7) * CLOSING_ROW;
      CLOSING_SHIFTS7(max, row_store32_local, row_store16_local, out, u, halo, s, d0, d1)
    }
    local const uchar* r[7];
    for (int k = 0; k < 7; ++k) r[k] = ring + (clamp(h + d[k], 0, height - 1) % 7) * CLOSING_ROW;
    CLOSING_ROWS7(min, row_load32l, v, r, d0, d1)
    global uchar* out = dst + mad24(h, stride, first);
    CLOSING_SHIFTS7(min, row_store32, row_store16, out, v, halo, s, 0, bytes)
  }
}
row_shape_fn void closing_square(global uchar* restrict dst, global const uchar* restrict src, int width,
                                 int height, int step, int stride, int range, local uchar* restrict scratch) {
  const int2 run = row_run(get_global_id(0), get_global_size(0), width);
  const int band = (height + get_global_size(1) - 1) / get_global_size(1);
  const int h0 = get_global_id(1) * band;
  closing_rows(dst, src, width, height, step, stride, range, run, h0, min(h0 + band, height), scratch);
}
#undef CLOSING_ROWS7
#undef CLOSING_SHIFTS7
#undef FOLD7
// The one-launch forms' rows live in local memory, one copy per work-group
// (one item in the row shape). Private arrays would be copied for every work
// item of a per-pixel work-group by a CPU compiler that runs the group's
// items in one function: several megabytes of stack for large groups.
// The scratch's size is fixed here, as the macros it is made of end with this
// file.
enum {
  morphology_scratch_bytes =
      9 * CLOSING_ROW > MORPHOLOGY_FUSED_BYTES ? 9 * CLOSING_ROW : MORPHOLOGY_FUSED_BYTES
};
#define MORPHOLOGY_SCRATCH local uchar scratch[morphology_scratch_bytes];

// The kernels' row shape (ROW_SHAPE_ENTRY): over three dimensions both passes
// of a square window in one launch, or, for erosion with a negative dir, the
// closing; over two, one pass along the run.
inline void erosion_row_shape(global uchar* dst, global const uchar* src, int width, int height,
                              int step, int stride, int dir, local uchar* scratch) {
  if (get_work_dim() == 3 && dir < 0) {
    closing_square(dst, src, width, height, step, stride, min(-dir, MORPHOLOGY_RADIUS), scratch);
    return;
  }
  const int range = min((int)abs(dir), MORPHOLOGY_RADIUS);
  if (get_work_dim() == 3) {
    erosion_square(dst, src, width, height, step, stride, range, scratch);
    return;
  }
  erosion_row(dst, src, width, height, step, stride, dir, range);
}
inline void dilation_row_shape(global uchar* dst, global const uchar* src, int width, int height,
                               int step, int stride, int dir, local uchar* scratch) {
  const int range = min((int)abs(dir), MORPHOLOGY_RADIUS);
  if (get_work_dim() == 3) {
    dilation_square(dst, src, width, height, step, stride, range, scratch);
    return;
  }
  dilation_row(dst, src, width, height, step, stride, dir, range);
}
#undef MORPHOLOGY_ROWS
#undef MORPHOLOGY_BAND_ROW
#undef MORPHOLOGY_HALO
#undef MORPHOLOGY_FUSED_BYTES
#undef MORPHOLOGY_WIDE
#undef MORPHOLOGY_STRIPS
#undef CLOSING_RUN
#undef CLOSING_ROW
#undef row_load32
#undef row_load32l
#undef row_store32
#undef row_store32_local
#undef row_store16_local
#undef min32
#undef max32
#undef row_load64
#undef row_store64
#undef min64
#undef max64
#else
#define MORPHOLOGY_SCRATCH
#endif
