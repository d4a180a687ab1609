// The row shape's corrected quotients (sharpen_adaptive.cl, sharpen_rows.cl)
// against the division they stand for: item i counts the floats of its 1024
// from first + 1024 i whose as_div12_16 differs from x / 12; item 0 also
// counts the bytes whose as_div255 differs from b / 255.
kernel void check_sharpen_quotients(global uint* differ, uint first, uint count) {
  const uint base = first + get_global_id(0) * 1024;
  uint n = 0;
  for (uint i = 0; i < 1024; i += 16) {
    const uint16 bits = base + i + (uint16)(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const float16 x = as_float16(bits);
    const int16 wrong = as_div12_16(x) != x / 12.0f;
    n += (uint)(-(wrong.s0 + wrong.s1 + wrong.s2 + wrong.s3 + wrong.s4 + wrong.s5 + wrong.s6 + wrong.s7 +
                  wrong.s8 + wrong.s9 + wrong.sa + wrong.sb + wrong.sc + wrong.sd + wrong.se + wrong.sf) *
                (base + i < first + count));
  }
  if (get_global_id(0) == 0) {
    for (uint b = 0; b < 256; b += 16) {
      const float16 v = convert_float16(b + (uint16)(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
      const int16 wrong = as_div255(v) != v / 255.0f;
      n += (uint)(-(wrong.s0 + wrong.s1 + wrong.s2 + wrong.s3 + wrong.s4 + wrong.s5 + wrong.s6 + wrong.s7 +
                    wrong.s8 + wrong.s9 + wrong.sa + wrong.sb + wrong.sc + wrong.sd + wrong.se + wrong.sf));
    }
  }
  differ[get_global_id(0)] = n;
}
