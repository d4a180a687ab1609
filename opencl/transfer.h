// Frames into and out of the GPU, and channel-order conversion of interleaved
// 8-bit device images. Uploads and downloads block; ColorConvert only enqueues
// and flushes (see opencl/launch.h for what that means to other queues).
#pragma once

#include <cstdint>
#include <memory>

#include <opencv2/core/mat.hpp>

#include "image/image.h"
#include "opencl/image.h"
#include "opencl/queue.h"

namespace opencl {

// The host image a download returns: height rows of exactly stride bytes in an
// OpenCV matrix, pixels uninitialised until read into.
class _cvimage : public image::Image {
 public:
  _cvimage(int64_t stride, uint32_t format, uint32_t width, uint32_t height);
  uint8_t* data() const override { return mat_.data; }
  int64_t stride() const override { return stride_; }
  uint32_t format() const override { return format_; }
  uint32_t width() const override { return width_; }
  uint32_t height() const override { return height_; }

 private:
  cv::Mat mat_;
  int64_t stride_;
  uint32_t format_;
  uint32_t width_;
  uint32_t height_;
};

// A new device image of the host image's layout, from the queue's allocator,
// with the host pixels written into it (blocking).
std::shared_ptr<Image> Upload(Queue& queue, const std::shared_ptr<image::Image>& host);
std::shared_ptr<Image> Upload(Queue& queue, const image::Image& host);

// A new host image of the device image's layout, read from it (blocking).
std::shared_ptr<image::Image> Download(Queue& queue, const std::shared_ptr<Image>& device);
// Into an existing host image; std::runtime_error "... mismatch" when its layout differs.
void Download(Queue& queue, const std::shared_ptr<Image>& device, const image::Image& host);

// The source in another channel order of the same size (for example BGR to RGB,
// or RGB to RGBA with alpha 0xff). Returns the source itself for its own format.
std::shared_ptr<Image> ColorConvert(Queue& queue, const std::shared_ptr<Image>& src,
                                    uint32_t format);

// For each destination byte 0..3 of a pixel, the source byte it comes from, 4 for
// 0xff, -1 for unwritten.
struct ChannelMap {
  int p[4];
};
ChannelMap ColorConvertMapping(uint32_t from, uint32_t to);

}  // namespace opencl
