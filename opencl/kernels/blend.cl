// The blending kernels: AlphaBlending (a separate alpha plane) and
// AlphaBlending2 (the foreground's own alpha, moved and turned).

// Background blended with a foreground through a separate one-byte alpha plane.
// Shapes: over (width, height), one work item per pixel; or over (runs,
// height) with fewer runs than columns (the output is tightly packed: its
// width is destStride / nchannel), one work item per run of a row.
kernel void AlphaBlending(global uchar* dest, int destStride,
                          global const uchar* back, int backStride,
                          global const uchar* fore, int foreStride,
                          global const uchar* alpha, int alphaStride,
                          int nchannel) {
  ROW_SHAPE_ENTRY(destStride / nchannel,
                  blend_row(dest, destStride, back, backStride, fore, foreStride, alpha,
                            alphaStride, nchannel, get_global_id(1),
                            row_run(get_global_id(0), get_global_size(0), destStride / nchannel)));
  blend_pixel(dest, destStride, back, backStride, fore, foreStride, alpha, alphaStride, nchannel,
              get_global_id(0), get_global_id(1));
}

// RGBA foreground, moved and turned about its centre, laid over an RGBA
// background through the foreground's own alpha byte.
// Shapes: over (width, height), one work item per pixel; or over (runs,
// height) with fewer runs than columns (the output is tightly packed: its
// width is destStride / nchannel), one work item per run of a row. Unturned,
// the per-pixel code's foreground pixel is exactly (x + offset_x, y +
// offset_y) for coordinates and offsets below 2^23 (every sum is an integer
// a float holds exactly): the row shape then takes four pixels at a time,
// wholly inside the foreground or wholly outside; anything else runs the
// per-pixel code.
kernel void AlphaBlending2(global uchar* dest, int destStride,
                           global const uchar* back, int backStride,
                           global const uchar* fore, int foreStride,
                           int nchannel, int fore_width, int fore_height,
                           int offset_x, int offset_y, float rotate_rad) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  ROW_SHAPE_ENTRY(
      destStride / nchannel,
      blend2_row(dest, destStride, back, backStride, fore, foreStride, nchannel, fore_width,
                 fore_height, offset_x, offset_y, rotate_rad, destStride / nchannel, x, y));
  blend2_pixel(dest, destStride, back, backStride, fore, foreStride, nchannel, fore_width, fore_height,
               offset_x, offset_y, rotate_rad, x, y);
}
