// The sharpeners' kernels: the plain four-neighbour one and the edge-adaptive
// one, each with and without a mask of pixels to leave alone. Their per-pixel
// code is in sharpen_common.cl and sharpen_adaptive.cl, their row shape in
// sharpen_rows.cl; this file, the family's last, ends the macros those define.
// Shapes: over (width, height), one work item per pixel; or over (runs,
// height) with fewer runs than columns, one work item per run of a row.
kernel void sharpen(global uchar* dst, int dstStride, global const uchar* src,
                    int srcStride, int width, int height, int nchannel,
                    float ratio) {
  ROW_SHAPE_ENTRY(width, sharpen_row(dst, dstStride, src, srcStride, 0, 0, width, height, nchannel,
                                     ratio, get_global_id(1),
                                     row_run(get_global_id(0), get_global_size(0), width)));
  sharpen_pixel(dst, dstStride, src, srcStride, width, height, nchannel, ratio, get_global_id(0),
                get_global_id(1));
}

// `sharpen`, except where the mask (one byte per pixel) is at least
// MASK_THR: those pixels are copied.
kernel void sharpenWithMask(global uchar* dst, int dstStride,
                            global const uchar* src, int srcStride,
                            global const uchar* mask, int width, int height,
                            int nchannel, float ratio, int maskStride) {
  ROW_SHAPE_ENTRY(width, sharpen_row(dst, dstStride, src, srcStride, mask, maskStride, width, height,
                                     nchannel, ratio, get_global_id(1),
                                     row_run(get_global_id(0), get_global_size(0), width)));
  const int w = get_global_id(0);
  const int h = get_global_id(1);
  if (mask[mad24(h, maskStride, w)] >= MASK_THR) {
    const int o = mad24(h, srcStride, mul24(w, nchannel));
    const int d = mad24(h, dstStride, mul24(w, nchannel));
    for (int i = 0; i < nchannel; ++i) dst[d + i] = src[o + i];
    return;
  }
  sharpen_pixel(dst, dstStride, src, srcStride, width, height, nchannel, ratio, w, h);
}

// Shapes: over (width, height), one work item per pixel; or over (runs,
// bands) with fewer runs than columns, one work item per run of columns (of
// at most AS_RUN) in a band of rows.
kernel void adaptiveSharpen(global const uchar* source, int width, int height,
                            global uchar* dst, float sharpen_strength,
                            int srcStride, int dstStride) {
  ROW_SHAPE_ENTRY(width, adaptiveSharpen_rows(source, dst, 0, 0,
                                              row_run(get_global_id(0), get_global_size(0), width),
                                              row_run(get_global_id(1), get_global_size(1), height),
                                              width, height, srcStride, dstStride, sharpen_strength));
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  float r, g, b;
  adaptiveSharpen_func(source, x, y, width, height, srcStride, sharpen_strength, &r, &g, &b);
  const int d = mad24(y, dstStride, mul24(x, 3));
  dst[d] = convert_uchar_sat(r * 255.0f);
  dst[d + 1] = convert_uchar_sat(g * 255.0f);
  dst[d + 2] = convert_uchar_sat(b * 255.0f);
}

// `adaptiveSharpen`, except where the mask exceeds MASK_THR: those pixels
// are copied (through the same /255 *255 conversion) without forming the
// sharpened colour, which masked-out areas would only throw away.
kernel void adaptiveSharpenWithMask(global const uchar* source, int width,
                                    int height, global uchar* dst,
                                    float sharpen_strength,
                                    global const uchar* mask, int srcStride,
                                    int dstStride, int maskStride) {
  ROW_SHAPE_ENTRY(width, adaptiveSharpen_rows(source, dst, mask, maskStride,
                                              row_run(get_global_id(0), get_global_size(0), width),
                                              row_run(get_global_id(1), get_global_size(1), height),
                                              width, height, srcStride, dstStride, sharpen_strength));
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  float r, g, b;
  if (mask[mad24(y, maskStride, x)] > MASK_THR) {
    const int o = mad24(y, srcStride, mul24(x, 3));
    r = (float)source[o] / 255.0f;
    g = (float)source[o + 1] / 255.0f;
    b = (float)source[o + 2] / 255.0f;
  } else {
    adaptiveSharpen_func(source, x, y, width, height, srcStride, sharpen_strength, &r, &g, &b);
  }
  const int d = mad24(y, dstStride, mul24(x, 3));
  dst[d] = convert_uchar_sat(r * 255.0f);
  dst[d + 1] = convert_uchar_sat(g * 255.0f);
  dst[d + 2] = convert_uchar_sat(b * 255.0f);
}

// The family's macros, from sharpen_common.cl.
#undef MASK_THR
#undef sat
#undef min_num
#undef max_num
#undef sat_num
#undef vec2
#undef vec3
#undef vec4
#undef overshoot_ctrl
#undef curveslope
#undef L_compr_low
#undef L_compr_high
#undef D_compr_low
#undef D_compr_high
#undef scale_lim
#undef scale_cs
#undef scale_thr
#undef scale_ls
#undef pm_p
#undef max4
#undef soft_if
#undef soft_lim
#undef wpmean
#undef get
#undef luma_of
#undef CtL
#undef edge_of
#undef b_diff
#undef AS_EDGES
#undef approx_dydx
#undef pown_sq
#undef mix_of
