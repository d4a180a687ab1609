// The sparse blurs' kernels (opencl/sparse_blur.cpp): Blur16's offsets and
// blur, and Blur8. Both blurs run in two shapes (opencl/queue.h, LaunchShape):
// over (height, width), one work item per pixel; or over (height, runs) with
// runs < width, one work item per run of a row (or band of rows), the row
// code of opencl/kernels/sparse_blur_rows.cl.

// Offsets of the 16 taps for a footprint of side `scale`.
kernel void init_blur16_const(global int* c, float scale) {
#pragma OPENCL FP_CONTRACT OFF
  const int i = get_global_id(0);
  const float v = (float)(2 * i + 1) / 32.0f;
  // Bounded so that a position plus an offset cannot overflow.
  c[i] = clamp(convert_int_sat_rtz(0.5f + (v - 0.5f) * scale), -(1 << 24), 1 << 24);
}

// 16-tap blur; taps landing on mask values below mask_thr fall back to the
// centre pixel, pixels whose region value is 0 are copied.
// Work item: global id 0 = row (or band of rows), global id 1 = column (or
// run of columns); over three dimensions, the mask smoothing
// (blur16_smooth_mask).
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
  blur8_row(dst, src, width, height, step, stride, c, h, row_run(get_global_id(1), runs, width));
#endif
}
