// The Kawase blur's per-pixel code, one output pixel of each pass, for the
// kernels (kawase.cl) and for the row code where it cannot take 16 bytes at a
// time (kawase_rows.cl). MASK_THR is the family's: kawase.cl, its last file,
// undefines it.
// Corners whose mask value exceeds MASK_THR take part in the masked blur.
#define MASK_THR 70

// One Kawase pass at pixel (w, h): the floor average of the four corners at
// distance `mod` mixed with the centre. width and height are the last column
// and row.
inline void kawase_pixel(global uchar* dst, int dstStride, global const uchar* src,
                         int srcStride, int width, int height, int nchannel,
                         int mod, float ratio, int w, int h) {
#pragma OPENCL FP_CONTRACT OFF
  const int l = clamp(w - mod, 0, width);
  const int t = clamp(h - mod, 0, height);
  const int r = clamp(w + mod, 0, width);
  const int b = clamp(h + mod, 0, height);
  const int tl = mad24(t, srcStride, mul24(l, nchannel));
  const int tr = mad24(t, srcStride, mul24(r, nchannel));
  const int bl = mad24(b, srcStride, mul24(l, nchannel));
  const int br = mad24(b, srcStride, mul24(r, nchannel));
  const int o = mad24(h, srcStride, mul24(w, nchannel));
  const int d = mad24(h, dstStride, mul24(w, nchannel));
  for (int i = 0; i < nchannel; ++i) {
    const int v = (src[tl + i] + src[tr + i] + src[bl + i] + src[br + i]) >> 2;
    dst[d + i] = convert_uchar_sat((float)v * ratio + (float)src[o + i] * (1.0f - ratio));
  }
}

// Kawase pass at pixel (w, h) that averages only corners inside the mask (one
// byte per pixel) and fades the result in by the centre's mask value.
inline void kawase_mask_pixel(global uchar* dst, int dstStride, global const uchar* src,
                              int srcStride, global const uchar* mask, int width, int height,
                              int nchannel, int mod, float ratio, int maskStride, int w, int h) {
#pragma OPENCL FP_CONTRACT OFF
  const int o = mad24(h, srcStride, mul24(w, nchannel));
  const int d = mad24(h, dstStride, mul24(w, nchannel));
  const uchar m = mask[mad24(h, maskStride, w)];
  if (m == 0) {
    for (int i = 0; i < nchannel; ++i) dst[d + i] = src[o + i];
    return;
  }
  const int l = clamp(w - mod, 0, width);
  const int t = clamp(h - mod, 0, height);
  const int r = clamp(w + mod, 0, width);
  const int b = clamp(h + mod, 0, height);
  const int cx[4] = {l, r, l, r};
  const int cy[4] = {t, t, b, b};
  int corner[4];
  bool counts[4];
  int n = 0;
  for (int k = 0; k < 4; ++k) {
    corner[k] = mad24(cy[k], srcStride, mul24(cx[k], nchannel));
    counts[k] = mask[mad24(cy[k], maskStride, cx[k])] > MASK_THR;
    n += counts[k] ? 1 : 0;
  }
  const float mix_ratio = n == 0 ? 0.0f : ratio;
  const float fade = (float)m / 255.0f;
  for (int i = 0; i < nchannel; ++i) {
    int sum = 0;
    for (int k = 0; k < 4; ++k) sum += counts[k] ? src[corner[k] + i] : 0;
    const int avg = sum / max(n, 1);
    const float centre = (float)src[o + i];
    const ushort v = convert_ushort_sat((float)avg * mix_ratio + centre * (1.0f - mix_ratio));
    dst[d + i] = convert_uchar_sat((float)v * fade + centre * (1.0f - fade));
  }
}
