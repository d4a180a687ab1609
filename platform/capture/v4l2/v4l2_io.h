// The thin seam under every V4L2 device call: opening nodes, ioctls, buffer
// mapping, waiting for a frame and the few sysfs files that name the USB
// device. RealIo() is the kernel; FakeIo (fake_v4l2_io.h) answers from canned
// device descriptions so the backing is tested without /dev/video.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::capture::v4l2 {

class Io {
 public:
  virtual ~Io() = default;
  // The video nodes ("/dev/video0", ...), in node-number order.
  virtual std::vector<std::string> ListNodes() = 0;
  // A file descriptor, or -errno.
  virtual int Open(const std::string& node) = 0;
  virtual void Close(int fd) = 0;
  // 0, or the errno value of the failed call.
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  // The mapped buffer, or null.
  virtual void* Map(int fd, size_t length, uint32_t offset) = 0;
  virtual void Unmap(void* address, size_t length) = 0;
  // 1 when a buffer can be dequeued, 0 after timeout_ms, -errno on failure.
  virtual int WaitReadable(int fd, int timeout_ms) = 0;
  // A small sysfs text file without its trailing white space; "" when absent.
  virtual std::string ReadSysfs(const std::string& path) = 0;
};

std::shared_ptr<Io> RealIo();

}  // namespace platform::capture::v4l2
