// The Kawase blur's kernels, plain and masked: one pass at one pixel per work
// item (kawase_pixel.cl), or the row shape's code (kawase_rows.cl).
// Shapes: over (width + 1, height + 1), one work item per pixel; or over
// (runs, height + 1) with fewer runs than columns, one work item per run.
kernel void KawaseBlur(global uchar* dst, int dstStride, global const uchar* src,
                       int srcStride, int width, int height, int nchannel,
                       int mod, float ratio) {
  ROW_SHAPE_ENTRY(width + 1, kawase_row(dst, dstStride, src, srcStride, 0, 0, width, height,
                                        nchannel, mod, ratio, get_global_id(1),
                                        row_run(get_global_id(0), get_global_size(0), width + 1)));
  kawase_pixel(dst, dstStride, src, srcStride, width, height, nchannel, mod, ratio, get_global_id(0),
               get_global_id(1));
}

// Kawase pass that averages only corners inside the mask (one byte per
// pixel) and fades the result in by the centre's mask value.
kernel void KawaseBlurWithMask(global uchar* dst, int dstStride,
                               global const uchar* src, int srcStride,
                               global const uchar* mask, int width, int height,
                               int nchannel, int mod, float ratio,
                               int maskStride) {
  ROW_SHAPE_ENTRY(width + 1, kawase_row(dst, dstStride, src, srcStride, mask, maskStride, width,
                                        height, nchannel, mod, ratio, get_global_id(1),
                                        row_run(get_global_id(0), get_global_size(0), width + 1)));
  kawase_mask_pixel(dst, dstStride, src, srcStride, mask, width, height, nchannel, mod, ratio, maskStride,
                    get_global_id(0), get_global_id(1));
}
// The family's macro (kawase_pixel.cl).
#undef MASK_THR
