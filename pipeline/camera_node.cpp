#include "pipeline/camera_node.h"

#include "platform/log/logger.h"
#include "image/image.h"
#include "image/pixel_format.h"
#include "opencl/allocator.h"
#include "opencl/transfer.h"
#include "pipeline/packet.h"

CameraNode::CameraNode(std::shared_ptr<opencl::Context> context,
                       std::shared_ptr<opencl::Allocator> allocator)
    : queue_(std::move(context), std::move(allocator), 0) {}

CameraNode::~CameraNode() {
  log_info("pipeline", "CameraNode is destroyed");
  close();
  // The queue goes with the members, then the base releases the next node.
}

void CameraNode::set_on_input(std::function<void()> callback) {
  platform::MutexLock lock(door_);
  on_input_ = std::move(callback);
}

void CameraNode::close() {
  platform::MutexLock lock(door_);
  closed_ = true;
  on_input_ = nullptr;
}

void CameraNode::on_frame(std::shared_ptr<image::Image> frame) {
  platform::MutexLock lock(door_);
  if (closed_) return;
  const uint64_t height = frame->height();
  const uint64_t width = frame->width();
  // Buffers sized for the old frames are let go on the first three frames of
  // every new size (the very first frame included).
  if (width == last_width_ && height == last_height_) {
    const uint64_t c = same_size_frames_++;
    if (c <= 2) opencl::LookupAllocator::ClearAll();
  } else {
    last_width_ = width;
    last_height_ = height;
    same_size_frames_ = 1;
    opencl::LookupAllocator::ClearAll();
  }

  auto uploaded = opencl::Upload(queue_, frame);
  auto rgb = opencl::ColorConvert(queue_, uploaded, PixelFormat_RGB);
  if (on_input_) on_input_();
  emit(queue_, pipeline::Packet::create(std::move(rgb)));
}
