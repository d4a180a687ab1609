// The entry of Blur16's row shape (blur16_rows: the cached rows where they
// serve, else blur16_row), and the mask smoothing's one launch (SmoothMask),
// which makes two such blurs and a closing.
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
