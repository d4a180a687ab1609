// The resize kernels' row shape (opencl/kernels/row_shape.cl): Resize's and
// ResizeBilinear's bands of rows, 16 output bytes at a time, and scaleDown8's
// entry into the eight-sample row code (sample8_rows.cl).
#ifdef TESSIK_ROW_SHAPE
#define RS_BAND 8

// rs_div lane by lane, the same operations in the same order.
inline int16 rs_div16(int16 a, int b) {
  int16 q = convert_int16(convert_float16(a) / (float)b);
  q -= (q + 1) * b <= a;  // a true comparison is -1
  q += q * b > a;
  return q;
}

// Resize's row shape, out of line (opencl/kernels/row_shape.cl): run w of the band of
// rows starting at h.
row_shape_fn void resize_rows(__global uchar* dst, int dstStride, int dstWidth, int dstHeight,
                              __global const uchar* src, int srcStride, int srcWidth, int srcHeight,
                              int step, int w, int h) {
  // Bands of RS_BAND rows (h is the first), so that each step's columns are
  // worked out once for all its rows.
  const int rows = min(RS_BAND, dstHeight - h);
  const int2 run = row_run(w, get_global_size(0), dstWidth);
  __global const uchar* lines[RS_BAND];
  for (int j = 0; j < rows; ++j) lines[j] = src + mul24(rs_div(mul24(h + j, srcHeight), dstHeight), srcStride);
  const int first = run.x * step, end = run.y * step;
  if (step > 4 || end - first < 16) {
    for (int j = 0; j < rows; ++j)
      for (int x = run.x; x < run.y; ++x) {
        __global const uchar* s = lines[j] + mul24(rs_div(mul24(x, srcWidth), dstWidth), step);
        for (int i = 0; i < step; ++i) dst[mad24(h + j, dstStride, x * step + i)] = s[i];
      }
    return;
  }
  const int row_bytes = srcWidth * step;
  const int16 lanes = (int16)(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (int o = first; o < end; o += 16) {
    const int b = min(o, end - 16);
    const int16 px = row_lane_pixels(b, step);
    const int16 col = rs_div16(px * srcWidth, dstWidth);
    const int base = col.s0 * step;
    const int16 at = col * step + (b + lanes - px * step) - base;
    const int window = at.sf < 16 && base + 16 <= row_bytes ? 16 : at.sf < 32 && base + 32 <= row_bytes ? 32 : 0;
    const uchar16 m = convert_uchar16(at & 15);
    const char16 high = convert_char16(at >= 16);
    for (int j = 0; j < rows; ++j) {
      __global const uchar* p = lines[j] + base;
      uchar16 v;
      if (window == 16) {
        v = row_permute16(vload16(0, p), m);
      } else if (window == 32) {
        v = select(row_permute16(vload16(0, p), m), row_permute16(vload16(1, p), m), high);
      } else {
        v = (uchar16)(p[at.s0], p[at.s1], p[at.s2], p[at.s3], p[at.s4], p[at.s5], p[at.s6], p[at.s7],
                      p[at.s8], p[at.s9], p[at.sa], p[at.sb], p[at.sc], p[at.sd], p[at.se], p[at.sf]);
      }
      row_store16(v, dst + mad24(h + j, dstStride, b));
    }
  }
}

// Rows of a work item of ResizeBilinear's row shape.
#define RS_BILINEAR_BAND 32
// 16-byte steps that go down the band together, where they can.
#define RS_STEPS 4

// The 16 bytes at p + at (lanes' positions from at), in the way `window` (16,
// 32 or 0, a constant where called) says they lie: one or two loads and byte
// permutes by m (with `high` the lanes of the second 16), else byte by byte.
#if defined(__clang__)
__attribute__((always_inline))
#endif
inline uchar16 rs_gather16(__global const uchar* p, int16 at, uchar16 m, char16 high, int window) {
  if (window == 16) return row_permute16(vload16(0, p), m);
  if (window == 32) return select(row_permute16(vload16(0, p), m), row_permute16(vload16(1, p), m), high);
  return (uchar16)(p[at.s0], p[at.s1], p[at.s2], p[at.s3], p[at.s4], p[at.s5], p[at.s6], p[at.s7],
                   p[at.s8], p[at.s9], p[at.sa], p[at.sb], p[at.sc], p[at.sd], p[at.se], p[at.sf]);
}

// Where the processor permutes floats from two vectors by a vector of
// indices (AVX-512), the gathers below convert the source's 16 or 32 bytes and
// pick each lane's float from them: the same floats as converting the picked
// bytes, in fewer instructions, and with one way for both windows.
#if defined(__clang__) && defined(__AVX512F__)
#define RS_FLOAT_PICK 1
typedef float rs_v16sf __attribute__((__vector_size__(64)));
typedef int rs_v16si __attribute__((__vector_size__(64)));
// v[i] for each lane's i (0 to 15).
inline float16 rs_pick16(float16 v, int16 i) {
  return as_float16(__builtin_ia32_permvarsf512((rs_v16sf)v, (rs_v16si)i));
}
// lo[i] or hi[i - 16] for each lane's i (0 to 31).
inline float16 rs_pick32(float16 lo, float16 hi, int16 i) {
  return as_float16(__builtin_ia32_vpermi2varps512((rs_v16sf)lo, (rs_v16si)i, (rs_v16sf)hi));
}
#endif

// 16 or 32 when the bytes from `base` up to `reach` (the furthest a lane
// reads, from base) lie within that many bytes of the row, so that one or two
// 16-byte loads from base stay inside it; else 0. With float picks, 32
// wherever it can be, so that the choice rarely changes along a row and the
// steps mostly go down the band together (bilinear_rows).
inline int rs_window(int base, int reach, int row_bytes) {
#ifdef RS_FLOAT_PICK
  if (reach < 32 && base + 32 <= row_bytes) return 32;
#endif
  if (reach < 16 && base + 16 <= row_bytes) return 16;
  if (reach < 32 && base + 32 <= row_bytes) return 32;
  return 0;
}

// What a row of a band does with the corners before its arithmetic, the same
// at every step of the band: its upper source row's corners are the previous
// row's upper ones (kept), its lower ones (moved up) or gathered; then its
// lower row's are kept, the upper's (copied: a clamped last row) or gathered.
#define RS_UP_MOVE 1
#define RS_UP_GATHER 2
#define RS_LO_COPY 4
#define RS_LO_GATHER 8

// A source row's (at p) bytes at the lanes' columns `at` (at_l or at_h of a
// step), as floats; m and high as rs_gather16 takes them. The lower and upper
// columns' calls for one row load the same bytes, which the compiler shares.
#if defined(__clang__)
__attribute__((always_inline))
#endif
inline float16 rs_corner(__global const uchar* p, int16 at, uchar16 m, char16 high, int window) {
#ifdef RS_FLOAT_PICK
  if (window == 16) return rs_pick16(convert_float16(vload16(0, p)), at);
  if (window == 32) return rs_pick32(convert_float16(vload16(0, p)), convert_float16(vload16(1, p)), at);
#endif
  return convert_float16(rs_gather16(p, at, m, high, window));
}

// A 16-byte step of a row, from byte b of the output: each lane's lower and
// upper source columns as byte offsets from byte `base` of the source rows,
// its weight along the row, and how its bytes lie (rs_window).
typedef struct {
  int16 at_l, at_h;
  float16 fx;
  int b, base, window;
} rs_taps;

// Lane by lane the per-pixel code's column arithmetic: conversions to int
// truncate, as its casts do.
inline void rs_step_taps(__local rs_taps* restrict t, int b, int step, float x_ratio, int srcWidth) {
  const int16 lanes = (int16)(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const int16 px = row_lane_pixels(b, step);
  const int16 channel = b + lanes - px * step;
  const float16 x_p = x_ratio * convert_float16(px);
  const int16 x_t = convert_int16(x_p);
  const float16 x_f = convert_float16(x_t);
  const int16 x_l = clamp(x_t, 0, srcWidth - 1);
  const int16 x_h = min(x_l + 1, srcWidth - 1);
  const int base = x_l.s0 * step;
  t->fx = x_p - x_f;
  t->b = b;
  t->base = base;
  t->at_l = x_l * step + channel - base;
  t->at_h = x_h * step + channel - base;
  // Columns rise with the pixel; a lane of the last pixel's column may sit
  // below an earlier lane's channel, so the reach is that column's last byte.
  t->window = rs_window(base, x_h.sf * step + step - 1 - base, srcWidth * step);
}

// Each row of a band: its two source rows (as offsets), its weights and what it
// does with the corners of the row before (RS_UP_MOVE ...), as the per-pixel
// code has them; and the taps of the steps that go down the band together. In
// local memory, one copy per work-group (the row shape's groups are one item):
// a CPU compiler that runs a group's items in one function keeps a copy of
// every private array for each item of the group, megabytes of stack for the
// per-pixel shape's large groups, in which the row code is never taken.
typedef struct {
  int upper[RS_BILINEAR_BAND], lower[RS_BILINEAR_BAND];
  float fy[RS_BILINEAR_BAND], rest[RS_BILINEAR_BAND];
  uchar mode[RS_BILINEAR_BAND];
  rs_taps taps[RS_STEPS];
} rs_band;

// Step s (0 to 3) of rs_bilinear_steps: its taps, byte masks and weights
// along the row, and its four corners, carried down the band. Named
// variables, not arrays, for the reason rs_band gives.
#define RS_STEP_STATE(s)                                                                                \
  const int16 at_l##s = tab->taps[s].at_l, at_h##s = tab->taps[s].at_h;                                 \
  const float16 fx##s = tab->taps[s].fx;                                                                \
  const int base##s = tab->taps[s].base, b##s = tab->taps[s].b;                                         \
  const uchar16 m_l##s = convert_uchar16(at_l##s & 15), m_h##s = convert_uchar16(at_h##s & 15);         \
  const char16 high_l##s = convert_char16(at_l##s >= 16), high_h##s = convert_char16(at_h##s >= 16);    \
  const float16 gx##s = 1.0f - fx##s;                                                                   \
  float16 a##s = 0.0f, bb##s = 0.0f, c##s = 0.0f, e##s = 0.0f;
// Row j's bytes of step s, each lane with the per-pixel code's arithmetic.
#define RS_STEP_ROW(s)                                                                                  \
  do {                                                                                                  \
    __global const uchar* p = src + base##s;                                                            \
    if (mode & RS_UP_MOVE) {                                                                            \
      a##s = c##s;                                                                                      \
      bb##s = e##s;                                                                                     \
    } else if (mode & RS_UP_GATHER) {                                                                   \
      a##s = rs_corner(p + up, at_l##s, m_l##s, high_l##s, window);                                     \
      bb##s = rs_corner(p + up, at_h##s, m_h##s, high_h##s, window);                                    \
    }                                                                                                   \
    if (mode & RS_LO_COPY) {                                                                            \
      c##s = a##s;                                                                                      \
      e##s = bb##s;                                                                                     \
    } else if (mode & RS_LO_GATHER) {                                                                   \
      c##s = rs_corner(p + lo, at_l##s, m_l##s, high_l##s, window);                                     \
      e##s = rs_corner(p + lo, at_h##s, m_h##s, high_h##s, window);                                     \
    }                                                                                                   \
    const float16 wa = gx##s * gy;                                                                      \
    const float16 wb = fx##s * gy;                                                                      \
    const float16 wc = gx##s * fy;                                                                      \
    const float16 we = fx##s * fy;                                                                      \
    const float16 v = rs_fma16(e##s, we, rs_fma16(c##s, wc, rs_fma16(a##s, wa, bb##s * wb)));          \
    /* v is never negative: unsigned truncation and saturation are the */                               \
    /* per-pixel code's truncation and min(, 255). */                                                   \
    row_store16(convert_uchar16_sat(convert_uint16(v)), band + b##s);                                   \
  } while (0)

// n adjacent 16-byte steps (the first n of tab->taps, n of 1, 2 or 4 and
// window constant where called, the steps' windows all `window`) down the
// band's rows from `band`: each kind of gather has a loop of its own (the
// byte-by-byte one's lane positions stay out of the others), and the steps
// share a row's bookkeeping and write n * 16 bytes of it at a time. The
// tables are restrict: no store to the image changes them, so the compiler
// keeps them out of the way of the stores as it would a private array.
#if defined(__clang__)
__attribute__((always_inline))
#endif
inline void rs_bilinear_steps(__global uchar* band, int dstStride, __global const uchar* src, int rows,
                              __local const rs_band* restrict tab, int n, int window) {
  RS_STEP_STATE(0)
  RS_STEP_STATE(1)
  RS_STEP_STATE(2)
  RS_STEP_STATE(3)
  for (int j = 0; j < rows; ++j, band += dstStride) {
    const int mode = tab->mode[j];
    const float fy = tab->fy[j], gy = tab->rest[j];
    const int up = tab->upper[j], lo = tab->lower[j];
    RS_STEP_ROW(0);
    if (n > 1) RS_STEP_ROW(1);
    if (n > 2) {
      RS_STEP_ROW(2);
      RS_STEP_ROW(3);
    }
  }
}
#undef RS_STEP_STATE
#undef RS_STEP_ROW

// ResizeBilinear's row shape, out of line (opencl/kernels/row_shape.cl): run w of the
// band of rows starting at h.
row_shape_fn void bilinear_rows(__global uchar* dst, int dstStride, int dstWidth, int dstHeight,
                                __global const uchar* src, int srcStride, int srcWidth, int srcHeight,
                                int step, float x_ratio, float y_ratio, int w, int h, __local rs_band* restrict tab) {
  // A step's columns and weights along the row are worked out once for all
  // the band's rows, and a source row's corners once for the consecutive rows
  // of the band that read it.
  const int rows = min(RS_BILINEAR_BAND, dstHeight - h);
  const int2 run = row_run(w, get_global_size(0), dstWidth);
  const int first = run.x * step, end = run.y * step;
  if (step > 4 || end - first < 16) {
    for (int j = 0; j < rows; ++j)
      for (int x = run.x; x < run.y; ++x)
        rs_bilinear_pixel(dst, dstStride, src, srcStride, srcWidth, srcHeight, step, x_ratio, y_ratio, x, h + j);
    return;
  }
  for (int j = 0, last_up = -1, last_lo = -1; j < rows; ++j) {
    const float y_p = y_ratio * (h + j);
    const int y_t = (int)y_p;
    const float y_f = (float)y_t;
    const int y_l = rs_clampi(y_t, srcHeight - 1);
    const int y_h = min(y_l + 1, srcHeight - 1);
    const int up = mul24(y_l, srcStride), lo = mul24(y_h, srcStride);
    int mode = 0;
    if (up != last_up) mode |= up == last_lo ? RS_UP_MOVE : RS_UP_GATHER;
    if (lo != last_lo) mode |= lo == up ? RS_LO_COPY : RS_LO_GATHER;
    const float fy = y_p - y_f;
    tab->upper[j] = up;
    tab->lower[j] = lo;
    tab->fy[j] = fy;
    tab->rest[j] = 1.0f - fy;
    tab->mode[j] = mode;
    last_up = up;
    last_lo = lo;
  }
  __global uchar* band = dst + mul24(h, dstStride);
  // Steps of 16 bytes, the last one overlapping; RS_STEPS or two together
  // where each reads two 16-byte loads' worth.
  for (int o = first; o < end;) {
    __local rs_taps* t = tab->taps;
    rs_step_taps(t, min(o, end - 16), step, x_ratio, srcWidth);
    // Steps from o whose windows are 32, as far as RS_STEPS (t[0]'s whatever it is).
    int k = 1;
    if (t[0].window == 32)
      for (; k < RS_STEPS && o + 16 * k < end; ++k) {
        rs_step_taps(t + k, min(o + 16 * k, end - 16), step, x_ratio, srcWidth);
        if (t[k].window != 32) break;
      }
    if (k == RS_STEPS) {
      rs_bilinear_steps(band, dstStride, src, rows, tab, RS_STEPS, 32);
      o += 16 * RS_STEPS;
      continue;
    }
    if (k >= 2) {
      rs_bilinear_steps(band, dstStride, src, rows, tab, 2, 32);
      o += 32;
      continue;
    }
    if (t[0].window == 16)
      rs_bilinear_steps(band, dstStride, src, rows, tab, 1, 16);
    else if (t[0].window == 32)
      rs_bilinear_steps(band, dstStride, src, rows, tab, 1, 32);
    else
      rs_bilinear_steps(band, dstStride, src, rows, tab, 1, 0);
    o += 16;
  }
}

// scaleDown8's row shape: run i of the band of SAMPLE8_BAND rows of work item
// (i, j), the eight samples taken with no anchor, the last column and row the
// source's.
inline void scale_down8_rows(__global uchar* dst, int dstStride, int dstWidth, int dstHeight,
                             __global const uchar* src, int srcStride, int srcWidth, int srcHeight,
                             int step, float x_ratio, float y_ratio) {
  const int h = get_global_id(1);
  const int band = h * SAMPLE8_BAND;
  sample8_rows(src, srcStride, dst, dstStride, step, 0.0f, 0.0f, x_ratio, y_ratio, srcWidth - 1, srcHeight - 1,
               row_run(get_global_id(0), get_global_size(0), dstWidth),
               (int2)(band, min(band + SAMPLE8_BAND, dstHeight)));
}

#undef RS_STEPS
#undef RS_FLOAT_PICK
#undef RS_UP_MOVE
#undef RS_UP_GATHER
#undef RS_LO_COPY
#undef RS_LO_GATHER
#endif
