// The row shape of Blur16 on one-byte pixels without region test
// (blur16_cached): the band's source rows converted once each into float rows
// of local memory, and the sums of every output row from those.
#ifdef TESSIK_ROW_SHAPE
// Float rows of the source kept in local memory for the unmasked blur of a
// band (blur16_cached): at most BLUR16_SLOTS rows, BLUR16_CACHE_FLOATS floats.
#define BLUR16_SLOTS 64
enum { BLUR16_CACHE_FLOATS = 48 * 640 };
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

// Inlined wherever called: each step below is a part of blur16_cached and
// compiles into it, its state in the caller's registers and arrays.
#if defined(__clang__)
#define blur16_step __attribute__((always_inline)) inline
#else
#define blur16_step inline
#endif

// What blur16_cached works out once for its band: the taps' reach, the
// layout of the slots and of their flat blocks, and the permutes of the
// reflected columns.
typedef struct {
  int2 run;
  int dmin, dmax, rymin, rymax;
  int first, bytes, length, lo_px, inside0, inside1, at, pad, pitch, slots, b0, b1;
  bool masked, evicts;
  int left_from, right_from, right_at;
  uchar16 left_lanes, right_lanes;
#if BLUR16_FLATS
  bool flats;
  int code_blocks, inside_block, inside_end;
  uint full_blocks;
#endif
} blur16_layout;

// blur16_cached's arrays: the taps' offsets, each slot's row (tags) and what
// it holds, the mask columns of the inside steps, and the flat blocks' codes
// and tables.
typedef struct {
  int* dx;
  int* ry;
  int* tags;
  uchar* with_masked;
  uchar* with_bytes;
  int* mask_runs;
#if BLUR16_FLATS
  int* pair0;
  ushort (*pair_codes)[BLUR16_CODES];
  ushort* block_codes;
  uchar* flat_table;
#endif
#if BLUR16_LOOKUP
  blur_char64* centre_table;
#endif
} blur16_tables;

// The taps' offsets (into T) and the layout of the band's slots; false where
// the rows are too long for the cache or shorter than 16 bytes.
blur16_step bool blur16_slots_of(blur16_layout* L, const blur16_tables* T, global const int* c, int width,
                                 int step, int mask_thr, int2 run) {
  int* dx = T->dx;
  int* ry = T->ry;
  int dmin = 0, dmax = 0;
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
  *L = (blur16_layout){.run = run, .dmin = dmin, .dmax = dmax, .first = first, .bytes = bytes,
                       .length = length, .lo_px = lo_px, .inside0 = inside0, .inside1 = inside1,
                       .at = at, .pad = pad, .pitch = pitch, .slots = slots, .masked = mask_thr > 0};
  return true;
}

// The band's tables before its first row: no slot holds a row, no block is
// coded; where flat blocks are looked for, their layout, and the flat bytes
// by value.
blur16_step void blur16_tables_init(const blur16_tables* T, blur16_layout* L) {
#pragma OPENCL FP_CONTRACT OFF
  const bool masked = L->masked;
  for (int i = 0; i < L->slots; ++i) T->tags[i] = -1;
#if BLUR16_FLATS
  // Tap k reads the 16 output bytes from 16 j at slot float e + 16 j, e =
  // pad + dx[k] - dmin (from the slot's aligned start): within pair
  // pair0[k] + j. Flat blocks are looked for in rows of whole 64-byte steps
  // whose taps reach few enough blocks.
  const int pad = L->pad, dmin = L->dmin, bytes = L->bytes;
  const int reach = (pad + L->dmax - dmin) >> 4;
  const bool flats = bytes >= 64 && reach + 32 < BLUR16_CODES;
  L->flats = flats;
  for (int k = 0; k < 16; ++k) T->pair0[k] = (pad + T->dx[k] - dmin) >> 4;
  L->code_blocks = min(L->pitch >> 4, reach + 33);
  // Block codes of the slot being filled: the aligned blocks of the columns
  // inside the image from their bytes, the others (reflected columns, the
  // last step's overlap) from their floats; none past the slot.
  for (int m = 0; m < BLUR16_CACHE_FLOATS / 256 + 8; ++m) T->block_codes[m] = BLUR16_MIXED;
  L->full_blocks = bytes >= 512 ? ~0u : (1u << (bytes >> 4)) - 1u;
  // The byte of a pixel whose 16 taps all read the value v, by v: the sums
  // of blur16_sum_row on equal terms, in the same order, for the 256 values
  // at once. It serves the flat blocks, and the pixels whose every tap fell
  // back to the centre (their taps all read the centre's byte).
  for (int i = 0; (flats || masked) && i < 16; ++i) {
    const float16 v = convert_float16((int16)(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15) + 16 * i);
    float16 sum = v * BLUR16_W[0];
    for (int k = 1; k < 16; ++k) sum += v * BLUR16_W[k];
    vstore16(convert_uchar16(convert_int16(sum)), i, T->flat_table);
  }
#endif
#if BLUR16_LOOKUP
  // flat_table laid out for blur16_lookup64: each 16 entries in every 16-byte lane.
  for (int i = 0; masked && i < 16; ++i) {
    const char16 t = as_char16(vload16(i, T->flat_table));
    T->centre_table[i] = __builtin_shufflevector(t, t, BLUR16_LANE, BLUR16_LANE, BLUR16_LANE, BLUR16_LANE);
  }
#endif
}

