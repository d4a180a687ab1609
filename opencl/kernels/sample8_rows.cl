// Row-shape code (opencl/kernels/row_shape.cl) shared by the two
// kernels that average eight sub-pixel samples per output pixel, roi8 (the
// crop-and-zoom) and scaleDown8: both take, for output pixel (x, y), the
// source bytes at column min((int)(x_anchor + x_ratio * (x + dx)), x_last) and
// row min((int)(y_anchor + y_ratio * (y + dy)), y_last) for the eight (dy, dx)
// of SAMPLE8_DY / SAMPLE8_DX, and write the truncated mean. Output rows per
// work item: kSample8Band in opencl/sample8_rows.h, SAMPLE8_BAND here.
#ifdef TESSIK_ROW_SHAPE
// (dy, dx): every odd sixteenth once in each column.
constant float SAMPLE8_DY[8] = {0.5625f, 0.4375f, 0.8125f, 0.3125f, 0.1875f, 0.0625f, 0.6875f, 0.9375f};
constant float SAMPLE8_DX[8] = {0.3125f, 0.6875f, 0.5625f, 0.1875f, 0.8125f, 0.4375f, 0.9375f, 0.0625f};
// Rows a work item of the row shape takes: the launchers enqueue one item per
// run of a band of this many output rows.
#define SAMPLE8_BAND 32

#if defined(__clang__) && defined(__AVX2__)
// Enlargements and scales up to about one, where each output pixel's eight
// samples fall within two source columns c, c + 1 and two rows r, r + 1: the
// sum is then n00 p(r, c) + n01 p(r, c + 1) + n10 p(r + 1, c) + n11 p(r + 1, c + 1)
// with counts that the sample pattern fixes. A pixel's samples in row r + 1
// are the a of largest dy (the row rises with dy), those in column c + 1 the
// b of largest dx, so n11 = SAMPLE8_BOTH[a][b], n10 = a - n11, n01 = b - n11,
// n00 = 8 - a - b + n11. Each row's two terms are one byte permute and one
// multiply-add of byte pairs (pmaddubsw) for all 16 lanes.
#define SAMPLE8_PAIRS 1
typedef char sample8_v32qi __attribute__((__vector_size__(32)));
typedef short sample8_v16hi __attribute__((__vector_size__(32)));
// How many of the a samples of largest dy are among the b of largest dx.
constant uchar SAMPLE8_BOTH[9][16] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 1, 1, 1, 1, 2},
    {0, 1, 1, 1, 2, 2, 2, 2, 3}, {0, 1, 1, 1, 2, 2, 3, 3, 4}, {0, 1, 1, 2, 3, 3, 4, 4, 5},
    {0, 1, 1, 2, 3, 3, 4, 5, 6}, {0, 1, 2, 3, 4, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7, 8}};
