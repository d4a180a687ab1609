// colorGrading: lift, gain, offset and gamma through a tabulated curve.

// Lift, gain, offset and gamma, the same for R, G and B. The curve depends on
// the byte value only, so each work-group tabulates it once for its pixels.
// width and height are the last column and row; the range may be rounded up
// to whole work-groups.
// Shapes: over (at least width, height) as above; or, with fewer items than
// columns along the row (one), over (1, bands), one work item per band of
// whole rows, which tabulates the curve itself and maps every byte of its rows
// (grading_rows).
kernel void colorGrading(global uchar* dst, int dstStride, global const uchar* src,
                         int srcStride, int width, int height, int nchannel,
                         float curve_lift, float curve_offset, float curve_gain,
                         float curve_gamma) {
  const float exponent = fmax(1.0f - curve_gamma, 0.0f);
  local uchar curve[256];
  // width is the last column: the row shape has fewer items than width + 1.
  ROW_SHAPE_ENTRY(width + 1, grading_band(dst, dstStride, src, srcStride, width, height, nchannel,
                                          curve_lift, curve_offset, curve_gain, exponent, curve));
  const int group = get_local_size(0) * get_local_size(1);
  for (int i = get_local_id(1) * get_local_size(0) + get_local_id(0); i < 256; i += group)
    curve[i] = grading_curve(i, curve_lift, curve_offset, curve_gain, exponent);
  barrier(CLK_LOCAL_MEM_FENCE);
  const int w = get_global_id(0);
  const int h = get_global_id(1);
  if (w > width || h > height) return;
  const int s = mad24(h, srcStride, mul24(w, nchannel));
  const int d = mad24(h, dstStride, mul24(w, nchannel));
  dst[d] = curve[src[s]];
  dst[d + 1] = curve[src[s + 1]];
  dst[d + 2] = curve[src[s + 2]];
}
