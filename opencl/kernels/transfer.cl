// ColorConvert: the bytes of each pixel moved to another channel order.

// Shapes: over (width, height), one work item per pixel; or over (runs,
// height) with fewer runs than columns (the destination is tightly packed: its
// width is dstStride / dstStep), one work item per run of a row.
__kernel void ColorConvert(__global uchar* dst, int dstStep, int dstStride,
                           __global const uchar* src, int srcStep, int srcStride,
                           int p0, int p1, int p2, int p3) {
  ROW_SHAPE_ENTRY(
      dstStride / dstStep,
      ColorConvert_row(dst, dstStep, dstStride, src, srcStep, srcStride, p0, p1, p2, p3,
                       get_global_id(1),
                       row_run(get_global_id(0), get_global_size(0), dstStride / dstStep)));
  ColorConvert_px(dst, dstStep, dstStride, src, srcStep, srcStride, p0, p1, p2, p3, get_global_id(0), get_global_id(1));
}