// What the band's taps reach: the rows (whether a tap's row may take
// another's slot), the reflected columns (their permutes), the blocks of the
// columns inside the image, and those columns' mask columns.
blur16_step void blur16_reach_of(blur16_layout* L, const blur16_tables* T, int width, int height, int step,
                                 float image2mask_w) {
  const bool masked = L->masked;
  const int slots = L->slots, length = L->length, lo_px = L->lo_px, at = L->at;
  int rymin = 0, rymax = 0;
  for (int k = 0; k < 16; ++k) {
    rymin = min(rymin, T->ry[k]);
    rymax = max(rymax, T->ry[k]);
  }
  L->rymin = rymin;
  L->rymax = rymax;
  // Unless a tap is reflected twice (offsets of the image's height or more),
  // the rows of one output row's taps lie within rymax - rymin + 1 rows, or
  // within the image: with fewer of those than slots, no tap's row can take
  // another's slot, and the residency test (blur16_row_taps) has nothing to find.
  L->evicts = height > slots && (rymax - rymin >= slots || -rymin >= height || rymax >= height);
  // The columns inside the image are converted 16 bytes at a time, from the
  // same columns in every row: their mask columns are worked out once.
  const int b0 = L->inside0 * step, b1 = L->inside1 * step;
  L->b0 = b0;
  L->b1 = b1;
  // Unmasked one-byte rows whose reflected columns at either end fit one
  // step of 16 floats, all from 16 bytes of the row: that step is those
  // bytes permuted, the same in every row (else blur16_edge16's steps).
  int left_from = -1, right_from = -1;
  uchar16 left_lanes = 0, right_lanes = 0;
  const int right_at = length - 16;
  if (!masked && step == 1 && width >= 16) {
    if (at > 0 && at <= 16) left_from = blur16_edge_bytes(lo_px, width, &left_lanes);
    if (L->inside1 - lo_px < length && length - (L->inside1 - lo_px) <= 16)
      right_from = blur16_edge_bytes(lo_px + right_at, width, &right_lanes);
  }
  L->left_from = left_from;
  L->right_from = right_from;
  L->right_at = right_at;
  L->left_lanes = left_lanes;
  L->right_lanes = right_lanes;
#if BLUR16_FLATS
  L->inside_block = (L->pad + at) >> 4;
  L->inside_end = L->inside_block + (b1 - b0 >= 16 ? (b1 - b0) >> 4 : 0);
#endif
  for (int b = b0, i = 0; masked && b < b1; b += 16, ++i) T->mask_runs[i] = blur_mask16_run(image2mask_w, min(b, b1 - 16));
}

// The source row that enters the slots four output rows after row h, and
// that output row, fetched ahead: a new row each output row, from memory
// where the image is larger than the caches, would stall its conversion.
blur16_step void blur16_prefetch(global uchar* dst, global const uchar* src, int height, int stride,
                                 const blur16_layout* L, int h, int h1) {
#if defined(__clang__)
  const int ahead = h + L->rymax + 4;
  if (ahead < height)
    for (int x = L->inside0; x < L->inside1; x += 64) __builtin_prefetch(src + mad24(ahead, stride, x));
  if (h + 4 < h1)
    for (int x = L->first; x < L->first + L->bytes; x += 64) __builtin_prefetch(dst + mad24(h + 4, stride, x), 1);
#endif
}

// Stores the masked value of source byte b of column x (one-byte pixels when
// masked) at line[i], noting in has_masked and has_bytes what it stored.
#define BLUR16_PUT(i, x, b)                                                   \
  {                                                                           \
    const bool below = masked && (int)m[(int)(image2mask_w * (float)(x))] < mask_thr; \
    has_masked |= below;                                                      \
    has_bytes |= !below;                                                      \
    line[i] = below ? -1.0f : (float)s[b];                                    \
  }

