// Cameras behind V4L2 video nodes: every node with video capture and streaming
// capability becomes a source named by its card name, with a stable path that
// carries the USB ids as "vid_xxxx&pid_yyyy", the formats, frame sizes and
// intervals the driver enumerates, and mmap streaming on a thread of its own.
// All device calls go through the Io seam (v4l2_io.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/mutex.h"
#include "platform/capture/source.h"
#include "platform/capture/v4l2/v4l2_io.h"

namespace platform::capture::v4l2 {

struct UsbIds {
  uint16_t vendor = 0;
  uint16_t product = 0;
  int interface_number = 0;
};

// The USB ids of the device behind a node, from sysfs; empty for non-USB nodes.
std::optional<UsbIds> ReadUsbIds(Io& io, const std::string& node);

// The device path: "\\?\usb#vid_0c45&pid_6366&mi_00#<bus info>#{...}\global" for
// USB cameras (lower-case hex, as Windows writes it), a "\\?\v4l2#..." path
// otherwise. Only the bus info and the ids go in, so the path stays the same
// across replugging into the same port and across node renumbering.
std::string FormDevicePath(const std::optional<UsbIds>& usb, const std::string& driver, const std::string& bus_info);

// The media subtype of a V4L2 pixel format (YUYV is the YUY2 subtype; every
// other four-character code maps to its own subtype) and back.
Guid SubtypeOfPixelFormat(uint32_t pixel_format);
uint32_t PixelFormatOfSubtype(const Guid& subtype);

// Every (format, frame size, frame interval) the driver enumerates on `fd`, in
// driver order. Stepwise and continuous ranges contribute their largest size
// and their shortest interval.
std::vector<MediaType> EnumerateFormats(Io& io, int fd);

class V4l2Device : public SourceDevice {
 public:
  // Null when the node cannot be opened or is not a streaming capture device.
  static std::shared_ptr<V4l2Device> Probe(std::shared_ptr<Io> io, const std::string& node);
  ~V4l2Device() override;

  std::string name() const override { return name_; }
  std::string path() const override { return path_; }
  std::vector<MediaType> capabilities() const override { return formats_; }
  // Opens the node, sets format and rate, maps four buffers and streams. Throws
  // DeviceLost when the node has gone (ENODEV, ENXIO, EIO). A wait, dequeue or
  // requeue that fails ends the stream and is told to `lost`.
  HRESULT Start(const MediaType& format, FrameSink sink, StreamLost lost) override;
  void Stop() override;

  // The video node, for the camera-control layer to open.
  const std::string& node() const { return node_; }

 private:
  struct Buffer {
    void* start = nullptr;
    size_t length = 0;
  };
  V4l2Device(std::shared_ptr<Io> io, std::string node) : io_(std::move(io)), node_(std::move(node)) {}
  HRESULT StartLocked(const MediaType& format) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void ReleaseLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // The streaming thread's body. It works on the descriptor and buffers it was
  // started with, which stay open and mapped until Stop has joined it.
  void Stream(int fd, std::vector<Buffer> buffers, FrameSink sink, StreamLost lost);

  std::shared_ptr<Io> io_;
  std::string node_;
  std::string name_;
  std::string path_;
  std::vector<MediaType> formats_;

  platform::Mutex mutex_;
  int fd_ ABSL_GUARDED_BY(mutex_) = -1;
  std::vector<Buffer> buffers_ ABSL_GUARDED_BY(mutex_);
  bool streaming_ ABSL_GUARDED_BY(mutex_) = false;
  std::atomic<bool> stop_{false};
  std::thread thread_ ABSL_GUARDED_BY(mutex_);
};

// Every streaming capture device among the nodes.
std::vector<std::shared_ptr<SourceDevice>> EnumerateDevices(std::shared_ptr<Io> io);

}  // namespace platform::capture::v4l2
