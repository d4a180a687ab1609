// An Io that answers from canned device descriptions: capability, formats,
// frame sizes and intervals, the sysfs USB ids, and mmap streaming of a
// scripted payload. Unplugging a device makes every later call on it fail with
// ENODEV. Requests it does not know go to `extra_ioctl` (the camera-control
// layer answers its own control requests there), else fail with ENOTTY.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/mutex.h"
#include "platform/capture/v4l2/v4l2_device.h"
#include "platform/capture/v4l2/v4l2_io.h"

namespace platform::capture::v4l2 {

struct FakeFrameSize {
  uint32_t width = 0, height = 0;
  std::vector<std::pair<uint32_t, uint32_t>> intervals;  // numerator, denominator
  bool stepwise = false;  // a stepwise size range up to width x height
};
struct FakeFormat {
  uint32_t pixel_format = 0;
  std::vector<FakeFrameSize> sizes;
};
struct FakeDevice {
  std::string node = "/dev/video0";
  std::string card = "Camera";
  std::string driver = "uvcvideo";
  std::string bus_info = "usb-0000:00:14.0-1";
  uint32_t device_caps = 0x04200001;  // video capture, streaming, device caps
  std::vector<FakeFormat> formats;
  std::optional<UsbIds> usb;
  // The payload of frame `sequence` in the current format.
  std::function<std::vector<uint8_t>(uint64_t sequence, uint32_t width, uint32_t height)> frame;
};

class FakeIo : public Io {
 public:
  explicit FakeIo(std::vector<FakeDevice> devices);

  std::vector<std::string> ListNodes() override;
  int Open(const std::string& node) override;
  void Close(int fd) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  void* Map(int fd, size_t length, uint32_t offset) override;
  void Unmap(void* address, size_t length) override;
  int WaitReadable(int fd, int timeout_ms) override;
  std::string ReadSysfs(const std::string& path) override;

  void Unplug(const std::string& node);
  // From now on `request` on `node` fails with `err`, while waiting still
  // reports frames: a driver failing mid-stream.
  void FailIoctl(const std::string& node, unsigned long request, int err);
  // The format last set with VIDIOC_S_FMT and the interval with VIDIOC_S_PARM.
  struct Applied {
    uint32_t width = 0, height = 0, pixel_format = 0;
    uint32_t interval_numerator = 0, interval_denominator = 0;
  };
  Applied applied(const std::string& node);
  int open_fds();
  int mapped_buffers();

  std::function<int(int fd, unsigned long request, void* arg)> extra_ioctl;

 private:
  struct State {
    FakeDevice device;
    bool gone = false;
    std::map<unsigned long, int> failing;  // request -> errno
    Applied applied;
    bool streaming = false;
    uint64_t sequence = 0;
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<bool> queued;
  };
  State* ByFd(int fd) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  int IoctlLocked(State& s, unsigned long request, void* arg) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  platform::Mutex mutex_;
  std::map<std::string, State> states_ ABSL_GUARDED_BY(mutex_);
  std::map<int, std::string> fds_ ABSL_GUARDED_BY(mutex_);
  int next_fd_ ABSL_GUARDED_BY(mutex_) = 100;
  int mapped_ ABSL_GUARDED_BY(mutex_) = 0;
};

}  // namespace platform::capture::v4l2
