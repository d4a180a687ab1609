#include "opencl/grading.h"

#include <algorithm>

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

// Lift, gain, offset and gamma, the same for R, G and B. The curve depends on
// the byte value only, so each work-group tabulates it once for its pixels.
// width and height are the last column and row; the range may be rounded up
// to whole work-groups.
kernel void colorGrading(global uchar* dst, int dstStride, global const uchar* src,
                         int srcStride, int width, int height, int nchannel,
                         float curve_lift, float curve_offset, float curve_gain,
                         float curve_gamma) {
  local uchar curve[256];
  const int group = get_local_size(0) * get_local_size(1);
  const float exponent = fmax(1.0f - curve_gamma, 0.0f);
  for (int i = get_local_id(1) * get_local_size(0) + get_local_id(0); i < 256; i += group) {
    const float p = (float)i / 255.0f;
    const float q = fmax(p * (1.0f + curve_gain - curve_lift) + curve_lift + curve_offset, 0.0f);
    // q^exponent; exponents 0 and 1 exactly as pow gives them.
    const float v = exponent == 1.0f ? q : exponent == 0.0f ? 1.0f : q == 0.0f ? 0.0f : exp2(exponent * log2(q));
    curve[i] = convert_uchar_sat(sat(v) * 255.0f);
  }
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
  // Groups of up to 4096 work items amortise the 256 curve evaluations.
  const cl::Device device = queue.context()->context().getInfo<CL_CONTEXT_DEVICES>().at(0);
  const size_t max_group = std::min<size_t>(kernel.getWorkGroupInfo<CL_KERNEL_WORK_GROUP_SIZE>(device), 4096);
  const size_t local[2] = {std::min<size_t>(64, max_group), std::max<size_t>(1, max_group / 64)};
  const auto round_up = [](size_t v, size_t m) { return (v + m - 1) / m * m; };
  Launch(queue, kernel, {round_up(dst->width(), local[0]), round_up(dst->height(), local[1])}, {dst, src},
         dst->width() && dst->height() ? local : nullptr);
  queue.Finish();
  return dst;
}

}  // namespace opencl