// The columns of a slot beyond the image, from source row s (mask row m):
// line[0 ... at) and the columns from inside1 on.
blur16_step void blur16_fill_edges(local float* line, global const uchar* s, global const uchar* m,
                                   const blur16_layout* L, float image2mask_w, int mask_thr, int width,
                                   int step, bool* held_masked, bool* held_bytes) {
#pragma OPENCL FP_CONTRACT OFF
  const bool masked = L->masked;
  const int lo_px = L->lo_px, length = L->length, at = L->at;
  const int inside0 = L->inside0, inside1 = L->inside1;
  bool has_masked = false, has_bytes = false;
  if (!masked && step == 1) {
    // Unmasked one-byte pixels: the reflected columns 16 at a time, by
    // the permute worked out in blur16_reach_of or each lane's column
    // bounced and its byte gathered (a step may overlap the columns inside,
    // with the same floats).
    if (L->left_from >= 0) {
      blur_store_float16(convert_float16(row_permute16(blur_load16(s + L->left_from), L->left_lanes)), line);
    } else {
      for (int i = 0; i < at; i += 16) blur16_edge16(line, s, lo_px, min(i, length - 16), width);
    }
    if (L->right_from >= 0) {
      blur_store_float16(convert_float16(row_permute16(blur_load16(s + L->right_from), L->right_lanes)),
                         line + L->right_at);
    } else {
      for (int i = inside1 - lo_px; i < length; i += 16) blur16_edge16(line, s, lo_px, min(i, length - 16), width);
    }
    has_bytes = true;
  } else {
    for (int x = lo_px; x < inside0; ++x) {
      const int col = bounce(x, width), from = col * step;
      for (int i = 0; i < step; ++i) BLUR16_PUT((x - lo_px) * step + i, col, from + i)
    }
    for (int x = inside1; x < L->run.y + L->dmax; ++x) {
      const int col = bounce(x, width), from = col * step;
      for (int i = 0; i < step; ++i) BLUR16_PUT((x - lo_px) * step + i, col, from + i)
    }
  }
  *held_masked |= has_masked;
  *held_bytes |= has_bytes;
}

