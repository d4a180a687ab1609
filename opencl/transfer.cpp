#include "opencl/transfer.h"

#include "opencl/context.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"

namespace opencl {
namespace {

const std::string kColorConvertSource = std::string(R"CLC(
// p[i]: the source byte of destination byte i, 4 for 0xff, anything else unwritten.
__attribute__((always_inline)) inline void ColorConvert_px(__global uchar* dst, int dstStep, int dstStride,
                           __global const uchar* src, int srcStep, int srcStride,
                           int p0, int p1, int p2, int p3, int w, int h) {
  __global uchar* d = dst + mad24(h, dstStride, mul24(w, dstStep));
  __global const uchar* s = src + mad24(h, srcStride, mul24(w, srcStep));
  // The camera's BGR <-> RGB swap on every frame. Plain byte moves: a CPU device
  // vectorizes them across work items, which vector-typed loads would prevent.
  if (srcStep == 3 && dstStep == 3 && p0 == 2 && p1 == 1 && p2 == 0) {
    const uchar c0 = s[0];
    const uchar c1 = s[1];
    const uchar c2 = s[2];
    d[0] = c2;
    d[1] = c1;
    d[2] = c0;
    return;
  }
  if (p0 >= 0 && p0 <= 4) d[0] = p0 == 4 ? (uchar)0xff : s[p0];
  if (p1 >= 0 && p1 <= 4) d[1] = p1 == 4 ? (uchar)0xff : s[p1];
  if (p2 >= 0 && p2 <= 4) d[2] = p2 == 4 ? (uchar)0xff : s[p2];
  if (p3 >= 0 && p3 <= 4) d[3] = p3 == 4 ? (uchar)0xff : s[p3];
}

// Row shape: pixels [run.x, run.y) of row h. The BGR <-> RGB swap takes 16
// pixels at a time with swizzles (the last step overlapping); other mappings,
// and runs shorter than 16, go pixel by pixel.
row_shape_fn void ColorConvert_row(__global uchar* dst, int dstStep, int dstStride,
                                   __global const uchar* src, int srcStep, int srcStride,
                                   int p0, int p1, int p2, int p3, int h, int2 run) {
  if (srcStep == 3 && dstStep == 3 && p0 == 2 && p1 == 1 && p2 == 0 && run.y - run.x >= 16) {
    __global const uchar* s = src + mad24(h, srcStride, 0);
    __global uchar* d = dst + mad24(h, dstStride, 0);
    for (int x = run.x; x < run.y; x += 16) {
      const int o = min(x, run.y - 16) * 3;
      const uchar16 u = vload16(0, s + o), v = vload16(1, s + o), w = vload16(2, s + o);
      row_store16((uchar16)(u.s2, u.s1, u.s0, u.s5, u.s4, u.s3, u.s8, u.s7, u.s6, u.sb, u.sa, u.s9, u.se, u.sd, u.sc, v.s1), d + o);
      row_store16((uchar16)(v.s0, u.sf, v.s4, v.s3, v.s2, v.s7, v.s6, v.s5, v.sa, v.s9, v.s8, v.sd, v.sc, v.sb, w.s0, v.sf), d + o + 16);
      row_store16((uchar16)(v.se, w.s3, w.s2, w.s1, w.s6, w.s5, w.s4, w.s9, w.s8, w.s7, w.sc, w.sb, w.sa, w.sf, w.se, w.sd), d + o + 32);
    }
    return;
  }
  for (int w = run.x; w < run.y; ++w)
    ColorConvert_px(dst, dstStep, dstStride, src, srcStep, srcStride, p0, p1, p2, p3, w, h);
}

// Shapes: over (width, height), one work item per pixel; or over (runs,
// height) with fewer runs than columns (the destination is tightly packed: its
// width is dstStride / dstStep), one work item per run of a row.
__kernel void ColorConvert(__global uchar* dst, int dstStep, int dstStride,
                           __global const uchar* src, int srcStep, int srcStride,
                           int p0, int p1, int p2, int p3) {
#ifdef TESSIK_ROW_SHAPE
  if (get_global_size(0) < dstStride / dstStep) {
    ColorConvert_row(dst, dstStep, dstStride, src, srcStep, srcStride, p0, p1, p2, p3, get_global_id(1),
                     row_run(get_global_id(0), get_global_size(0), dstStride / dstStep));
    return;
  }
#endif
  ColorConvert_px(dst, dstStep, dstStride, src, srcStep, srcStride, p0, p1, p2, p3, get_global_id(0), get_global_id(1));
}

)CLC");

const bool kColorConvertRegistered =
    RegisterKernelSource(kColorConvertSource.c_str(), kColorConvertSource.size());

}  // namespace

_cvimage::_cvimage(int64_t stride, uint32_t format, uint32_t width, uint32_t height)
    : mat_(static_cast<int>(height), static_cast<int>(stride), CV_8UC1),
      stride_(stride),
      format_(format),
      width_(width),
      height_(height) {}

std::shared_ptr<Image> Upload(Queue& queue, const image::Image& host) {
  auto device = std::make_shared<Image>(queue.allocator(), host);
  device->Write(queue, host);
  return device;
}

std::shared_ptr<Image> Upload(Queue& queue, const std::shared_ptr<image::Image>& host) {
  return Upload(queue, *host);
}

std::shared_ptr<image::Image> Download(Queue& queue, const std::shared_ptr<Image>& device) {
  auto host = std::make_shared<_cvimage>(device->stride(), device->format(), device->width(),
                                         device->height());
  device->Read(queue, *host);
  return host;
}

void Download(Queue& queue, const std::shared_ptr<Image>& device, const image::Image& host) {
  device->Read(queue, host);
}

ChannelMap ColorConvertMapping(uint32_t from, uint32_t to) {
  using namespace image;
  ChannelMap m{{-1, -1, -1, -1}};
  m.p[RedPos(to)] = static_cast<int>(RedPos(from));
  m.p[GreenPos(to)] = static_cast<int>(GreenPos(from));
  m.p[BluePos(to)] = static_cast<int>(BluePos(from));
  if (BytesPerPixel(to) == 4) {
    m.p[AlphaPos(to)] = BytesPerPixel(from) == 4 ? static_cast<int>(AlphaPos(from)) : 4;
  }
  return m;
}

std::shared_ptr<Image> ColorConvert(Queue& queue, const std::shared_ptr<Image>& src,
                                    uint32_t format) {
  (void)kColorConvertRegistered;
  if (format == src->format()) return src;
  auto dst = MakeImage(queue.allocator(), format, 0, src->width(), src->height());
  const ChannelMap m = ColorConvertMapping(src->format(), format);
  cl::Kernel kernel = queue.GetKernel("ColorConvert");
  SetArgs(kernel, dst, static_cast<cl_int>(image::BytesPerPixel(format)),
          static_cast<cl_int>(dst->stride()), src,
          static_cast<cl_int>(image::BytesPerPixel(src->format())),
          static_cast<cl_int>(src->stride()), static_cast<cl_int>(m.p[0]),
          static_cast<cl_int>(m.p[1]), static_cast<cl_int>(m.p[2]), static_cast<cl_int>(m.p[3]));
  if (queue.shape() == LaunchShape::kRows) {
    const size_t runs = RowRuns(dst->width(), image::BytesPerPixel(dst->format()));
    Launch(queue, kernel, {runs, dst->height()}, {src, dst}, runs ? kOneItem : nullptr);
  } else {
    Launch(queue, kernel, {dst->width(), dst->height()}, {src, dst});
  }
  return dst;
}

}  // namespace opencl