// Bytes (l0, h0, l1, h1, ..., l15, h15): lanes 0 to 7 in the low 16 bytes,
// 8 to 15 in the high ones, as pmaddubsw pairs them.
inline sample8_v32qi sample8_pairs(uchar16 l, uchar16 h) {
  return (sample8_v32qi)__builtin_shufflevector(as_char16(l), as_char16(h), 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5,
                                                 21, 6, 22, 7, 23, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29,
                                                 14, 30, 15, 31);
}
// Sum of each lane's two bytes, picked by `pick` from the 16 bytes at p + lo
// (lanes 0 to 7) and at p + hi (lanes 8 to 15), weighted.
inline sample8_v16hi sample8_pair_sum(global const uchar* p, int lo, int hi, sample8_v32qi pick,
                                      sample8_v32qi weights) {
  const long2 l = as_long2(vload16(0, p + lo)), h = as_long2(vload16(0, p + hi));
  const sample8_v32qi both = (sample8_v32qi)__builtin_shufflevector(l, h, 0, 1, 2, 3);
  return __builtin_ia32_pmaddubsw256(__builtin_ia32_pshufb256(both, pick), weights);
}
// The pairs' columns of the 16-byte step at byte b of a row: each lane's first
// column (of smallest dx), its byte positions there and in the column after
// (the first again where none of its samples lies there: it is weighted 0),
// lanes 0 to 7 and 8 to 15 each within 16 bytes from their first lane's
// column (byte `lo`, `hi`), and how many samples lie in the second column.
// False where the step's samples do not allow the pairs.
inline bool sample8_pair_columns(int b, int step, float x_anchor, float x_ratio, int x_last, int row_bytes,
                                 int* lo, int* hi, sample8_v32qi* pick, uchar16* in_right) {
#pragma OPENCL FP_CONTRACT OFF
  const int16 lanes = (int16)(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const int16 px = row_lane_pixels(b, step);
  const int16 channel = b + lanes - px * step;
  const float16 fx = convert_float16(px);
  const int16 col_first = min(convert_int16(x_anchor + x_ratio * (fx + SAMPLE8_DX[7])), x_last);
  const int16 col_last = min(convert_int16(x_anchor + x_ratio * (fx + SAMPLE8_DX[6])), x_last);
  int16 col_sum = col_first + col_last;
#pragma unroll
  for (int k = 0; k < 6; ++k) col_sum += min(convert_int16(x_anchor + x_ratio * (fx + SAMPLE8_DX[k])), x_last);
  const int16 right = col_sum - 8 * col_first;
  // At the row's end the 16 bytes end with the row.
  *lo = min(col_first.s0 * step, row_bytes - 16);
  *hi = min(col_first.s8 * step, row_bytes - 16);
  const int16 at_first = col_first * step + channel - select((int16)*lo, (int16)*hi, lanes >= 8);
  const int16 at_second = select(at_first + step, at_first, right == 0);
  const int8 m8 = max(at_second.lo, at_second.hi);
  const int4 m4 = max(m8.lo, m8.hi);
  *in_right = convert_uchar16(right);
  *pick = sample8_pairs(convert_uchar16(at_first), convert_uchar16(at_second));
  return all(col_last - col_first <= 1) && max(max(m4.x, m4.y), max(m4.z, m4.w)) < 16 && row_bytes >= 16;
}

// The sum of one output row's 16 lanes from its two source rows r0 and r1
// (a samples in r1; both = SAMPLE8_BOTH[a]).
inline ushort16 sample8_pair_row(global const uchar* r0, global const uchar* r1, uchar a, uchar16 both, int lo,
                                 int hi, sample8_v32qi pick, uchar16 in_right) {
  const uchar16 n11 = row_permute16(both, in_right);
  const uchar16 n10 = (uchar16)a - n11;
  const uchar16 n01 = in_right - n11;
  const uchar16 n00 = (uchar16)(uchar)(8 - a) - in_right + n11;
  return __builtin_convertvector(sample8_pair_sum(r0, lo, hi, pick, sample8_pairs(n00, n01)) +
                                     sample8_pair_sum(r1, lo, hi, pick, sample8_pairs(n10, n11)),
                                 ushort16);
}
// Steps of one work item's run the pairs keep columns for (runs are about
// 4096 bytes, opencl/effect_launch.h).
#define SAMPLE8_STEPS 264
#else
#define SAMPLE8_PAIRS 0
#endif

// The sums of the 16 lanes of the step at byte b of an output row whose eight
// sample rows are `rows`, byte by byte.
inline ushort16 sample8_gather16(global const uchar* const* rows, int b, int step, float x_anchor, float x_ratio,
                                 int x_last) {
#pragma OPENCL FP_CONTRACT OFF
  const int16 lanes = (int16)(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const int16 px = row_lane_pixels(b, step);
  const int16 channel = b + lanes - px * step;
  const float16 fx = convert_float16(px);
  ushort16 sum = 0;
#pragma unroll
  for (int k = 0; k < 8; ++k) {
    const int16 col = min(convert_int16(x_anchor + x_ratio * (fx + SAMPLE8_DX[k])), x_last);
    sum += convert_ushort16(row_pick16(rows[k], col * step + channel, false));
  }
  return sum;
}

// The 16-byte step at byte b of the band's rows (rows, repeat, two_rows, lower
// and both as sample8_rows works them out), its columns worked out once for
// all the rows.
#if defined(__clang__)
__attribute__((always_inline))
#endif
inline void sample8_step16(global const uchar* (*rows)[8], const bool* repeat, const bool* two_rows,
                           const uchar* lower, const uchar16* both, bool band_two_rows, int n, int band_x,
                           int b, int step, float x_anchor, float x_ratio, int x_last, int row_bytes,
                           global uchar* dst, int dstStride) {
#pragma OPENCL FP_CONTRACT OFF
  const int16 lanes = (int16)(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
#if SAMPLE8_PAIRS
  int base_lo, base_hi;
  sample8_v32qi pick2;
  uchar16 in_right;
  const bool pairs =
      sample8_pair_columns(b, step, x_anchor, x_ratio, x_last, row_bytes, &base_lo, &base_hi, &pick2, &in_right);
#else
  const bool pairs = false;
#endif
  // Each sample's columns, for the rows the pairs do not take.
  int base[8];
  int16 at[8];
  uchar16 pick[8];
  bool whole = true;
  if (!pairs || !band_two_rows) {
    const int16 px = row_lane_pixels(b, step);
    const int16 channel = b + lanes - px * step;
    const float16 fx = convert_float16(px);
#pragma unroll
    for (int k = 0; k < 8; ++k) {
      const int16 col = min(convert_int16(x_anchor + x_ratio * (fx + SAMPLE8_DX[k])), x_last);
      base[k] = max(min(col.s0 * step, row_bytes - 16), 0);
      at[k] = col * step + channel - base[k];
      pick[k] = convert_uchar16(at[k]);
      // Columns rise with the lane's pixel, so the furthest byte is that of
      // a lane of the last two pixels, all within lanes 8 to 15 (step <= 4).
      const int4 m = max(at[k].s89ab, at[k].scdef);
      whole = whole && max(max(m.x, m.y), max(m.z, m.w)) < 16 && row_bytes >= 16;
    }
  }
  ushort16 sum = 0;
  for (int j = 0; j < n; ++j) {
    if (!repeat[j]) {
      global const uchar* const* r = rows[j];
#if SAMPLE8_PAIRS
      if (pairs && two_rows[j]) {
        sum = sample8_pair_row(r[5], r[7], lower[j], both[j], base_lo, base_hi, pick2, in_right);
      } else
#endif
      if (whole) {
        sum = convert_ushort16(row_permute16(vload16(0, r[0] + base[0]), pick[0])) +
              convert_ushort16(row_permute16(vload16(0, r[1] + base[1]), pick[1])) +
              convert_ushort16(row_permute16(vload16(0, r[2] + base[2]), pick[2])) +
              convert_ushort16(row_permute16(vload16(0, r[3] + base[3]), pick[3])) +
              convert_ushort16(row_permute16(vload16(0, r[4] + base[4]), pick[4])) +
              convert_ushort16(row_permute16(vload16(0, r[5] + base[5]), pick[5])) +
              convert_ushort16(row_permute16(vload16(0, r[6] + base[6]), pick[6])) +
              convert_ushort16(row_permute16(vload16(0, r[7] + base[7]), pick[7]));
      } else {
        sum = 0;
#pragma unroll
        for (int k = 0; k < 8; ++k) sum += convert_ushort16(row_pick16(r[k] + base[k], at[k], false));
      }
    }
    row_store16(convert_uchar16(sum >> (ushort)3), dst + mad24(band_x + j, dstStride, b));
  }
}

#if SAMPLE8_PAIRS && defined(__AVX512BW__)
// One-byte pixels on AVX-512BW: 64 output bytes at a time. Where each of a
// step's pixels has its samples in two adjacent columns c, c + 1, the pair of
// source bytes (c, c + 1) is the 16-bit word at byte c of the row: a 64-byte
// load of the row from the step's `base` holds the words at even bytes, a
// load from base + 1 those at odd ones, and one word permute of the two
// (vpermt2w) picks 32 lanes' pairs, which pmaddubsw weighs and sums as the
// 16-byte pairs do. A pixel whose samples all lie in column c takes the pair
// (c - 1, c) with its weights on the second byte, so that no pair reaches
// past the last column. The 64 bytes are two halves of 32 words ordered so
// that packing the halves' sums to bytes (vpackuswb, per 128-bit lane: eight
// words of the first half, eight of the second) gives the pixels in order:
// the first half holds pixels 16 L + q, the second 16 L + 8 + q (L the lane
// of 16 bytes, q below 8).
#define SAMPLE8_WIDE 1
typedef char sample8_v64qi __attribute__((__vector_size__(64)));
typedef short sample8_v32hi __attribute__((__vector_size__(64)));
typedef ushort sample8_v32hu __attribute__((__vector_size__(64)));
typedef char sample8_v64qi_u __attribute__((__vector_size__(64), aligned(1)));
#define sample8_load64(p) (*(global const sample8_v64qi_u*)(p))
#define sample8_store64(v, p) (*(global sample8_v64qi_u*)(p) = (v))

// Lanes 0 to 7 (`upper` 0) or 8 to 15 (1) of a, b, c and d, in that order.
inline sample8_v32hi sample8_half(short16 a, short16 b, short16 c, short16 d, int upper) {
  short16 ab, cd;
  if (upper == 0) {
    ab = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
    cd = __builtin_shufflevector(c, d, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
  } else {
    ab = __builtin_shufflevector(a, b, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31);
    cd = __builtin_shufflevector(c, d, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31);
  }
  return (sample8_v32hi)__builtin_shufflevector(ab, cd, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
}

// A 64-byte step's columns, from pixel x of the output: per half, the word
// permute's indices (idx), each word's count of samples in column c + 1 in
// both bytes (count) and the byte that count weighs (right: 0xff there);
// the rows' loads start at byte *base. False where a pixel's samples span
// more than two columns or the pairs do not fit one 64-byte window.
typedef struct {
  sample8_v32hi idx[2];
  sample8_v64qi count[2], right[2];
  int base;
} sample8_wide_taps;

inline bool sample8_wide_columns(int x, float x_anchor, float x_ratio, int x_last, sample8_wide_taps* t) {
#pragma OPENCL FP_CONTRACT OFF
  const int16 lanes = (int16)(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const int row_bytes = x_last + 1;
  int16 first[4], in_right[4];
  bool ok = row_bytes >= 65;
#pragma unroll
  for (int m = 0; m < 4; ++m) {
    const float16 fx = convert_float16(x + 16 * m + lanes);
    const int16 col_first = min(convert_int16(x_anchor + x_ratio * (fx + SAMPLE8_DX[7])), x_last);
    const int16 col_last = min(convert_int16(x_anchor + x_ratio * (fx + SAMPLE8_DX[6])), x_last);
    int16 col_sum = col_first + col_last;
#pragma unroll
    for (int k = 0; k < 6; ++k) col_sum += min(convert_int16(x_anchor + x_ratio * (fx + SAMPLE8_DX[k])), x_last);
    first[m] = col_first;
    in_right[m] = col_sum - 8 * col_first;
    ok = ok && all(col_last - col_first <= 1);
  }
  // Loads of 64 bytes from base and base + 1 stay inside the row.
  const int base = max(min(first[0].s0, row_bytes - 65), 0);
  short16 idx[4], count[4], right[4];
  int16 lo = (int16)63, hi = (int16)0;
#pragma unroll
  for (int m = 0; m < 4; ++m) {
    const int16 rel = first[m] - base;
    // -1 where the pixel's samples all lie in column c: the pair (c - 1, c).
    const int16 back = (in_right[m] == 0) & (rel > 0);
    const int16 at = rel + back;
    lo = min(lo, at);
    hi = max(hi, at);
    idx[m] = convert_short16((at >> 1) + ((at & 1) << 5));
    count[m] = convert_short16(in_right[m] * 257);
    right[m] = convert_short16(select((int16)0xff00, (int16)0x00ff, back));
  }
  const int8 lo8 = min(lo.lo, lo.hi), hi8 = max(hi.lo, hi.hi);
  const int4 lo4 = min(lo8.lo, lo8.hi), hi4 = max(hi8.lo, hi8.hi);
  ok = ok && min(min(lo4.x, lo4.y), min(lo4.z, lo4.w)) >= 0 && max(max(hi4.x, hi4.y), max(hi4.z, hi4.w)) <= 63;
#pragma unroll
  for (int h = 0; h < 2; ++h) {
    t->idx[h] = sample8_half(idx[0], idx[1], idx[2], idx[3], h);
    t->count[h] = (sample8_v64qi)sample8_half(count[0], count[1], count[2], count[3], h);
    t->right[h] = (sample8_v64qi)sample8_half(right[0], right[1], right[2], right[3], h);
  }
  t->base = base;
  return ok;
}

// The pairs of one half from a source row's two loads.
inline sample8_v64qi sample8_wide_pairs(sample8_v64qi even, sample8_v64qi odd, sample8_v32hi idx) {
  return (sample8_v64qi)__builtin_ia32_vpermi2varhi512((sample8_v32hi)even, idx, (sample8_v32hi)odd);
}

// Output rows [band.x, band.x + n) of the 64 bytes at byte o (all rows in two
// sample rows, as sample8_rows has them), with the columns t.
inline void sample8_wide_step(global const uchar* (*rows)[8], const bool* repeat, const uchar* lower,
                              const uchar16* both, int n, int band_x, int o, const sample8_wide_taps* t,
                              global uchar* dst, int dstStride) {
  // The weights of a row whose samples all lie in one source row.
  sample8_v64qi single[2];
#pragma unroll
  for (int h = 0; h < 2; ++h) single[h] = (t->count[h] & t->right[h]) | (((char)8 - t->count[h]) & ~t->right[h]);
  sample8_v64qi v = (sample8_v64qi)(long8)0;
  global uchar* out = dst + mad24(band_x, dstStride, o);
  for (int j = 0; j < n; ++j, out += dstStride) {
    if (!repeat[j]) {
      global const uchar* r0 = rows[j][5] + t->base;
      const sample8_v64qi e0 = sample8_load64(r0), d0 = sample8_load64(r0 + 1);
      const uchar a = lower[j];
      sample8_v32hi sum[2];
      if (a == 0) {
#pragma unroll
        for (int h = 0; h < 2; ++h)
          sum[h] = __builtin_ia32_pmaddubsw512(sample8_wide_pairs(e0, d0, t->idx[h]), single[h]);
      } else {
        global const uchar* r1 = rows[j][7] + t->base;
        const sample8_v64qi e1 = sample8_load64(r1), d1 = sample8_load64(r1 + 1);
        const char16 b16 = as_char16(both[j]);
        const sample8_v64qi b64 = (sample8_v64qi)__builtin_shufflevector(b16, b16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                                          14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                                          14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                                          14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                                          14, 15);
#pragma unroll
        for (int h = 0; h < 2; ++h) {
          // n11 (in both rows' right column), then the four counts as the
          // 16-byte pairs have them.
          const sample8_v64qi n11 = __builtin_ia32_pshufb512(b64, t->count[h]);
          const sample8_v64qi n01 = t->count[h] - n11;
          const sample8_v64qi w0 = (n01 & t->right[h]) | (((char)(8 - a) - n01) & ~t->right[h]);
          const sample8_v64qi w1 = (n11 & t->right[h]) | (((char)a - n11) & ~t->right[h]);
          sum[h] = __builtin_ia32_pmaddubsw512(sample8_wide_pairs(e0, d0, t->idx[h]), w0) +
                   __builtin_ia32_pmaddubsw512(sample8_wide_pairs(e1, d1, t->idx[h]), w1);
        }
      }
      // Sums of at most 2040: the shifted words fit a byte.
      v = __builtin_ia32_packuswb512((sample8_v32hi)((sample8_v32hu)sum[0] >> 3), (sample8_v32hi)((sample8_v32hu)sum[1] >> 3));
    }
    sample8_store64(v, out);
  }
}
#else
#define SAMPLE8_WIDE 0
#endif

// Output rows [band.x, band.y) (at most SAMPLE8_BAND), pixels [run.x, run.y),
// of step-byte pixels. The sample rows of each output row are worked out once
// for the band, the sample columns of each 16-byte step once for all its rows;
// a row whose eight sample rows are those of the row before (an enlargement of
// about two or more) stores that row's bytes again. Where the samples of a
// step allow it, its rows take the pairs above; otherwise, where one sample's
// 16 lanes fall within 16 bytes of the source row, each sample is one load and
// a byte permute; otherwise, and for pixels of more than four bytes or runs
// shorter than 16 bytes, byte by byte. The columns and rows are the per-pixel
// expressions, lane by lane, and the sum of eight bytes (at most 2040) is exact
// whichever way it is formed, so every shape writes the same bytes.
row_shape_fn void sample8_rows(global const uchar* src, int srcStride, global uchar* dst, int dstStride,
                               int step, float x_anchor, float y_anchor, float x_ratio, float y_ratio,
                               int x_last, int y_last, int2 run, int2 band) {
#pragma OPENCL FP_CONTRACT OFF
  const int n = band.y - band.x;
  global const uchar* rows[SAMPLE8_BAND][8];
  bool repeat[SAMPLE8_BAND];
  // Rows whose samples lie in two source rows (the first, of smallest dy, and
  // the last, of largest dy), with how many lie in the second.
  bool two_rows[SAMPLE8_BAND];
  uchar lower[SAMPLE8_BAND];
#if SAMPLE8_PAIRS
  uchar16 both[SAMPLE8_BAND];  // SAMPLE8_BOTH of the row's a
#endif
  for (int j = 0; j < n; ++j) {
    bool same = j > 0;
    for (int k = 0; k < 8; ++k) {
      const int row = min((int)(y_anchor + y_ratio * ((float)(band.x + j) + SAMPLE8_DY[k])), y_last);
      rows[j][k] = src + mad24(row, srcStride, 0);
      same = same && rows[j][k] == rows[j - 1][k];
    }
    repeat[j] = same;
    global const uchar* first_row = rows[j][5];
    global const uchar* last_row = rows[j][7];
    bool two = last_row - first_row <= srcStride;
    uchar in_last = 0;
    for (int k = 0; k < 8; ++k) {
      two = two && (rows[j][k] == first_row || rows[j][k] == last_row);
      in_last += rows[j][k] != first_row ? 1 : 0;
    }
    two_rows[j] = two;
    lower[j] = in_last;
#if SAMPLE8_PAIRS
    both[j] = vload16(0, SAMPLE8_BOTH[in_last]);
#endif
  }
  const int first = run.x * step, end = run.y * step;
  if (step > 4 || end - first < 16) {
    for (int j = 0; j < n; ++j) {
      global uchar* out = dst + mad24(band.x + j, dstStride, 0);
      for (int x = run.x; x < run.y; ++x) {
        int at[8];
        for (int k = 0; k < 8; ++k)
          at[k] = min((int)(x_anchor + x_ratio * ((float)x + SAMPLE8_DX[k])), x_last) * step;
        for (int i = 0; i < step; ++i) {
          int sum = 0;
          for (int k = 0; k < 8; ++k) sum += rows[j][k][at[k] + i];
          out[x * step + i] = (uchar)(sum >> 3);
        }
      }
    }
    return;
  }
  const int row_bytes = (x_last + 1) * step;
  bool band_two_rows = true;
  for (int j = 0; j < n; ++j) band_two_rows = band_two_rows && two_rows[j];
  const int steps = (end - first + 15) / 16;
#if SAMPLE8_WIDE
  // One-byte pixels 64 at a time where the band's rows allow the pairs, each
  // step's columns once for all its rows; a step whose columns do not allow
  // them goes as four 16-byte steps.
  if (step == 1 && band_two_rows && end - first >= 64 && x_last >= 64) {
    for (int o0 = first; o0 < end; o0 += 64) {
      const int o = min(o0, end - 64);
      sample8_wide_taps t;
      if (sample8_wide_columns(o, x_anchor, x_ratio, x_last, &t)) {
        sample8_wide_step(rows, repeat, lower, both, n, band.x, o, &t, dst, dstStride);
      } else {
        for (int b = o; b < o + 64; b += 16)
          sample8_step16(rows, repeat, two_rows, lower, both, band_two_rows, n, band.x, b, step, x_anchor, x_ratio,
                         x_last, row_bytes, dst, dstStride);
      }
    }
    return;
  }
#endif
#if SAMPLE8_PAIRS
  // Where every step and row allow the pairs, the band goes row by row, each
  // row's steps in order (the source and output rows read and written in
  // sequence), the steps' columns worked out first.
  if (band_two_rows && steps <= SAMPLE8_STEPS) {
    int2 bases[SAMPLE8_STEPS];
    sample8_v32qi picks[SAMPLE8_STEPS];
    uchar16 in_rights[SAMPLE8_STEPS];
    bool pairs[SAMPLE8_STEPS];
    // A step or two the pairs do not take (at the row's edges) go byte by byte.
    int others = 0;
    for (int t = 0; t < steps && others <= 2; ++t) {
      int lo, hi;
      pairs[t] = sample8_pair_columns(min(first + 16 * t, end - 16), step, x_anchor, x_ratio, x_last, row_bytes,
                                      &lo, &hi, &picks[t], &in_rights[t]);
      bases[t] = (int2)(lo, hi);
      others += pairs[t] ? 0 : 1;
    }
    if (others <= 2) {
      for (int j = 0; j < n; ++j) {
        global uchar* out = dst + mad24(band.x + j, dstStride, 0);
        if (repeat[j]) {
          global const uchar* before = out - dstStride;
          for (int t = 0; t < steps; ++t) {
            const int o = min(first + 16 * t, end - 16);
            row_store16(vload16(0, before + o), out + o);
          }
          continue;
        }
        global const uchar* r0 = rows[j][5];
        global const uchar* r1 = rows[j][7];
        const uchar a = lower[j];
        const uchar16 bj = both[j];
        for (int t = 0; t < steps; ++t) {
          const int o = min(first + 16 * t, end - 16);
          const ushort16 sum = pairs[t] ? sample8_pair_row(r0, r1, a, bj, bases[t].x, bases[t].y, picks[t], in_rights[t])
                                        : sample8_gather16(rows[j], o, step, x_anchor, x_ratio, x_last);
          row_store16(convert_uchar16(sum >> (ushort)3), out + o);
        }
      }
      return;
    }
  }
#endif
  // Otherwise step by step, each step's columns once for all the band's rows.
#if !SAMPLE8_PAIRS
  const uchar16* both = 0;  // (unused)
#endif
  for (int t = 0; t < steps; ++t)
    sample8_step16(rows, repeat, two_rows, lower, both, band_two_rows, n, band.x, min(first + 16 * t, end - 16),
                   step, x_anchor, x_ratio, x_last, row_bytes, dst, dstStride);
}
#endif
