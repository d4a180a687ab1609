// Morphology's per-pixel code, the macros of one output pixel of a pass,
// for the kernels (morphology.cl) and for the row code where it cannot take
// 16 bytes at a time (morphology_rows.cl). They are the family's: morphology.cl,
// its last file, undefines them.
//
// One pass of grey-level erosion (OP min) or dilation (OP max) over a window
// of radius |dir|, at most MORPHOLOGY_RADIUS (the launcher splits wider
// windows into several passes): dir > 0 is horizontal, dir <= 0 vertical. The
// window is clipped to the image: a position outside the line takes the
// pixel itself, which changes no minimum or maximum.
//
// The per-pixel code is straight code without loops, so CPU devices run
// neighbouring work items in vector lanes. Tap positions advance as a chain clamped to the radius, which
// leaves the compiler no row of alike computations to pack into short vectors
// of its own (that would keep it from using the lanes); each channel sits
// behind its own test of `step`, for the same reason.
#define MORPHOLOGY_RADIUS 3
#define MORPHOLOGY_CHANNEL(OP, i)                                                  \
  if ((i) < step) {                                                                \
    global const uchar* at = src + d + (i);                                        \
    uchar acc = at[0];                                                             \
    if (dir > 0) {                                                                 \
      int k = -range;                                                              \
      _Pragma("unroll")                                                            \
      for (int j = 0; j <= 2 * MORPHOLOGY_RADIUS; ++j) {                           \
        const int x = w + k;                                                       \
        if (x >= 0 && x < width) acc = OP(acc, at[mul24(k, step)]);                \
        k = min(k + 1, range);                                                     \
      }                                                                            \
    } else {                                                                       \
      global const uchar* column = src + mul24(w, step) + (i);                     \
      const int end = min(h + range, height - 1);                                  \
      int q = max(h - range, 0);                                                   \
      _Pragma("unroll")                                                            \
      for (int j = 0; j <= 2 * MORPHOLOGY_RADIUS; ++j) {                           \
        acc = OP(acc, column[mul24(q, stride)]);                                   \
        q = min(q + 1, end);                                                       \
      }                                                                            \
    }                                                                              \
    dst[d + (i)] = acc;                                                            \
  }
// One channel (the masks) has a path of its own whose per-item offsets are
// plain additions, which the compiler turns into whole-vector reads.
#define MORPHOLOGY_MONO(OP)                                                        \
  {                                                                                \
    global const uchar* at = src + mad24(h, stride, 0) + w;                        \
    uchar acc = at[0];                                                             \
    if (dir > 0) {                                                                 \
      int k = -range;                                                              \
      _Pragma("unroll")                                                            \
      for (int j = 0; j <= 2 * MORPHOLOGY_RADIUS; ++j) {                           \
        const int x = w + k;                                                       \
        if (x >= 0 && x < width) acc = OP(acc, at[k]);                             \
        k = min(k + 1, range);                                                     \
      }                                                                            \
    } else {                                                                       \
      global const uchar* column = src + w;                                        \
      const int end = min(h + range, height - 1);                                  \
      int q = max(h - range, 0);                                                   \
      _Pragma("unroll")                                                            \
      for (int j = 0; j <= 2 * MORPHOLOGY_RADIUS; ++j) {                           \
        acc = OP(acc, column[mad24(q, stride, 0)]);                                \
        q = min(q + 1, end);                                                       \
      }                                                                            \
    }                                                                              \
    dst[mad24(h, stride, 0) + w] = acc;                                            \
  }
// Output pixel (w, h) of one pass.
#define MORPHOLOGY_PIXEL(OP)                                                       \
  if (step == 1) {                                                                 \
    MORPHOLOGY_MONO(OP)                                                            \
  } else {                                                                         \
    const int d = mad24(h, stride, mul24(w, step));                                \
    MORPHOLOGY_CHANNEL(OP, 0)                                                      \
    MORPHOLOGY_CHANNEL(OP, 1)                                                      \
    MORPHOLOGY_CHANNEL(OP, 2)                                                      \
    MORPHOLOGY_CHANNEL(OP, 3)                                                      \
  }