// The columns of a slot inside the image, source bytes [b0, b1) of row s
// (mask row m) at line[at ...], with the block codes of their aligned blocks
// where flat blocks are looked for.
blur16_step void blur16_fill_inside(local float* line, global const uchar* s, global const uchar* m,
                                    const blur16_layout* L, const blur16_tables* T, float image2mask_w,
                                    int mask_thr, int step, bool* held_masked, bool* held_bytes) {
#pragma OPENCL FP_CONTRACT OFF
  const bool masked = L->masked;
  const int at = L->at, b0 = L->b0, b1 = L->b1;
  const int* mask_runs = T->mask_runs;
#if BLUR16_FLATS
  const bool flats = L->flats;
  const int inside_block = L->inside_block;
  ushort* block_codes = T->block_codes;
#endif
  bool has_masked = false, has_bytes = false;
  if (b1 - b0 < 16) {
    for (int b = b0; b < b1; ++b) BLUR16_PUT(at + b - b0, b / step, b)
  } else {
    // The lanes' tests gathered over the row: one reduction a row. The
    // aligned steps, then the one that ends the row (overlapping, its
    // block coded from its floats in blur16_code_pairs); written out with
    // and without the mask test and the block codes.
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
  *held_masked |= has_masked;
  *held_bytes |= has_bytes;
}
#undef BLUR16_PUT

#if BLUR16_FLATS
// The pair codes of a slot just filled (its first float at `block`, the
// slot's aligned start), from the block codes of its columns inside the image
// (blur16_fill_inside) and of the others, coded here from their floats.
blur16_step void blur16_code_pairs(local const float* block, const blur16_layout* L, const blur16_tables* T,
                                   int slot) {
  ushort* block_codes = T->block_codes;
  const int inside_block = L->inside_block, inside_end = L->inside_end, code_blocks = L->code_blocks;
    for (int m = 0; m < min(inside_block, code_blocks); ++m) block_codes[m] = blur16_code(block + 16 * m);
    for (int m = inside_end; m < code_blocks; ++m) block_codes[m] = blur16_code(block + 16 * m);
    ushort* pairs = T->pair_codes[slot];
    for (int m = 0; m < BLUR16_CODES; m += 32) {
      const blur_ushort32 here = *(const blur_ushort32*)(block_codes + m);
      const blur_ushort32 next = *(const blur_ushort32*)(block_codes + m + 1);
      *(blur_ushort32*)(pairs + m) = here == next ? here : (blur_ushort32)BLUR16_MIXED;
    }
}
#endif

// Converts source row `row` into `slot` (its first column's float at `line`):
// the columns beyond the image, those inside, what the row holds and, where
// flat blocks are looked for, its pair codes.
blur16_step void blur16_fill_slot(local float* cache, local float* line, global const uchar* src, int stride,
                                  global const uchar* mask, int mask_stride, float image2mask_w,
                                  float image2mask_h, int mask_thr, int width, int step, const blur16_layout* L,
                                  const blur16_tables* T, int row, int slot) {
#pragma OPENCL FP_CONTRACT OFF
  T->tags[slot] = row;
  global const uchar* s = src + mad24(row, stride, 0);
  global const uchar* m = mask + mad24((int)(image2mask_h * (float)row), mask_stride, 0);
  bool has_masked = false, has_bytes = false;
  blur16_fill_edges(line, s, m, L, image2mask_w, mask_thr, width, step, &has_masked, &has_bytes);
  blur16_fill_inside(line, s, m, L, T, image2mask_w, mask_thr, step, &has_masked, &has_bytes);
  T->with_masked[slot] = has_masked;
  T->with_bytes[slot] = has_bytes;
#if BLUR16_FLATS
  if (L->flats) blur16_code_pairs(cache + slot * L->pitch, L, T, slot);
#endif
}

// The taps of output row h: each tap's source row, converted into its slot
// unless the slot holds it already; taps[k], tap k's first float for the
// run, and tap_slots[k], its slot. False where a later tap's row has taken an
// earlier one's slot.
blur16_step bool blur16_row_taps(local const float** taps, int* tap_slots, local float* cache,
                                 global const uchar* src, int stride, global const uchar* mask, int mask_stride,
                                 float image2mask_w, float image2mask_h, int mask_thr, int width, int height,
                                 int step, const blur16_layout* L, const blur16_tables* T, int h) {
  int tap_rows[16];
  bool resident = true;
  // Away from the top and bottom, bounce() leaves every tap's row as it is.
  const bool inside = h + L->rymin >= 0 && h + L->rymax < height;
  for (int k = 0; k < 16; ++k) {
    int row = h + T->ry[k];
    if (!inside) row = bounce(row, height);
    const int slot = row & (L->slots - 1);
    tap_rows[k] = row;
    tap_slots[k] = slot;
    local float* line = cache + slot * L->pitch + L->pad;
    if (T->tags[slot] != row)
      blur16_fill_slot(cache, line, src, stride, mask, mask_stride, image2mask_w, image2mask_h, mask_thr, width,
                       step, L, T, row, slot);
    taps[k] = line + (T->dx[k] - L->dmin) * step;
  }
  // A later tap's row may have taken an earlier one's slot.
  for (int k = 0; L->evicts && k < 16; ++k) resident = resident && T->tags[tap_rows[k] & (L->slots - 1)] == tap_rows[k];
  return resident;
}

// How the 16-byte blocks of an output row are made (blur16_sum_row): whether
// its taps read masked positions and bytes; where flat blocks are looked for,
// the flat ones (their pair codes in the row's `codes`), those of them whose
// taps are all masked (table_blocks) and the others (fill_blocks), and the
// flat blocks that follow a flat block (fill_runs).
typedef struct {
  bool any_masked, any_bytes;
  uint flat;
#if BLUR16_FLATS
  uint table_blocks, fill_blocks;
  ulong fill_runs;
#endif
} blur16_row_blocks;

// The blocks of an output row whose taps are in tap_slots.
blur16_step void blur16_classify_row(blur16_row_blocks* R, ushort* codes, const blur16_layout* L,
                                     const blur16_tables* T, const int* tap_slots) {
  const bool masked = L->masked;
  bool any_masked = false, any_bytes = false;
  for (int k = 0; masked && k < 16; ++k) {
    any_masked |= T->with_masked[tap_slots[k]];
    any_bytes |= T->with_bytes[tap_slots[k]];
  }
  uint flat = 0;
#if BLUR16_FLATS
  ushort(*pair_codes)[BLUR16_CODES] = T->pair_codes;
  const int* pair0 = T->pair0;
  const uint full_blocks = L->full_blocks;
  uint table_blocks = 0, fill_blocks = 0;
  ulong fill_runs = 0;
  // (Rows whose taps read nothing but masked positions take the table whole.)
  if (L->flats && (any_bytes || !masked)) {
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
  R->table_blocks = table_blocks;
  R->fill_blocks = fill_blocks;
  R->fill_runs = fill_runs;
#endif
  R->any_masked = any_masked;
  R->any_bytes = any_bytes;
  R->flat = flat;
}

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

// Output row `out` (its centre bytes at `centre`, its taps' floats at taps)
// of blocks as R says: a value's byte or the centre's table where they are
// flat, else the sums of its taps, written out with the mask test where its
// taps read masked positions and bytes, without it where they read no masked
// position, and of the centre alone where they read nothing else.
blur16_step void blur16_sum_row(global uchar* out, global const uchar* centre, local const float** taps,
                                const blur16_layout* L, const blur16_tables* T, const blur16_row_blocks* R,
                                const ushort* codes) {
#pragma OPENCL FP_CONTRACT OFF
  const bool masked = L->masked;
  const int bytes = L->bytes;
  const uint flat = R->flat;
#if BLUR16_FLATS
  const uint full_blocks = L->full_blocks, table_blocks = R->table_blocks, fill_blocks = R->fill_blocks;
  const ulong fill_runs = R->fill_runs;
  const uchar* flat_table = T->flat_table;
#endif
#if BLUR16_LOOKUP
  const blur_char64* centre_table = T->centre_table;
#endif
  if (!R->any_masked) {
    BLUR16_ROW(BLUR16_PLAIN_TAP)
  } else if (!R->any_bytes) {
#if BLUR16_LOOKUP
    if (bytes >= 64) {
      for (int o = 0; o < bytes; o += 64) {
        const int b = min(o, bytes - 64);
        *(global blur_uchar64*)(out + b) = blur16_lookup64(*(global const blur_uchar64*)(centre + b), centre_table);
      }
      return;
    }
#endif
    BLUR16_SUMS(BLUR16_CENTRE_TAP, 0, bytes)
  } else {
    BLUR16_ROW(BLUR16_MASKED_TAP)
  }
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
  int dx[16], ry[16], tags[BLUR16_SLOTS], mask_runs[BLUR16_CACHE_FLOATS / 256];
  // Per slot, whether its row holds a masked position, and whether it holds a
  // byte: an output row whose taps read no masked position, or nothing but
  // masked ones, sums without the per-tap test (masks are mostly flat, and
  // so are most rows of a run).
  uchar with_masked[BLUR16_SLOTS], with_bytes[BLUR16_SLOTS];
  blur16_tables T;
  T.dx = dx;
  T.ry = ry;
  T.tags = tags;
  T.with_masked = with_masked;
  T.with_bytes = with_bytes;
  T.mask_runs = mask_runs;
#if BLUR16_FLATS
  int pair0[16];
  ushort pair_codes[BLUR16_SLOTS][BLUR16_CODES];
  ushort block_codes[BLUR16_CACHE_FLOATS / 256 + 8];
  uchar flat_table[256];
  T.pair0 = pair0;
  T.pair_codes = pair_codes;
  T.block_codes = block_codes;
  T.flat_table = flat_table;
#endif
#if BLUR16_LOOKUP
  blur_char64 centre_table[16];
  T.centre_table = centre_table;
#endif
  blur16_layout L;
  if (!blur16_slots_of(&L, &T, c, width, step, mask_thr, run)) return false;
  blur16_tables_init(&T, &L);
  blur16_reach_of(&L, &T, width, height, step, image2mask_w);
  for (int h = h0; h < h1; ++h) {
    local const float* taps[16];
    int tap_slots[16];
    blur16_prefetch(dst, src, height, stride, &L, h, h1);
    if (!blur16_row_taps(taps, tap_slots, cache, src, stride, mask, mask_stride, image2mask_w, image2mask_h,
                         mask_thr, width, height, step, &L, &T, h)) {
      blur16_row(dst, src, width, height, step, stride, c, mask, image2mask_w, image2mask_h, mask_stride,
                 mask_thr, src, 0.0f, 0.0f, 0, h, run);
      continue;
    }
    global uchar* out = dst + mad24(h, stride, L.first);
    global const uchar* centre = src + mad24(h, stride, L.first);
    blur16_row_blocks R;
    ushort codes[32];
    blur16_classify_row(&R, codes, &L, &T, tap_slots);
    blur16_sum_row(out, centre, taps, &L, &T, &R, codes);
  }
  return true;
}

#undef blur16_step
#undef BLUR16_LANE
#undef BLUR16_LOOKUP
#undef BLUR16_FLATS
#undef BLUR16_MIXED
#undef BLUR16_ALL_MASKED
#undef BLUR16_CODES
#undef BLUR16_SLOTS
#endif
