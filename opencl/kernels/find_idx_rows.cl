// findidx's row shape (opencl/kernels/row_shape.cl).
#ifdef TESSIK_ROW_SHAPE
// Item g after the rows' items: the columns [16 i, 16 i + 16) for i = g -
// height, walked down the rows 16 bytes at a time until every column of the
// block has its row; a last, partial block column by column.
row_shape_fn void findidx_columns(global const uchar* src, int stride, int width, int height,
                                  global short* index, int g) {
  const int c0 = (g - height) * 16;
  if (c0 >= width) return;
  if (c0 + 16 <= width) {
    short16 found = (short16)(-1);
    for (int r = 0; r < height; ++r) {
      const short16 hit = convert_short16(vload16(0, src + mad24(r, stride, c0)) != (uchar16)0);
      found = select(found, (short16)((short)r), (found < (short16)0) & hit);
      if (!any(found < (short16)0)) break;
    }
    vstore16(found, 0, index + c0);
  } else {
    for (int c = c0; c < width; ++c) {
      int r = 0;
      while (r < height && src[mad24(r, stride, c)] == 0) ++r;
      index[c] = r < height ? (short)r : (short)-1;
    }
  }
}
#endif
