// findidx: the first foreground column of every row and the first foreground
// row of every column of a mask.

// Work item g < height: the first foreground column of row g, into
// index[width + g]; the items after the rows: the first foreground row of
// their column(s), into index[column]. -1 for none. The index holds the
// column values first although the items take the rows first.
// Shapes (opencl/kernels/row_shape.cl): height + width items, one per column; or, with
// fewer items than that, one per block of 16 columns, which walks down the
// rows 16 bytes at a time until every column of the block has its row.
kernel void findidx(global const uchar* src, int stride, int width, int height,
                    global short* index) {
  const int g = get_global_id(0);
  if (g < height) {
    global const uchar* row = src + mad24(g, stride, 0);
    int c = 0;
    // Sixteen bytes at a time until a block holds foreground.
    while (c + 16 <= width && !any(vload16(0, row + c) != (uchar16)0)) c += 16;
    while (c < width && row[c] == 0) ++c;
    index[width + g] = c < width ? (short)c : (short)-1;
    return;
  }
  // The rows' items are the same in both shapes; the columns' items tell them apart.
  ROW_SHAPE_ENTRY(height + width, findidx_columns(src, stride, width, height, index, g));
  if (g >= height + width) return;
  const int c = g - height;
  int r = 0;
  while (r < height && src[mad24(r, stride, c)] == 0) ++r;
  index[c] = r < height ? (short)r : (short)-1;
}
