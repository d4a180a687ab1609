// extrude's mirror, which both launch shapes use.

// Source column (or row) of output column w: mirrored about the first and
// last without repeating them.
inline int extrude_mirror(int w, int start, int last, int period) {
  int a = (w + start) % period;
  if (a >= last) a = last - (a - last);
  return a;
}
