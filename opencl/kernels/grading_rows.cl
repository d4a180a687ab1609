// colorGrading's row shape (opencl/kernels/row_shape.cl).
#ifdef TESSIK_ROW_SHAPE
#if defined(__clang__) && defined(__AVX512BW__) && defined(__has_builtin)
#if __has_builtin(__builtin_ia32_pshufb512) && __has_builtin(__builtin_elementwise_add_sat)
#define GRADING_PERMUTE64 1
#endif
#endif
#if defined(__clang__) && defined(__AVX2__) && defined(__has_builtin)
#if __has_builtin(__builtin_ia32_pshufb256) && __has_builtin(__builtin_elementwise_add_sat)
#define GRADING_PERMUTE32 1
#endif
#endif
#ifdef GRADING_PERMUTE64
typedef char grading_char64 __attribute__((ext_vector_type(64)));
typedef uchar grading_uchar64 __attribute__((ext_vector_type(64)));
typedef grading_uchar64 __attribute__((aligned(1))) grading_uchar64_any;
// The 16 table entries from 16 k in every 16-byte lane of the register.
#define GRADING_SPREAD64(p)                                                                                       \
  __builtin_shufflevector((p), (p), 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7,  \
                          8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, \
                          2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)
#endif
#ifdef GRADING_PERMUTE32
typedef char grading_char32 __attribute__((ext_vector_type(32)));
typedef uchar grading_uchar32 __attribute__((ext_vector_type(32)));
typedef grading_uchar32 __attribute__((aligned(1))) grading_uchar32_any;
#define GRADING_SPREAD32(p)                                                                                      \
  __builtin_shufflevector((p), (p), 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, \
                          8, 9, 10, 11, 12, 13, 14, 15)
#endif
// The permute steps over rows whose `bytes` are at least N: N bytes a step
// (the last one overlapping the one before it when the row is not a whole
// number of steps; it writes the same bytes again), the table spread over the
// registers by SPREAD and looked up by PSHUFB. Returns from grading_rows.
#define GRADING_PERMUTE_ROWS(N, PSHUFB, SPREAD)                                                        \
  if (bytes >= N) {                                                                                    \
    grading_uchar##N t[16];                                                                            \
    for (int k = 0; k < 16; ++k) {                                                                     \
      const uchar16 part = vload16(k, table);                                                          \
      t[k] = SPREAD(part);                                                                             \
    }                                                                                                  \
    for (int h = band.x; h < band.y; ++h) {                                                            \
      global const uchar* in = src + mad24(h, srcStride, 0);                                           \
      global uchar* out = dst + mad24(h, dstStride, 0);                                                \
      for (int j = 0; j < bytes; j += N) {                                                             \
        const int o = min(j, bytes - N);                                                               \
        grading_uchar##N v = *(global const grading_uchar##N##_any*)(in + o);                          \
        grading_uchar##N mapped = 0;                                                                   \
        _Pragma("unroll") for (int k = 0; k < 16; ++k) {                                               \
          const grading_uchar##N at = __builtin_elementwise_add_sat(v, (grading_uchar##N)0x70);        \
          mapped |= __builtin_astype(PSHUFB(__builtin_astype(t[k], grading_char##N),                   \
                                            __builtin_astype(at, grading_char##N)),                   \
                                     grading_uchar##N);                                                \
          v -= (grading_uchar##N)16;                                                                   \
        }                                                                                              \
        *(global grading_uchar##N##_any*)(out + o) = mapped;                                           \
      }                                                                                                \
    }                                                                                                  \
    return;                                                                                            \
  }

// The row shape's mapping: rows [band.x, band.y) of `bytes` bytes, each byte
// through table. With AVX2, 32 bytes at a time by 16 byte permutes, one per 16
// table entries: subtracting 16 per step brings the entries of step k into
// 0 ... 15 for exactly the bytes whose high nibble is k, and a saturating
// + 0x70 sets bit 7 of every other byte, for which the permute gives 0.
// With AVX-512, the same 64 bytes at a time.
inline void grading_rows(global uchar* dst, int dstStride, global const uchar* src, int srcStride, int bytes,
                         int2 band, local const uchar* table) {
#ifdef GRADING_PERMUTE64
  GRADING_PERMUTE_ROWS(64, __builtin_ia32_pshufb512, GRADING_SPREAD64)
#endif
#ifdef GRADING_PERMUTE32
  GRADING_PERMUTE_ROWS(32, __builtin_ia32_pshufb256, GRADING_SPREAD32)
#endif
  for (int h = band.x; h < band.y; ++h) {
    global const uchar* in = src + mad24(h, srcStride, 0);
    global uchar* out = dst + mad24(h, dstStride, 0);
    int j = 0;
    for (; j + 16 <= bytes; j += 16) {
      const uchar16 v = vload16(0, in + j);
      row_store16((uchar16)(table[v.s0], table[v.s1], table[v.s2], table[v.s3], table[v.s4], table[v.s5],
                            table[v.s6], table[v.s7], table[v.s8], table[v.s9], table[v.sa], table[v.sb],
                            table[v.sc], table[v.sd], table[v.se], table[v.sf]),
                  out + j);
    }
    for (; j < bytes; ++j) out[j] = table[in[j]];
  }
}
#undef GRADING_PERMUTE32
#undef GRADING_PERMUTE64
#undef GRADING_PERMUTE_ROWS
#undef GRADING_SPREAD32
#undef GRADING_SPREAD64

// Work item (0, i): the curve tabulated into `curve`, then band i of the
// range's bands of whole rows mapped through it. The row shape's groups are one
// item, which fills the group's table alone (a private table would be copied
// for every item of a per-pixel group by a CPU compiler that runs a group's
// items in one function: a megabyte of stack for 4096 items).
row_shape_fn void grading_band(global uchar* dst, int dstStride, global const uchar* src,
                               int srcStride, int width, int height, int nchannel, float curve_lift,
                               float curve_offset, float curve_gain, float exponent,
                               local uchar* curve) {
  for (int i = 0; i < 256; ++i) curve[i] = grading_curve(i, curve_lift, curve_offset, curve_gain, exponent);
  grading_rows(dst, dstStride, src, srcStride, (width + 1) * nchannel,
               row_run(get_global_id(1), get_global_size(1), height + 1), curve);
}
#endif
