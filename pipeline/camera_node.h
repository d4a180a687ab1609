// The first node of the frame pipeline: takes every decoded camera image on
// the camera streaming thread, moves it to the GPU as RGB, wraps it in a
// packet and pushes it on, on the same thread and queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "capture/capture.h"
#include "opencl/queue.h"
#include "pipeline/node.h"
#include "platform/base/mutex.h"

class CameraNode : public pipeline::NodeOut, public capture::Delegate {
 public:
  CameraNode(std::shared_ptr<opencl::Context> context,
             std::shared_ptr<opencl::Allocator> allocator);
  ~CameraNode() override;

  // Called once per frame when set; installed before any frame arrives.
  void set_on_input(std::function<void()> callback);

  // One frame at a time, on the capture side (a decoding worker, or the
  // streaming thread for YUY2); calls never overlap. Errors (OpenCL, the
  // downstream push) leave as exceptions; the frame is then lost. Once the
  // node is closed a frame is dropped at once.
  void on_frame(std::shared_ptr<image::Image> frame) override;

  // The owner's first step of teardown, on any thread: returns once a frame
  // under way has left the node (and with it the unbuffered nodes after it);
  // from then on no frame enters and the input callback is never called
  // again, whoever still holds the node.
  void close();

  uint64_t same_size_frames() const { return same_size_frames_; }

 private:
  // Held by each frame for its whole way through the node; uncontended but
  // for a close.
  platform::Mutex door_;
  bool closed_ ABSL_GUARDED_BY(door_) = false;
  opencl::Queue queue_;
  std::function<void()> on_input_ ABSL_GUARDED_BY(door_);
  uint64_t last_width_ = 0;
  uint64_t last_height_ = 0;
  uint64_t same_size_frames_ = 0;
};
