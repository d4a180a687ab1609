// The sparse blurs' taps (Blur16, Blur8; opencl/sparse_blur.cpp), shared by
// both launch shapes: the reflection of tap positions at the edges, the taps'
// order and weights, and the per-pixel code of each blur.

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

// Blur16's taps, in the order they are summed: tap k takes row offset
// c[BLUR16_RY[k]], column offset c[BLUR16_RX[k]] and weight BLUR16_W[k].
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

// Blur8's taps, likewise.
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
