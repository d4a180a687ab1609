// OpenCL C helpers of the row launch shape (LaunchShape::kRows, opencl/queue.h),
// first in the program's text, so that every kernel file can use them.
//
// How a kernel serves both shapes: it compares the range it was enqueued over
// with the image. A range of one work item per pixel (the size of the output
// along the row) is the per-pixel shape; a range with fewer items than the row
// has pixels is the row shape, in which item i takes run i of the row
// (row_run) and walks it 16 bytes at a time with vector loads and stores,
// doing per lane exactly the arithmetic of the per-pixel code, in the same
// order, so that both shapes write the same bytes. Where a 16-byte step would
// need what only the per-pixel code handles (reflected or clamped taps at the
// edges, rows shorter than 16 bytes) the item runs the per-pixel code for the
// pixels of that step.

// A kernel's entry into its row code: when it was enqueued over fewer items
// than the row has pixels, it runs `call` (its row function, which the row
// shape's half of the family's file defines) and returns; otherwise, and in
// programs built without the row code, the kernel goes on with its per-pixel
// code. The first statement of every kernel that serves both shapes.
#ifdef TESSIK_ROW_SHAPE
#define ROW_SHAPE_ENTRY(width, call) \
  if (get_global_size(0) < (width)) { \
    call; \
    return; \
  }
#else
#define ROW_SHAPE_ENTRY(width, call)
#endif

// First and end column of run i of `runs` over a row of `width` pixels.
inline int2 row_run(int i, int runs, int width) {
  const int len = (width + runs - 1) / runs;
  return (int2)(min(i * len, width), min(i * len + len, width));
}
// Pixel of each of the 16 bytes from byte `o` of a row of `step`-byte pixels
// (step 1 to 4). (r + l) / step for r + l <= 18 by a multiply: 1/step in float
// is never below 1/step, and its error is far too small to lift a product
// past the next integer.
inline int16 row_lane_pixels(int o, int step) {
  const int q = o / step;
  const int r = o - q * step;
  const float16 lanes = (float16)(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return q + convert_int16((lanes + (float)r) * (1.0f / (float)step));
}
// For the row shape's functions: compiled once per kernel, not into the loop
// a CPU compiler builds around the per-pixel code for every work-group size.
#if defined(__clang__)
#define row_shape_fn __attribute__((noinline))
#else
#define row_shape_fn
#endif
// 16 bytes stored at any address. vstore16 of bytes is split into 16 single
// stores by some CPU compilers; a vector type of byte alignment is one store.
#if defined(__clang__)
typedef uchar16 __attribute__((aligned(1))) row_uchar16;
#define row_store16(v, p) (*(global row_uchar16*)(p) = (v))
#define row_store16_private(v, p) (*(private row_uchar16*)(p) = (v))
#else
#define row_store16(v, p) vstore16((v), 0, (p))
#define row_store16_private(v, p) vstore16((v), 0, (p))
#endif
// Whether every lane of a comparison's result (an integer vector of -1 and 0)
// is set: a reduction the compiler makes a few vector instructions, where the
// library's all() may test and branch lane by lane.
#if defined(__clang__) && __has_builtin(__builtin_reduce_and)
#define row_all(m) (__builtin_reduce_and(m) < 0)
#else
#define row_all(m) all(m)
#endif
// Bytes of v picked by the indices in m (each below 16): shuffle(), which some
// CPU compilers turn into a call per byte, or the processor's byte permute.
#if defined(__clang__) && defined(__SSSE3__)
inline uchar16 row_permute16(uchar16 v, uchar16 m) {
  return as_uchar16(__builtin_ia32_pshufb128(as_char16(v), as_char16(m)));
}
#else
inline uchar16 row_permute16(uchar16 v, uchar16 m) { return shuffle(v, m); }
#endif
// p[i] for each lane's i (0 to 15): one 16-byte load and a permute where the
// caller knows p[0 ... 15] readable (`whole`), else byte by byte. For a
// one-byte-per-pixel plane (a mask) read at each lane's pixel.
inline uchar16 row_pick16(global const uchar* p, int16 i, bool whole) {
  if (whole) return row_permute16(vload16(0, p), convert_uchar16(i));
  return (uchar16)(p[i.s0], p[i.s1], p[i.s2], p[i.s3], p[i.s4], p[i.s5], p[i.s6], p[i.s7],
                   p[i.s8], p[i.s9], p[i.sa], p[i.sb], p[i.sc], p[i.sd], p[i.se], p[i.sf]);
}
// p[at[i]] for each lane i (each at[i] in [0, limit), p[0 ... limit) readable):
// where the lanes' bytes lie within 16 or 32 bytes of each other (and of
// p[limit - 1]), one or two 16-byte loads and byte permutes, else byte by
// byte. For lanes whose positions do not rise with the lane, as reflected taps.
#if defined(__clang__)
__attribute__((always_inline))
#endif
inline uchar16 row_gather16(global const uchar* p, int16 at, int limit) {
  const int8 lo8 = min(at.lo, at.hi), hi8 = max(at.lo, at.hi);
  const int4 lo4 = min(lo8.lo, lo8.hi), hi4 = max(hi8.lo, hi8.hi);
  const int lo = min(min(lo4.x, lo4.y), min(lo4.z, lo4.w));
  const int hi = max(max(hi4.x, hi4.y), max(hi4.z, hi4.w));
  const int base = max(min(lo, limit - 32), 0);
  if (hi - base < 32 && base + 32 <= limit) {
    const int16 rel = at - base;
    const uchar16 m = convert_uchar16(rel & 15);
    global const uchar* q = p + base;
    if (hi - base < 16) return row_permute16(vload16(0, q), m);
    return select(row_permute16(vload16(0, q), m), row_permute16(vload16(1, q), m), convert_char16(rel >= 16));
  }
  return (uchar16)(p[at.s0], p[at.s1], p[at.s2], p[at.s3], p[at.s4], p[at.s5], p[at.s6], p[at.s7],
                   p[at.s8], p[at.s9], p[at.sa], p[at.sb], p[at.sc], p[at.sd], p[at.se], p[at.sf]);
}
