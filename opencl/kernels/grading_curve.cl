// colorGrading's curve and the HSV helpers, which both launch shapes use.

#define sat(x) fmin(fmax((x), 0.0f), 1.0f)
#define vec3 float3
#define vec4 float4

// HSV helpers; h, s and v all in 0 ... 1.
inline vec3 rgb2hsv3f(float r, float g, float b) {
  const float hi = fmax(r, fmax(g, b));
  const float lo = fmin(r, fmin(g, b));
  float h = 0.0f;
  float s = 0.0f;
  if (hi != 0.0f && hi != lo) {
    const float span = hi - lo;
    s = span / hi;
    if (hi == r) {
      h = 60.0f * (g - b) / span;
    } else if (hi == g) {
      h = 60.0f * (b - r) / span + 120.0f;
    } else {
      h = 60.0f * (r - g) / span + 240.0f;
    }
    if (h < 0.0f) h += 360.0f;
  }
  return (vec3)(h / 360.0f, s, hi);
}

inline vec3 rgb2hsv(vec3 c) { return rgb2hsv3f(c.x, c.y, c.z); }

inline vec3 hsv2rgb(vec3 c) {
  const vec4 K = (vec4)(1.0f, 2.0f / 3.0f, 1.0f / 3.0f, 3.0f);
  vec3 whole;
  const vec3 p = fabs(fract((vec3)(c.x) + K.xyz, &whole) * 6.0f - K.www);
  return c.z * mix(K.xxx, clamp(p - K.xxx, 0.0f, 1.0f), c.y);
}

inline vec3 hsv2rgb3f(float h, float s, float v) { return hsv2rgb((vec3)(h, s, v)); }

// The grading curve at byte value i: lift, gain, offset and gamma.
inline uchar grading_curve(int i, float curve_lift, float curve_offset, float curve_gain,
                           float exponent) {
  const float p = (float)i / 255.0f;
  const float q = fmax(p * (1.0f + curve_gain - curve_lift) + curve_lift + curve_offset, 0.0f);
  // q^exponent; exponents 0 and 1 exactly as pow gives them.
  const float v = exponent == 1.0f ? q : exponent == 0.0f ? 1.0f : q == 0.0f ? 0.0f : exp2(exponent * log2(q));
  return convert_uchar_sat(sat(v) * 255.0f);
}
#undef sat
#undef vec3
#undef vec4
