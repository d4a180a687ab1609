#include "opencl/grading.h"

#include "image/pixel_format.h"
#include "opencl/context.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"
#include "opencl/transfer.h"

namespace opencl {
namespace {

const char kSource[] = R"CLC(
#undef sat
#define sat(x) fmin(fmax((x), 0.0f), 1.0f)
#undef vec3
#define vec3 float3
#undef vec4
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

// Lift, gain, offset and gamma, the same for R, G and B.
kernel void colorGrading(global uchar* dst, int dstStride, global const uchar* src,
                         int srcStride, int width, int height, int nchannel,
                         float curve_lift, float curve_offset, float curve_gain,
                         float curve_gamma) {
  const int w = get_global_id(0);
  const int h = get_global_id(1);
  const vec3 p = convert_float3(vload3(0, src + mad24(h, srcStride, mul24(w, nchannel)))) / 255.0f;
  vec3 q = fmax(p * (1.0f + curve_gain - curve_lift) + curve_lift + curve_offset, 0.0f);
  q = pow(q, (vec3)(fmax(1.0f - curve_gamma, 0.0f)));
  q = sat(q);
  vstore3(convert_uchar3_sat(q * 255.0f), 0, dst + mad24(h, dstStride, mul24(w, nchannel)));
}
)CLC";

[[maybe_unused]] const bool kRegistered = RegisterKernelSource(kSource, sizeof(kSource) - 1);

}  // namespace

std::shared_ptr<Image> ColorGrading(Queue& queue, std::shared_ptr<Image> src, float lift, float offset,
                                    float gain, float gamma) {
  src = ColorConvert(queue, src, PixelFormat_RGB);
  cl::Kernel kernel = queue.GetKernel("colorGrading");
  auto dst = MakeImage(queue.allocator(), PixelFormat_RGB, 0, src->width(), src->height());
  // The kernel does not read the size arguments; they carry the last column and row.
  SetArgs(kernel, dst, KernelInt(dst->stride(), "stride"), src, KernelInt(src->stride(), "stride"),
          static_cast<cl_int>(int64_t{src->width()} - 1), static_cast<cl_int>(int64_t{src->height()} - 1),
          static_cast<cl_int>(3), static_cast<cl_float>(lift), static_cast<cl_float>(offset),
          static_cast<cl_float>(gain), static_cast<cl_float>(gamma));
  Launch(queue, kernel, {dst->width(), dst->height()}, {dst, src});
  queue.Finish();
  return dst;
}

}  // namespace opencl
