#include "opencl/sparse_blur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <string>

#include "image/pixel_format.h"
#include "opencl/buffer.h"
#include "opencl/context.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"
#include "opencl/morphology.h"

namespace opencl {
namespace {

const std::string kSource = std::string(R"CLC(
// Reflects a tap position back into [0, limit): once about each edge, then
// clamped, so taps further out than one image size still land inside.
inline int bounce(int v, int limit) {
  if (v < 0) v = -v;
  if (v >= limit) v = (limit - 1) - (v - limit);
  return clamp(v, 0, limit - 1);
}

// bounce lane by lane.
inline int16 bounce16(int16 v, int limit) {
  v = select(v, -v, v < 0);
  v = select(v, (limit - 1) - (v - limit), v >= limit);
  return clamp(v, 0, limit - 1);
}

// Offsets of the 16 taps for a footprint of side `scale`.
kernel void init_blur16_const(global int* c, float scale) {
#pragma OPENCL FP_CONTRACT OFF
  const int i = get_global_id(0);
  const float v = (float)(2 * i + 1) / 32.0f;
  // Bounded so that a position plus an offset cannot overflow.
  c[i] = clamp(convert_int_sat_rtz(0.5f + (v - 0.5f) * scale), -(1 << 24), 1 << 24);
}

// Both blurs run in two shapes (opencl/queue.h, LaunchShape): over (height,
// width), one work item per pixel; or over (height, runs) with runs < width,
// one work item per run of a row, which takes 16 bytes at a time: where no
// tap of the 16 bytes leaves the row, tap k of all of them is one contiguous
// load (the channels need no telling apart, a tap moves every byte by the
// same amount), summed in 16 float lanes in the per-pixel code's order. Near
// the left and right edges each lane's reflected tap is gathered (by byte
// permutes where the lanes' bytes lie close together, row_gather16); rows
// shorter than 16 bytes take the per-pixel code.

constant int BLUR16_RY[16] = {4, 0, 8, 5, 11, 3, 14, 1, 10, 12, 6, 15, 2, 9, 7, 13};
constant int BLUR16_RX[16] = {5, 2, 1, 7, 14, 15, 3, 13, 8, 11, 10, 0, 12, 9, 6, 4};
constant float BLUR16_W[16] = {
    0.08454496629f, 0.01932866242f, 0.0502218507f,  0.109694607f,
    0.03870750614f, 0.02401318327f, 0.0325384487f,  0.02619080875f,
    0.109694607f,   0.06239368659f, 0.105035399f,   0.01099403643f,
    0.04221768013f, 0.1145604903f,  0.1196422166f,  0.0502218507f};

// Output pixel (w, h) of blur_opt16.
inline void blur16_pixel(global uchar* dst, global const uchar* src, int width,
                         int height, int step, int stride, global const int* c,
                         global const uchar* mask, float image2mask_w,
                         float image2mask_h, int mask_stride, int mask_thr,
                         global const uchar* region, float img2reg_w,
                         float img2reg_h, int reg_stride, int h, int w) {
#pragma OPENCL FP_CONTRACT OFF
  const int centre = mad24(h, stride, mul24(w, step));
  if (reg_stride > 0) {
    const int rw = (int)(img2reg_w * (float)w);
    const int rh = (int)(img2reg_h * (float)h);
    if (region[mad24(rh, reg_stride, rw)] == 0) {
      for (int i = 0; i < step; ++i) dst[centre + i] = src[centre + i];
      return;
    }
  }
  int offsets[16];
  for (int k = 0; k < 16; ++k) {
    offsets[k] = mad24(bounce(h + c[BLUR16_RY[k]], height), stride,
                       mul24(bounce(w + c[BLUR16_RX[k]], width), step));
  }
  // The mask test is a pass of its own, so the unmasked blur carries none of it.
  if (mask_thr > 0) {
    for (int k = 0; k < 16; ++k) {
      const int row = bounce(h + c[BLUR16_RY[k]], height);
      const int col = bounce(w + c[BLUR16_RX[k]], width);
      const int mw = (int)(image2mask_w * (float)col);
      const int mh = (int)(image2mask_h * (float)row);
      if (mask[mad24(mh, mask_stride, mw)] < mask_thr) offsets[k] = centre;
    }
  }
  for (int i = 0; i < step; ++i) {
    float sum = 0.0f;
    for (int k = 0; k < 16; ++k) sum += (float)src[offsets[k] + i] * BLUR16_W[k];
    dst[centre + i] = convert_uchar_sat(sum);
  }
}

// 16 bytes from any address in one load (vload16 of bytes is split into
// several loads and shuffles by some CPU compilers).
#if defined(__clang__)
#define blur_load16(p) (*(global const row_uchar16*)(p))
#else
#define blur_load16(p) vload16(0, (p))
#endif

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

#ifdef TESSIK_ROW_SHAPE
// Rows of a band of the row shape: items cover the rows in equal bands, in
// order (the launcher picks the count of bands).
inline int blur16_band(int height) {
  const int bands = get_global_size(0);
  return (height + bands - 1) / bands;
}

// Float rows of the source kept in local memory for the unmasked blur of a
// band (blur16_cached): at most BLUR16_SLOTS rows, BLUR16_CACHE_FLOATS floats.
#define BLUR16_SLOTS 64
#define BLUR16_CACHE_FLOATS (48 * 640)
// 16 floats stored at any address in one store (vstore16 of floats is split
// into several by some CPU compilers).
#if defined(__clang__)
typedef float blur_float16 __attribute__((ext_vector_type(16), aligned(4)));
#define blur_store_float16(v, p) (*(local blur_float16*)(p) = (v))
#else
#define blur_store_float16(v, p) vstore16((v), 0, (p))
#endif
// Where every tap of a pixel falls back to the centre, its byte is a function
// of the centre's byte alone: a table of 256 bytes, read 64 bytes at a time
// by byte permutes where the processor has them on 64-byte registers
// (AVX-512BW): a permute, a compare and a blend per 16 table entries, instead
// of 16 products and sums a pixel.
#if defined(__clang__) && defined(__AVX512BW__)
#define BLUR16_LOOKUP 1
typedef char blur_char64 __attribute__((ext_vector_type(64)));
typedef uchar blur_uchar64 __attribute__((ext_vector_type(64), aligned(1)));
#define BLUR16_LANE 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
// table[i]: entries 16 i ... 16 i + 15, in each 16-byte lane (a permute picks within its lane).
// 64 bytes of one value (a masked area's centre, mostly) are that entry
// alone; otherwise each permute's entries are kept where the high nibble
// picks them, in two sums of independent terms.
inline blur_uchar64 blur16_lookup64(blur_uchar64 x, const blur_char64* table) {
  const uchar first = x.s0;
  if (row_all(x == first))
    return (blur_uchar64)(uchar)table[first >> 4][first & 15];
  const blur_char64 low = __builtin_astype(x & (uchar)15, blur_char64);
  const blur_uchar64 high = x >> (uchar)4;
  blur_char64 r0 = 0, r1 = 0;
  for (int i = 0; i < 16; i += 2) {
    r0 |= __builtin_astype(high == (uchar)i, blur_char64) & __builtin_ia32_pshufb512(table[i], low);
    r1 |= __builtin_astype(high == (uchar)(i + 1), blur_char64) & __builtin_ia32_pshufb512(table[i + 1], low);
  }
  return __builtin_astype(r0 | r1, blur_uchar64);
}
#else
#define BLUR16_LOOKUP 0
#endif

// Flat blocks of the cached rows. Masks are mostly flat: wherever all 16 taps
// of a pixel read the same value, its byte is a function of that value alone
// (the same sums on equal terms). Each slot keeps a code per aligned block of
// 16 floats: the value all 16 hold (0 to 255), BLUR16_ALL_MASKED where all are
// masked (-1), BLUR16_MIXED otherwise; and the code of a pair of blocks m and
// m + 1 (the code both share, else BLUR16_MIXED), which covers any 16 floats
// from block m on. 16 output bytes whose taps all find the same pair code
// (not BLUR16_MIXED) are a byte of that value, or the centre's table, with no
// sums. BLUR16_CODES pair codes a slot (32 output blocks and the taps' reach).
#define BLUR16_CODES 64
#define BLUR16_ALL_MASKED 0x100
#define BLUR16_MIXED 0xFFFF
// The code of the 16 floats at p (64-byte aligned local memory).
inline ushort blur16_code(local const float* p) {
  const float16 v = *(local const float16*)p;
  const float f = v.s0;
  if (!row_all(v == (float16)f)) return BLUR16_MIXED;
  if (f == -1.0f) return BLUR16_ALL_MASKED;
  return f >= 0.0f && f <= 255.0f ? (ushort)(int)f : BLUR16_MIXED;
}
// The code of a block from its 16 bytes u and their mask tests (below, -1
// where masked; masked: a tap mask is given).
inline ushort blur16_byte_code(uchar16 u, char16 below, bool masked) {
  const bool uniform = row_all(u == (uchar16)u.s0);
  if (!masked) return uniform ? u.s0 : BLUR16_MIXED;
  if (row_all(below)) return BLUR16_ALL_MASKED;
  const ulong2 b = as_ulong2(below);
  return uniform && (b.x | b.y) == 0 ? u.s0 : BLUR16_MIXED;
}
#if defined(__clang__)
#define BLUR16_FLATS 1
typedef ushort blur_ushort32 __attribute__((ext_vector_type(32), aligned(2)));
typedef uchar blur_bytes64 __attribute__((ext_vector_type(64), aligned(1)));
typedef short blur_short32 __attribute__((ext_vector_type(32)));
// Bit l: lane l of `same` is set.
inline uint blur16_lanes(blur_short32 same) {
#if defined(__AVX512BW__)
  return __builtin_ia32_cvtw2mask512(same);
#else
  uint bits = 0;
  for (int l = 0; l < 32; ++l) bits |= (same[l] != 0 ? 1u : 0u) << l;
  return bits;
#endif
}
#else
#define BLUR16_FLATS 0
#endif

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
#endif

#ifdef TESSIK_ROW_SHAPE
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

// The band of rows [h0, h1), pixels [run.x, run.y), of blur_opt16's row shape
// for one-byte pixels (the masks; with several bytes a pixel it measured no
// faster than blur16_row) without region test: every
// source row the band's taps reach is converted to floats once, into a slot
// of `cache` (slot row & (slots - 1)), over the columns the run's taps reach, each
// column beyond the image holding the column bounce() takes it to, and each
// position whose mask byte is below the threshold holding -1 (no byte's
// value), which the sums replace by the centre pixel. Each tap of 16 output
// bytes is then one contiguous load, at the edges too, summed in the
// per-pixel code's order. Rows whose taps do not all find their rows in the
// slots (more rows than slots: offsets beyond the image) take blur16_row.
// False, doing nothing, where the rows are too long for the cache or shorter
// than 16 bytes.
row_shape_fn bool blur16_cached(global uchar* dst, global const uchar* src, int width, int height,
                                int step, int stride, global const int* c, global const uchar* mask,
                                float image2mask_w, float image2mask_h, int mask_stride, int mask_thr,
                                int h0, int h1, int2 run, local float* cache) {
#pragma OPENCL FP_CONTRACT OFF
  int dmin = 0, dmax = 0;
  int dx[16], ry[16];
  for (int k = 0; k < 16; ++k) {
    dx[k] = c[BLUR16_RX[k]];
    ry[k] = c[BLUR16_RY[k]];
    dmin = min(dmin, dx[k]);
    dmax = max(dmax, dx[k]);
  }
  const int first = run.x * step, bytes = (run.y - run.x) * step;
  // Floats of a slot: the run's pixels and the columns its taps reach.
  const int length = (run.y - run.x + dmax - dmin) * step;
  const int lo_px = run.x + dmin;  // the slot's first column
  const int inside0 = max(lo_px, 0), inside1 = min(run.y + dmax, width);
  // Slots start `pad` floats into blocks of 16, so that the columns inside
  // the image are converted by whole aligned 64-byte stores.
  const int at = (inside0 - lo_px) * step;
  const int pad = (16 - (at & 15)) & 15;
  const int pitch = (pad + length + 15) & ~15;
  if (bytes < 16 || pitch > BLUR16_CACHE_FLOATS / 16) return false;
  // A power of two, so that a row's slot is a mask of its number, not a division.
  int slots = BLUR16_SLOTS;
  while (slots * pitch > BLUR16_CACHE_FLOATS) slots >>= 1;
  const bool masked = mask_thr > 0;
  int tags[BLUR16_SLOTS];
  for (int i = 0; i < slots; ++i) tags[i] = -1;
#if BLUR16_FLATS
  // Tap k reads the 16 output bytes from 16 j at slot float e + 16 j, e =
  // pad + dx[k] - dmin (from the slot's aligned start): within pair
  // pair0[k] + j. Flat blocks are looked for in rows of whole 64-byte steps
  // whose taps reach few enough blocks.
  const int reach = (pad + dmax - dmin) >> 4;
  const bool flats = bytes >= 64 && reach + 32 < BLUR16_CODES;
  ushort pair_codes[BLUR16_SLOTS][BLUR16_CODES];
  int pair0[16];
  for (int k = 0; k < 16; ++k) pair0[k] = (pad + dx[k] - dmin) >> 4;
  const int code_blocks = min(pitch >> 4, reach + 33);
  // Block codes of the slot being filled: the aligned blocks of the columns
  // inside the image from their bytes, the others (reflected columns, the
  // last step's overlap) from their floats; none past the slot.
  ushort block_codes[BLUR16_CACHE_FLOATS / 256 + 8];
  for (int m = 0; m < BLUR16_CACHE_FLOATS / 256 + 8; ++m) block_codes[m] = BLUR16_MIXED;
  const uint full_blocks = bytes >= 512 ? ~0u : (1u << (bytes >> 4)) - 1u;
  // The byte of a pixel whose 16 taps all read the value v, by v: the sums
  // below on equal terms, in the same order, for the 256 values at once. It
  // serves the flat blocks, and the pixels whose every tap fell back to the
  // centre (their taps all read the centre's byte).
  uchar flat_table[256];
  for (int i = 0; (flats || masked) && i < 16; ++i) {
    const float16 v = convert_float16((int16)(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15) + 16 * i);
    float16 sum = v * BLUR16_W[0];
    for (int k = 1; k < 16; ++k) sum += v * BLUR16_W[k];
    vstore16(convert_uchar16(convert_int16(sum)), i, flat_table);
  }
#endif
  // Per slot, whether its row holds a masked position, and whether it holds a
  // byte: an output row whose taps read no masked position, or nothing but
  // masked ones, sums without the per-tap test (masks are mostly flat, and
  // so are most rows of a run).
  uchar with_masked[BLUR16_SLOTS], with_bytes[BLUR16_SLOTS];
#if BLUR16_LOOKUP
  // flat_table laid out for blur16_lookup64: each 16 entries in every 16-byte lane.
  blur_char64 centre_table[16];
  for (int i = 0; masked && i < 16; ++i) {
    const char16 t = as_char16(vload16(i, flat_table));
    centre_table[i] = __builtin_shufflevector(t, t, BLUR16_LANE, BLUR16_LANE, BLUR16_LANE, BLUR16_LANE);
  }
#endif
  int rymin = 0, rymax = 0;
  for (int k = 0; k < 16; ++k) {
    rymin = min(rymin, ry[k]);
    rymax = max(rymax, ry[k]);
  }
  // Unless a tap is reflected twice (offsets of the image's height or more),
  // the rows of one output row's taps lie within rymax - rymin + 1 rows, or
  // within the image: with fewer of those than slots, no tap's row can take
  // another's slot, and the residency test below has nothing to find.
  const bool evicts = height > slots && (rymax - rymin >= slots || -rymin >= height || rymax >= height);
  // The columns inside the image are converted 16 bytes at a time, from the
  // same columns in every row: their mask columns are worked out once.
  const int b0 = inside0 * step, b1 = inside1 * step;
  // Unmasked one-byte rows whose reflected columns at either end fit one
  // step of 16 floats, all from 16 bytes of the row: that step is those
  // bytes permuted, the same in every row (else blur16_edge16's steps).
  int left_from = -1, right_from = -1;
  uchar16 left_lanes = 0, right_lanes = 0;
  const int right_at = length - 16;
  if (!masked && step == 1 && width >= 16) {
    if (at > 0 && at <= 16) left_from = blur16_edge_bytes(lo_px, width, &left_lanes);
    if (inside1 - lo_px < length && length - (inside1 - lo_px) <= 16)
      right_from = blur16_edge_bytes(lo_px + right_at, width, &right_lanes);
  }
#if BLUR16_FLATS
  const int inside_block = (pad + at) >> 4;
  const int inside_end = inside_block + (b1 - b0 >= 16 ? (b1 - b0) >> 4 : 0);
#endif
  int mask_runs[BLUR16_CACHE_FLOATS / 256];
  for (int b = b0, i = 0; masked && b < b1; b += 16, ++i) mask_runs[i] = blur_mask16_run(image2mask_w, min(b, b1 - 16));
  for (int h = h0; h < h1; ++h) {
    local const float* taps[16];
    int tap_rows[16], tap_slots[16];
    bool resident = true;
    // Away from the top and bottom, bounce() leaves every tap's row as it is.
    const bool inside = h + rymin >= 0 && h + rymax < height;
#if defined(__clang__)
    // The source row that enters the slots four output rows on, and that
    // output row, are fetched ahead: a new row each output row, from memory
    // where the image is larger than the caches, would stall its conversion.
    {
      const int ahead = h + rymax + 4;
      if (ahead < height)
        for (int x = inside0; x < inside1; x += 64) __builtin_prefetch(src + mad24(ahead, stride, x));
      if (h + 4 < h1)
        for (int x = first; x < first + bytes; x += 64) __builtin_prefetch(dst + mad24(h + 4, stride, x), 1);
    }
#endif
    for (int k = 0; k < 16; ++k) {
      int row = h + ry[k];
      if (!inside) row = bounce(row, height);
      const int slot = row & (slots - 1);
      tap_rows[k] = row;
      tap_slots[k] = slot;
      local float* line = cache + slot * pitch + pad;
      if (tags[slot] != row) {
        tags[slot] = row;
        global const uchar* s = src + mad24(row, stride, 0);
        global const uchar* m = mask + mad24((int)(image2mask_h * (float)row), mask_stride, 0);
        // Stores the masked value of source byte b of column x (one-byte
        // pixels when masked) at line[i].
        bool has_masked = false, has_bytes = false;
#define BLUR16_PUT(i, x, b)                                                   \
  {                                                                           \
    const bool below = masked && (int)m[(int)(image2mask_w * (float)(x))] < mask_thr; \
    has_masked |= below;                                                      \
    has_bytes |= !below;                                                      \
    line[i] = below ? -1.0f : (float)s[b];                                    \
  }
        if (!masked && step == 1) {
          // Unmasked one-byte pixels: the reflected columns 16 at a time, by
          // the permute worked out above or each lane's column bounced and
          // its byte gathered (a step may overlap the columns inside, with
          // the same floats).
          if (left_from >= 0) {
            blur_store_float16(convert_float16(row_permute16(blur_load16(s + left_from), left_lanes)), line);
          } else {
            for (int i = 0; i < at; i += 16) blur16_edge16(line, s, lo_px, min(i, length - 16), width);
          }
          if (right_from >= 0) {
            blur_store_float16(convert_float16(row_permute16(blur_load16(s + right_from), right_lanes)),
                               line + right_at);
          } else {
            for (int i = inside1 - lo_px; i < length; i += 16) blur16_edge16(line, s, lo_px, min(i, length - 16), width);
          }
          has_bytes = true;
        } else {
          for (int x = lo_px; x < inside0; ++x) {
            const int col = bounce(x, width), from = col * step;
            for (int i = 0; i < step; ++i) BLUR16_PUT((x - lo_px) * step + i, col, from + i)
          }
          for (int x = inside1; x < run.y + dmax; ++x) {
            const int col = bounce(x, width), from = col * step;
            for (int i = 0; i < step; ++i) BLUR16_PUT((x - lo_px) * step + i, col, from + i)
          }
        }
        if (b1 - b0 < 16) {
          for (int b = b0; b < b1; ++b) BLUR16_PUT(at + b - b0, b / step, b)
        } else {
          // The lanes' tests gathered over the row: one reduction a row. The
          // aligned steps, then the one that ends the row (overlapping, its
          // block coded from its floats below); written out with and without
          // the mask test and the block codes.
          char16 any_below = 0, all_below = -1;
#define BLUR16_INSIDE_STEP(MASKED, CODES, o, i)                                              \
  {                                                                                          \
    const uchar16 u = blur_load16(s + (o));                                                  \
    float16 v = convert_float16(u);                                                          \
    char16 below = 0;                                                                        \
    if (MASKED) {                                                                            \
      below = blur_below(blur_mask16_at(m, image2mask_w, (o), mask_runs[i]), mask_thr);      \
      any_below |= below;                                                                    \
      all_below &= below;                                                                    \
      v = select(v, (float16)(-1.0f), convert_int16(below));                                 \
    }                                                                                        \
    blur_store_float16(v, line + at + (o) - b0);                                             \
    if (CODES) block_codes[inside_block + (i)] = blur16_byte_code(u, below, (MASKED));       \
  }
#define BLUR16_INSIDE(MASKED, CODES)                                                         \
  {                                                                                          \
    int b = b0, i = 0;                                                                       \
    for (; b + 16 <= b1; b += 16, ++i) BLUR16_INSIDE_STEP(MASKED, CODES, b, i)               \
    if (b < b1) BLUR16_INSIDE_STEP(MASKED, false, b1 - 16, i)                                \
  }
#if BLUR16_FLATS
          if (masked) {
            if (flats) {
              BLUR16_INSIDE(true, true)
            } else {
              BLUR16_INSIDE(true, false)
            }
          } else {
            if (flats) {
              BLUR16_INSIDE(false, true)
            } else {
              BLUR16_INSIDE(false, false)
            }
          }
#else
          if (masked) {
            BLUR16_INSIDE(true, false)
          } else {
            BLUR16_INSIDE(false, false)
          }
#endif
#undef BLUR16_INSIDE
#undef BLUR16_INSIDE_STEP
          // (Bytes as words: any() and all() of a vector become chains of scalar steps.)
          const ulong2 any_w = as_ulong2(any_below), all_w = as_ulong2(all_below);
          has_masked |= (any_w.x | any_w.y) != 0;
          has_bytes |= (all_w.x & all_w.y) != ~0UL;
        }
#undef BLUR16_PUT
        with_masked[slot] = has_masked;
        with_bytes[slot] = has_bytes;
#if BLUR16_FLATS
        if (flats) {
          local const float* block = cache + slot * pitch;
          for (int m = 0; m < min(inside_block, code_blocks); ++m) block_codes[m] = blur16_code(block + 16 * m);
          for (int m = inside_end; m < code_blocks; ++m) block_codes[m] = blur16_code(block + 16 * m);
          ushort* pairs = pair_codes[slot];
          for (int m = 0; m < BLUR16_CODES; m += 32) {
            const blur_ushort32 here = *(const blur_ushort32*)(block_codes + m);
            const blur_ushort32 next = *(const blur_ushort32*)(block_codes + m + 1);
            *(blur_ushort32*)(pairs + m) = here == next ? here : (blur_ushort32)BLUR16_MIXED;
          }
        }
#endif
      }
      taps[k] = line + (dx[k] - dmin) * step;
    }
    // A later tap's row may have taken an earlier one's slot.
    for (int k = 0; evicts && k < 16; ++k) resident = resident && tags[tap_rows[k] & (slots - 1)] == tap_rows[k];
    if (!resident) {
      blur16_row(dst, src, width, height, step, stride, c, mask, image2mask_w, image2mask_h, mask_stride,
                 mask_thr, src, 0.0f, 0.0f, 0, h, run);
      continue;
    }
    global uchar* out = dst + mad24(h, stride, first);
    global const uchar* centre = src + mad24(h, stride, first);
    // Eight (or four) steps at once: independent sums keep the adder busy.
    // Each starts from tap 0's product, which is the per-pixel code's 0 plus
    // that product (products are never negative). TAP is a tap's value, or
    // the centre's where its mask test failed; the loops are written out for
    // each, so that neither carries the other's test.
#define BLUR16_BLOCK(TAP, N, o)                                                          \
  {                                                                                       \
    float16 sum[N], mid[N];                                                               \
    _Pragma("unroll") for (int j = 0; j < N; ++j) {                                       \
      mid[j] = masked ? convert_float16(blur_load16(centre + (o) + 16 * j)) : 0.0f;       \
      sum[j] = TAP(vload16(j, taps[0] + (o)), mid[j]) * BLUR16_W[0];                      \
    }                                                                                     \
    for (int k = 1; k < 16; ++k) {                                                        \
      local const float* t = taps[k] + (o);                                               \
      _Pragma("unroll") for (int j = 0; j < N; ++j) sum[j] += TAP(vload16(j, t), mid[j]) * BLUR16_W[k]; \
    }                                                                                     \
    _Pragma("unroll") for (int j = 0; j < N; ++j) row_store16(BLUR16_BYTES(sum[j]), out + (o) + 16 * j); \
  }
// What is left after whole blocks goes in one block that ends at the row's
// end, over steps already written (with the same bytes): a step alone waits
// on its adder at every tap.
#define BLUR16_SUMS(TAP, from, to)                                                        \
  {                                                                                       \
    const int s_ = (from), e_ = (to);                                                     \
    int o = s_;                                                                           \
    for (; o + 128 <= e_; o += 128) BLUR16_BLOCK(TAP, 8, o)                               \
    if (o > s_ && e_ - o > 64) {                                                          \
      BLUR16_BLOCK(TAP, 8, e_ - 128)                                                      \
      o = e_;                                                                             \
    }                                                                                     \
    for (; o + 64 <= e_; o += 64) BLUR16_BLOCK(TAP, 4, o)                                 \
    if (o > s_ && o < e_) {                                                               \
      BLUR16_BLOCK(TAP, 4, e_ - 64)                                                       \
      o = e_;                                                                             \
    }                                                                                     \
    for (; o < e_; o += 16) {                                                             \
      const int b = min(o, e_ - 16);                                                      \
      BLUR16_BLOCK(TAP, 1, b)                                                             \
    }                                                                                     \
  }
// N steps of 16 bytes at the offsets at[0 ... N - 1], as BLUR16_BLOCK.
#define BLUR16_BLOCK_AT(TAP, N, at)                                                       \
  {                                                                                       \
    float16 sum[N], mid[N];                                                               \
    _Pragma("unroll") for (int j = 0; j < N; ++j) {                                       \
      mid[j] = masked ? convert_float16(blur_load16(centre + at[j])) : 0.0f;              \
      sum[j] = TAP(vload16(0, taps[0] + at[j]), mid[j]) * BLUR16_W[0];                    \
    }                                                                                     \
    for (int k = 1; k < 16; ++k) {                                                        \
      local const float* t = taps[k];                                                     \
      _Pragma("unroll") for (int j = 0; j < N; ++j) sum[j] += TAP(vload16(0, t + at[j]), mid[j]) * BLUR16_W[k]; \
    }                                                                                     \
    _Pragma("unroll") for (int j = 0; j < N; ++j) row_store16(BLUR16_BYTES(sum[j]), out + at[j]); \
  }
#if BLUR16_FLATS && BLUR16_LOOKUP
// Runs of blocks whose taps are all masked (bits of table_blocks), from the
// centre's table in 64-byte steps, which may cover other blocks: those are
// written after.
#define BLUR16_TABLE_RUNS                                                                 \
  for (uint m = table_blocks; m != 0;) {                                                  \
    const int j = __builtin_ctz(m);                                                       \
    const int e = j + __builtin_ctz(~(m >> j));                                           \
    for (int o = 16 * j; o < 16 * e; o += 64) {                                           \
      const int b = min(o, bytes - 64);                                                   \
      *(global blur_uchar64*)(out + b) = blur16_lookup64(*(global const blur_uchar64*)(centre + b), centre_table); \
    }                                                                                     \
    m &= e >= 32 ? 0u : ~0u << e;                                                         \
  }
#else
#define BLUR16_TABLE_RUNS
#endif
// A row with flat blocks (bits of `flat`, their codes in `codes`): the
// centre's table where all taps are masked, a value's byte where all taps
// read that value, and the other blocks summed eight (or four) at a time
// wherever they lie (a short group repeats its last block).
#if BLUR16_FLATS
#define BLUR16_ROW(TAP)                                                                   \
  if (flat == 0) {                                                                        \
    BLUR16_SUMS(TAP, 0, bytes)                                                            \
  } else {                                                                                \
    BLUR16_TABLE_RUNS                                                                     \
    for (ulong m = fill_blocks; m != 0;) {                                                \
      const int j = __builtin_ctzl(m);                                                    \
      const int e = j + 1 + __builtin_ctzl(~(fill_runs >> (j + 1)));                      \
      const uchar byte = flat_table[codes[j]];                                            \
      if (e - j >= 4) {                                                                   \
        for (int o = 16 * j; o < 16 * e; o += 64)                                         \
          *(global blur_bytes64*)(out + min(o, 16 * e - 64)) = (blur_bytes64)byte;        \
      } else {                                                                            \
        for (int o = 16 * j; o < 16 * e; o += 16) row_store16((uchar16)byte, out + o);    \
      }                                                                                   \
      m &= ~0UL << e;                                                                     \
    }                                                                                     \
    int at[8], n = 0;                                                                     \
    for (uint m = full_blocks & ~(fill_blocks | table_blocks); m != 0; m &= m - 1) {      \
      at[n++] = 16 * __builtin_ctz(m);                                                    \
      if (n == 8) {                                                                       \
        BLUR16_BLOCK_AT(TAP, 8, at)                                                       \
        n = 0;                                                                            \
      }                                                                                   \
    }                                                                                     \
    if (bytes < 512 && (bytes & 15) != 0) {                                               \
      at[n++] = bytes - 16;                                                               \
      if (n == 8) {                                                                       \
        BLUR16_BLOCK_AT(TAP, 8, at)                                                       \
        n = 0;                                                                            \
      }                                                                                   \
    }                                                                                     \
    if (n > 0) {                                                                          \
      for (int i = n; i < 8; ++i) at[i] = at[n - 1];                                      \
      if (n <= 4) {                                                                       \
        BLUR16_BLOCK_AT(TAP, 4, at)                                                       \
      } else {                                                                            \
        BLUR16_BLOCK_AT(TAP, 8, at)                                                       \
      }                                                                                   \
    }                                                                                     \
    if (bytes > 512) BLUR16_SUMS(TAP, 512, bytes)                                         \
  }
#else
#define BLUR16_ROW(TAP) BLUR16_SUMS(TAP, 0, bytes)
#endif
// Every sum lies in [0, 255): the products are never negative, and 16 taps
// of 255 sum to 254.99997 in this order (masked taps take the centre's
// byte). Truncation alone gives the byte the saturating conversion gives.
#define BLUR16_BYTES(s) convert_uchar16(convert_int16(s))
#define BLUR16_MASKED_TAP(t, centre) select((t), (centre), isless((t), 0.0f))
#define BLUR16_PLAIN_TAP(t, centre) (t)
#define BLUR16_CENTRE_TAP(t, centre) (centre)
    bool any_masked = false, any_bytes = false;
    for (int k = 0; masked && k < 16; ++k) {
      any_masked |= with_masked[tap_slots[k]];
      any_bytes |= with_bytes[tap_slots[k]];
    }
    uint flat = 0;
#if BLUR16_FLATS
    uint table_blocks = 0, fill_blocks = 0;
    ulong fill_runs = 0;
    ushort codes[32];
    // (Rows whose taps read nothing but masked positions take the table whole.)
    if (flats && (any_bytes || !masked)) {
      const blur_ushort32 c0 = *(const blur_ushort32*)(pair_codes[tap_slots[0]] + pair0[0]);
      blur_short32 same = c0 != (ushort)BLUR16_MIXED;
      for (int k = 1; k < 16; ++k) same &= *(const blur_ushort32*)(pair_codes[tap_slots[k]] + pair0[k]) == c0;
      flat = blur16_lanes(same) & full_blocks;
      *(blur_ushort32*)codes = c0;
      const uint all_masked = masked ? blur16_lanes(c0 == (ushort)BLUR16_ALL_MASKED) & flat : 0u;
      table_blocks = BLUR16_LOOKUP ? all_masked : 0u;
      fill_blocks = flat & ~all_masked;
      // Flat blocks after a flat block: they have its code (tap 0 finds
      // both in pairs that share a block), so runs of flat blocks are
      // written with one byte.
      fill_runs = fill_blocks & (fill_blocks << 1);
    }
#endif
    if (!any_masked) {
      BLUR16_ROW(BLUR16_PLAIN_TAP)
    } else if (!any_bytes) {
#if BLUR16_LOOKUP
      if (bytes >= 64) {
        for (int o = 0; o < bytes; o += 64) {
          const int b = min(o, bytes - 64);
          *(global blur_uchar64*)(out + b) = blur16_lookup64(*(global const blur_uchar64*)(centre + b), centre_table);
        }
        continue;
      }
#endif
      BLUR16_SUMS(BLUR16_CENTRE_TAP, 0, bytes)
    } else {
      BLUR16_ROW(BLUR16_MASKED_TAP)
    }
#undef BLUR16_ROW
#undef BLUR16_TABLE_RUNS
#undef BLUR16_BLOCK_AT
#undef BLUR16_SUMS
#undef BLUR16_BLOCK
#undef BLUR16_MASKED_TAP
#undef BLUR16_BYTES
#undef BLUR16_PLAIN_TAP
#undef BLUR16_CENTRE_TAP
  }
  return true;
}
#undef blur_store_float16
#undef BLUR16_LANE
#endif

#ifdef TESSIK_ROW_SHAPE
// Rows [h0, h1), pixels [run.x, run.y), of blur_opt16's row shape.
inline void blur16_rows(global uchar* dst, global const uchar* src, int width, int height, int step, int stride,
                        global const int* c, global const uchar* mask, float image2mask_w, float image2mask_h,
                        int mask_stride, int mask_thr, global const uchar* region, float img2reg_w,
                        float img2reg_h, int reg_stride, int h0, int h1, int2 run, local float* cache) {
  if (reg_stride <= 0 && step == 1 &&
      blur16_cached(dst, src, width, height, step, stride, c, mask, image2mask_w, image2mask_h, mask_stride,
                    mask_thr, h0, h1, run, cache))
    return;
  for (int r = h0; r < h1; ++r)
    blur16_row(dst, src, width, height, step, stride, c, mask, image2mask_w, image2mask_h, mask_stride,
               mask_thr, region, img2reg_w, img2reg_h, reg_stride, r, run);
}

// The least and greatest bounce(v, limit) over v in [lo, hi]. bounce() is
// monotone between the points listed, so its extremes lie at the ends or at
// those points.
inline int2 bounce_span(int lo, int hi, int limit) {
  const int a = bounce(lo, limit), b = bounce(hi, limit);
  int2 span = (int2)(min(a, b), max(a, b));
  const int points[10] = {-2 * limit, -2 * limit + 1, -limit, -limit + 1, -1, 0,
                          limit - 1, limit, 2 * limit - 1, 2 * limit};
  for (int i = 0; i < 10; ++i) {
    if (points[i] < lo || points[i] > hi) continue;
    const int v = bounce(points[i], limit);
    span = (int2)(min(span.x, v), max(span.y, v));
  }
  return span;
}

// Rows [h0, h1), pixels [run.x, run.y), of a closing's one launch
// (opencl/morphology.cpp).
row_shape_fn void closing_rows(global uchar* restrict dst, global const uchar* restrict src, int width,
                               int height, int step, int stride, int range, int2 run, int h0, int h1,
                               local uchar* restrict scratch);

// The background-blur node's mask smoothing in one launch (SmoothMask): two
// unmasked blurs of a one-byte image and a closing, blur_opt16 enqueued over
// three dimensions (bands of rows in order, 1, 1), every row one run, with
// the first blur's offsets in c[0 ... 15], the second's in c[16 ... 31] and
// the closing's radius (1 to 3) in c[32]; `scratch` holds two images of the
// source's layout per band. A band's output rows need the second blur's rows
// [b0, b1), and those the first blur's rows the second one's taps reach: the
// band makes them itself, into its own two images, so that the bands share
// nothing but the source and every step is the code of its own launch.
row_shape_fn void blur16_smooth_mask(global uchar* dst, global const uchar* src, int width, int height,
                                     int stride, global const int* c, global uchar* scratch,
                                     local float* cache) {
  const int band = (height + get_global_size(0) - 1) / get_global_size(0);
  const int h0 = get_global_id(0) * band, h1 = min(h0 + band, height);
  if (h0 >= h1) return;
  const int range = c[32];
  const int image = mad24(height, stride, 0);
  global uchar* first = scratch + 2 * image * get_global_id(0);
  global uchar* second = first + image;
  const int b0 = max(h0 - 2 * range, 0), b1 = min(h1 + 2 * range, height);
  int lo = 0, hi = 0;
  for (int k = 16; k < 32; ++k) {
    lo = min(lo, c[k]);
    hi = max(hi, c[k]);
  }
  const int2 rows = bounce_span(b0 + lo, b1 - 1 + hi, height);
  const int2 run = (int2)(0, width);
  blur16_rows(first, src, width, height, 1, stride, c, src, 0.0f, 0.0f, 0, 0, src, 0.0f, 0.0f, 0, rows.x,
              rows.y + 1, run, cache);
  blur16_rows(second, first, width, height, 1, stride, c + 16, first, 0.0f, 0.0f, 0, 0, first, 0.0f, 0.0f, 0,
              b0, b1, run, cache);
  closing_rows(dst, second, width, height, 1, stride, range, run, h0, h1, (local uchar*)cache);
}
#endif

// 16-tap blur; taps landing on mask values below mask_thr fall back to the
// centre pixel, pixels whose region value is 0 are copied.
// Work item: global id 0 = row (or band of rows), global id 1 = column (or
// run of columns); over three dimensions, the mask smoothing above.
kernel void blur_opt16(global uchar* dst, global const uchar* src, int width,
                       int height, int step, int stride, global const int* c,
                       global const uchar* mask, float image2mask_w,
                       float image2mask_h, int mask_stride, int mask_thr,
                       global const uchar* region, float img2reg_w,
                       float img2reg_h, int reg_stride) {
#pragma OPENCL FP_CONTRACT OFF
#ifdef TESSIK_ROW_SHAPE
  local float blur16_cache[BLUR16_CACHE_FLOATS] __attribute__((aligned(64)));
  if (get_work_dim() == 3) {
    // The scratch images come in the mask's place (its test is off there).
    blur16_smooth_mask(dst, src, width, height, stride, c, (global uchar*)mask, blur16_cache);
    return;
  }
#endif
  const int h = get_global_id(0);
  const int runs = get_global_size(1);
  if (runs >= width) {
    blur16_pixel(dst, src, width, height, step, stride, c, mask, image2mask_w,
                 image2mask_h, mask_stride, mask_thr, region, img2reg_w,
                 img2reg_h, reg_stride, h, get_global_id(1));
    return;
  }
#ifdef TESSIK_ROW_SHAPE
  const int2 run = row_run(get_global_id(1), runs, width);
  const int band = blur16_band(height);
  const int h0 = h * band;
  blur16_rows(dst, src, width, height, step, stride, c, mask, image2mask_w, image2mask_h, mask_stride, mask_thr,
              region, img2reg_w, img2reg_h, reg_stride, h0, min(h0 + band, height), run, blur16_cache);
#endif
}

constant int BLUR8_RY[8] = {4, 3, 6, 2, 1, 0, 5, 7};
constant int BLUR8_RX[8] = {2, 5, 4, 1, 6, 3, 7, 0};
constant float BLUR8_W[8] = {0.190281255f, 0.190281255f, 0.190281255f,
                             0.123725141f, 0.092860836f, 0.092860836f,
                             0.080448862f, 0.039260560f};

// Output pixel (w, h) of blur_opt8.
inline void blur8_pixel(global uchar* dst, global const uchar* src, int width,
                        int height, int step, int stride, constant int* c,
                        int h, int w) {
#pragma OPENCL FP_CONTRACT OFF
  int offsets[8];
  for (int k = 0; k < 8; ++k)
    offsets[k] = mad24(bounce(h + c[BLUR8_RY[k]], height), stride,
                       mul24(bounce(w + c[BLUR8_RX[k]], width), step));
  const int centre = mad24(h, stride, mul24(w, step));
  for (int i = 0; i < step; ++i) {
    float sum = 0.0f;
    for (int k = 0; k < 8; ++k) sum += (float)src[offsets[k] + i] * BLUR8_W[k];
    dst[centre + i] = convert_uchar_sat(sum);
  }
}

// 8-tap blur with offsets computed on the host; shapes as blur_opt16.
kernel void blur_opt8(global uchar* dst, global const uchar* src, int width,
                      int height, int step, int stride, constant int* c) {
#pragma OPENCL FP_CONTRACT OFF
  const int h = get_global_id(0);
  const int runs = get_global_size(1);
  if (runs >= width) {
    blur8_pixel(dst, src, width, height, step, stride, c, h, get_global_id(1));
    return;
  }
#ifdef TESSIK_ROW_SHAPE
  const int2 run = row_run(get_global_id(1), runs, width);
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
  // Four steps at once, as in blur_opt16.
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
#endif
}
)CLC");

[[maybe_unused]] const bool kRegistered = RegisterKernelSource(kSource.c_str(), kSource.size());

// Rows and bytes per work item of blur_opt16's row shape: for pixels of
// several bytes or with a region test, runs of RowRuns in bands of 8 rows;
// for one-byte pixels (the masks) otherwise, runs short enough for the
// kernel's float rows (blur16_cached) in equal bands of at least
// kBlur16CachedItemBytes output bytes, and no more than
// kBlur16CachedItemsPerUnit items per compute unit: each source row a band's
// taps reach is converted once per band, so tall bands convert little more
// than the image (the conversion is about half the time of a masked blur),
// while enough of them still share out evenly over the device's threads; and
// each item handed to a thread costs a wake-up.
constexpr size_t kBlur16Band = 8;
constexpr size_t kBlur16CachedRunBytes = 512;
constexpr size_t kBlur16CachedItemBytes = 32 * 1024;
constexpr size_t kBlur16CachedItemsPerUnit = 6;

// The mask smoothing's one launch: rows of at most one run of the cached
// blur and of the closing (kBlur16CachedRunBytes, the closing's 512), windows
// its kernel reaches in one pass (the closing's 3), and bands of at least
// kSmoothItemBytes output bytes: each band makes its halo rows of both blurs
// again, so few tall bands. Each band has two scratch images of its own:
// at most kSmoothMaxBands bands, and images of at most kSmoothMaxImageBytes.
constexpr uint32_t kSmoothMaxWidth = 512;
constexpr int64_t kSmoothMaxRadius = 3;
constexpr size_t kSmoothItemBytes = 64 * 1024;
constexpr size_t kSmoothMaxBands = 4;
constexpr size_t kSmoothMaxImageBytes = 1 << 20;

// The bound the device applies to its offsets, so positions cannot overflow.
constexpr double kMaxOffset = 1 << 24;
constexpr float kMaxOffsetF = 1 << 24;

struct ScaledLookup {
  std::shared_ptr<Image> image;
  cl_float to_x = 0.0f;
  cl_float to_y = 0.0f;
  cl_int stride = 0;
};

ScaledLookup Lookup(const std::shared_ptr<Image>& image, uint32_t width, uint32_t height) {
  ScaledLookup l;
  if (!image) return l;
  l.image = image;
  l.to_x = static_cast<float>(image->width() - 1) / static_cast<float>(width);
  l.to_y = static_cast<float>(image->height() - 1) / static_cast<float>(height);
  l.stride = KernelInt(image->stride(), "stride");
  return l;
}

// Offsets worked out on the host for a CPU device: handed over with the
// buffer's creation, which enqueues nothing (a launch there costs about what
// the whole blur of a small mask does).
template <size_t N>
std::shared_ptr<cl::Buffer> HostOffsets(Queue& queue, const std::array<cl_int, N>& values) {
  return std::make_shared<cl::Buffer>(queue.context()->context(), CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                                      sizeof(values), const_cast<cl_int*>(values.data()));
}

}  // namespace

std::array<int32_t, 16> Blur16TapOffsets(float scale) {
#if defined(__clang__)
#pragma clang fp contract(off)
#endif
  std::array<int32_t, 16> c{};
  for (int i = 0; i < 16; ++i) {
    // init_blur16_const's steps, each rounded to single precision.
    const float v = static_cast<float>(2 * i + 1) / 32.0f;
    const float spread = (v - 0.5f) * scale;
    const float at = 0.5f + spread;
    // Truncated toward zero; NaN gives 0, and the bound keeps positions far
    // from overflow, as on the device.
    c[i] = std::isnan(at) ? 0 : static_cast<int32_t>(std::clamp(std::trunc(at), -kMaxOffsetF, kMaxOffsetF));
  }
  return c;
}

std::shared_ptr<Image> Blur16(Queue& queue, const std::shared_ptr<Image>& src, float scale,
                              const std::shared_ptr<Image>& mask, int32_t mask_thr,
                              const std::shared_ptr<Image>& region, cl::Event* event_slot) {
  const uint32_t width = src->width();
  const uint32_t height = src->height();
  const ScaledLookup m = Lookup(mask, width, height);
  const ScaledLookup r = Lookup(region, width, height);
  const cl_int thr = mask ? mask_thr : 0;

  cl::Kernel blur = queue.GetKernel("blur_opt16");
  auto dst = MakeImage(queue.allocator(), src->format(), src->stride(), width, height);

  // An absent mask or region is bound to the source; its test is off.
  auto set_args = [&](const auto& offsets) {
    SetArgs(blur, dst, src, static_cast<cl_int>(width), static_cast<cl_int>(height),
            static_cast<cl_int>(image::BytesPerPixel(src->format())), KernelInt(src->stride(), "stride"),
            offsets, m.image ? m.image : src, m.to_x, m.to_y, m.stride, thr, r.image ? r.image : src, r.to_x,
            r.to_y, r.stride);
  };
  if (queue.shape() == LaunchShape::kRows) {
    auto offsets = HostOffsets(queue, Blur16TapOffsets(scale));
    set_args(*offsets);
    const size_t bpp = image::BytesPerPixel(src->format());
    const bool cached = r.stride <= 0 && bpp == 1;
    size_t runs = RowRuns(width, bpp);
    if (cached && width > 1)
      runs = std::min<size_t>((size_t{width} * bpp + kBlur16CachedRunBytes - 1) / kBlur16CachedRunBytes, width - 1);
    // A one-pixel row is the per-pixel code in both shapes, one row per item.
    size_t rows = runs < width ? kBlur16Band : 1;
    if (cached && runs < width) {
      const size_t run_bytes = (size_t{width} + runs - 1) / runs;
      const cl::Device device = queue.context()->context().getInfo<CL_CONTEXT_DEVICES>().at(0);
      const size_t units = std::max<cl_uint>(device.getInfo<CL_DEVICE_MAX_COMPUTE_UNITS>(), 1);
      const size_t most = (kBlur16CachedItemsPerUnit * units + runs - 1) / runs;
      const size_t bands =
          std::clamp<size_t>(std::min(size_t{height} * run_bytes / kBlur16CachedItemBytes, most), 1, height);
      rows = (size_t{height} + bands - 1) / bands;
    }
    LaunchWithEvent(queue, blur, {(size_t{height} + rows - 1) / rows, runs}, {dst, src, offsets, mask, region},
                    kOneItem, event_slot);
    return dst;
  }
  // Rows are split into work-groups that divide the width exactly; a group
  // never exceeds what the device, nor what this kernel on it, accepts.
  const cl::Device device = queue.context()->context().getInfo<CL_CONTEXT_DEVICES>().at(0);
  const size_t device_group = device.getInfo<CL_DEVICE_MAX_WORK_GROUP_SIZE>();
  const size_t kernel_group = blur.getWorkGroupInfo<CL_KERNEL_WORK_GROUP_SIZE>(device);
  const auto max_group = static_cast<uint32_t>(std::min(device_group, kernel_group));
  const size_t local[2] = {1, std::gcd(width, std::max<uint32_t>(max_group, 1))};

  cl::Kernel init = queue.GetKernel("init_blur16_const");
  auto offsets = std::make_shared<Buffer>(queue.allocator(), 16 * sizeof(cl_int));
  SetArgs(init, *offsets, static_cast<cl_float>(scale));
  set_args(*offsets);
  Launch(queue, init, {16}, {offsets});
  LaunchWithEvent(queue, blur, {height, width}, {dst, src, offsets, mask, region}, width ? local : nullptr,
                  event_slot);
  return dst;
}

std::shared_ptr<Image> SmoothMask(Queue& queue, const std::shared_ptr<Image>& src, float first_scale,
                                  float second_scale, int32_t radius) {
  const uint32_t width = src->width();
  const uint32_t height = src->height();
  const int64_t r = std::abs(int64_t{radius});
  const size_t image_bytes = static_cast<size_t>(src->stride()) * height;
  if (queue.shape() != LaunchShape::kRows || image::BytesPerPixel(src->format()) != 1 || width < 16 ||
      width > kSmoothMaxWidth || image_bytes > kSmoothMaxImageBytes || r < 1 || r > kSmoothMaxRadius) {
    auto blurred = Blur16(queue, Blur16(queue, src, first_scale), second_scale);
    return Closing(queue, blurred, radius);
  }
  std::array<cl_int, 33> c{};
  const std::array<int32_t, 16> first = Blur16TapOffsets(first_scale);
  const std::array<int32_t, 16> second = Blur16TapOffsets(second_scale);
  std::copy(first.begin(), first.end(), c.begin());
  std::copy(second.begin(), second.end(), c.begin() + 16);
  c[32] = static_cast<cl_int>(r);
  const size_t bands =
      std::clamp<size_t>(size_t{height} * width / kSmoothItemBytes, 1, std::min<size_t>(height, kSmoothMaxBands));
  auto scratch = std::make_shared<Buffer>(queue.allocator(), 2 * bands * image_bytes);
  auto offsets = HostOffsets(queue, c);
  cl::Kernel blur = queue.GetKernel("blur_opt16");
  auto dst = MakeImage(queue.allocator(), src->format(), src->stride(), width, height);
  // The scratch travels in the mask's place (the mask test is off).
  SetArgs(blur, dst, src, static_cast<cl_int>(width), static_cast<cl_int>(height), cl_int{1},
          KernelInt(src->stride(), "stride"), *offsets, *scratch, 0.0f, 0.0f, cl_int{0}, cl_int{0}, src, 0.0f,
          0.0f, cl_int{0});
  Launch(queue, blur, {bands, 1, 1}, {dst, src, offsets, scratch}, kOneItem);
  return dst;
}

std::shared_ptr<Image> Blur8(Queue& queue, const std::shared_ptr<Image>& src, float scale,
                             cl::Event* event_slot) {
  static const double kM[8] = {-0.4375, -0.3125, -0.1875, -0.0625, 0.0625, 0.1875, 0.3125, 0.4375};
  cl_int c[8];
  for (int k = 0; k < 8; ++k) {
    const double v = 0.5 + kM[k] * static_cast<double>(scale);
    c[k] = static_cast<cl_int>(std::isnan(v) ? 0.0 : std::clamp(std::trunc(v), -kMaxOffset, kMaxOffset));
  }
  cl::Kernel kernel = queue.GetKernel("blur_opt8");
  auto dst = MakeImage(queue.allocator(), src->format(), src->stride(), src->width(), src->height());
  auto offsets = std::make_shared<Buffer>(queue.allocator(), sizeof(c));
  offsets->Write(queue, c, 0, sizeof(c));
  SetArgs(kernel, dst, src, static_cast<cl_int>(src->width()), static_cast<cl_int>(src->height()),
          static_cast<cl_int>(image::BytesPerPixel(src->format())), KernelInt(src->stride(), "stride"),
          *offsets);
  if (queue.shape() == LaunchShape::kRows) {
    const size_t runs = RowRuns(src->width(), image::BytesPerPixel(src->format()));
    LaunchWithEvent(queue, kernel, {src->height(), runs}, {dst, src, offsets}, kOneItem, event_slot);
  } else {
    LaunchWithEvent(queue, kernel, {src->height(), src->width()}, {dst, src, offsets}, nullptr, event_slot);
  }
  return dst;
}

}  // namespace opencl
