// to_float and from_float: bytes to floats and back, one work item per pixel.

// Each byte of a pixel becomes one float, min + byte * c, in the same order.
kernel void to_float(global float* dst, global const uchar* src, int dstStep, int dstStride,
                     int srcStep, int srcStride, float min, float c) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  global const uchar* s = src + y * srcStride + x * srcStep;
  global float* d = dst + (y * dstStride + x * dstStep) / 4;
  for (int i = 0; i < srcStep; ++i) d[i] = min + (float)s[i] * c;
}

// The inverse: each float becomes the byte nearest (value - min) * c, clamped.
kernel void from_float(global uchar* dst, global const float* src, int dstStep, int dstStride,
                       int srcStep, int srcStride, float min, float c) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  global const float* s = src + (y * srcStride + x * srcStep) / 4;
  global uchar* d = dst + y * dstStride + x * dstStep;
  for (int i = 0; i < dstStep; ++i) d[i] = convert_uchar_sat_rte((s[i] - min) * c);
}
