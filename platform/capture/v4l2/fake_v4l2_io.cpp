/*
 * Keeps one State per node name and a table from descriptor to node, both under mutex_, and plays
 * the driver's side of a capture session on them. The calls build on each other: S_FMT records the
 * size, REQBUFS allocates buffers from it, QUERYBUF hands out the offset that Map turns back into
 * a buffer, and QBUF marks the buffers that WaitReadable and DQBUF look for once STREAMON has run.
 * Ioctl returns errors as positive errno values, Open and WaitReadable as negative ones. Stream
 * state belongs to the node, so closing a descriptor neither stops the stream nor frees its
 * buffers.
 */
#include "platform/capture/v4l2/fake_v4l2_io.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace platform::capture::v4l2 {

// Two devices with the same node share one entry, and the later description replaces the earlier
// one.
FakeIo::FakeIo(std::vector<FakeDevice> devices) {
  for (auto& d : devices) {
    std::string node = d.node;
    states_[node].device = std::move(d);
  }
}

std::vector<std::string> FakeIo::ListNodes() {
  platform::MutexLock lock(mutex_);
  std::vector<std::string> nodes;
  for (auto& [node, s] : states_)
    if (!s.gone) nodes.push_back(node);
  return nodes;
}

int FakeIo::Open(const std::string& node) {
  platform::MutexLock lock(mutex_);
  auto it = states_.find(node);
  if (it == states_.end()) return -ENOENT;
  if (it->second.gone) return -ENODEV;
  // Numbers count up and are not reused, so a closed descriptor stays unknown to later calls.
  const int fd = next_fd_++;
  fds_[fd] = node;
  return fd;
}

void FakeIo::Close(int fd) {
  platform::MutexLock lock(mutex_);
  fds_.erase(fd);
}

// The pointer outlives the lookup because a std::map does not move its entries and none are erased
// here. Open records only known nodes, so the index operator finds an existing entry.
FakeIo::State* FakeIo::ByFd(int fd) {
  auto it = fds_.find(fd);
  return it == fds_.end() ? nullptr : &states_[it->second];
}

int FakeIo::Ioctl(int fd, unsigned long request, void* arg) {
  platform::MutexLock lock(mutex_);
  State* s = ByFd(fd);
  if (!s) return EBADF;
  if (s->gone) return ENODEV;
  // An injected failure is returned before the request is handled, so the device's state stays as
  // it was.
  if (auto failing = s->failing.find(request); failing != s->failing.end()) return failing->second;
  const int r = IoctlLocked(*s, request, arg);
  if (r == ENOTTY && extra_ioctl) {
    // The handler runs unlocked, so it may call back into this object.
    lock.unlock();
    return extra_ioctl(fd, request, arg);
  }
  return r;
}

int FakeIo::IoctlLocked(State& s, unsigned long request, void* arg) {
  const FakeDevice& d = s.device;
  auto find_format = [&](uint32_t pf) -> const FakeFormat* {
    for (const auto& f : d.formats)
      if (f.pixel_format == pf) return &f;
    return nullptr;
  };
  auto find_size = [&](const FakeFormat* f, uint32_t w, uint32_t h) -> const FakeFrameSize* {
    if (!f) return nullptr;
    for (const auto& z : f->sizes)
      if (z.width == w && z.height == h) return &z;
    return nullptr;
  };
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* cap = static_cast<v4l2_capability*>(arg);
      std::memset(cap, 0, sizeof *cap);
      std::strncpy(reinterpret_cast<char*>(cap->driver), d.driver.c_str(), sizeof cap->driver - 1);
      std::strncpy(reinterpret_cast<char*>(cap->card), d.card.c_str(), sizeof cap->card - 1);
      std::strncpy(reinterpret_cast<char*>(cap->bus_info), d.bus_info.c_str(), sizeof cap->bus_info - 1);
      cap->device_caps = d.device_caps;
      cap->capabilities = d.device_caps | V4L2_CAP_DEVICE_CAPS;
      return 0;
    }
    // EINVAL past the last index tells the caller that the enumeration is over; the size and
    // interval requests below end the same way.
    case VIDIOC_ENUM_FMT: {
      auto* desc = static_cast<v4l2_fmtdesc*>(arg);
      if (desc->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || desc->index >= d.formats.size()) return EINVAL;
      desc->pixelformat = d.formats[desc->index].pixel_format;
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* fs = static_cast<v4l2_frmsizeenum*>(arg);
      const FakeFormat* f = find_format(fs->pixel_format);
      if (!f || fs->index >= f->sizes.size()) return EINVAL;
      const FakeFrameSize& z = f->sizes[fs->index];
      if (z.stepwise) {
        fs->type = V4L2_FRMSIZE_TYPE_STEPWISE;
        // Minimum, maximum and step, first for the width and then for the height.
        fs->stepwise = {16, z.width, 16, 16, z.height, 16};
      } else {
        fs->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        fs->discrete = {z.width, z.height};
      }
      return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* iv = static_cast<v4l2_frmivalenum*>(arg);
      const FakeFrameSize* z = find_size(find_format(iv->pixel_format), iv->width, iv->height);
      if (!z) {
        // A stepwise size answers for any size inside it.
        const FakeFormat* f = find_format(iv->pixel_format);
        if (f)
          for (const auto& c : f->sizes)
            if (c.stepwise) z = &c;
      }
      if (!z || iv->index >= z->intervals.size()) return EINVAL;
      iv->type = V4L2_FRMIVAL_TYPE_DISCRETE;
      iv->discrete = {z->intervals[iv->index].first, z->intervals[iv->index].second};
      return 0;
    }
    case VIDIOC_S_FMT: {
      auto* fmt = static_cast<v4l2_format*>(arg);
      if (s.streaming) return EBUSY;
      // The fallback below takes the first format, so a device that gets this request needs at
      // least one.
      const FakeFormat* f = find_format(fmt->fmt.pix.pixelformat);
      if (!f) f = &d.formats.front();  // drivers fall back to a format of their own
      const FakeFrameSize* z = find_size(f, fmt->fmt.pix.width, fmt->fmt.pix.height);
      // An unlisted size becomes the first listed one: 800x600 comes back as 1280x720 if that is
      // listed first, and the caller has to notice. If the first size is stepwise, the requested
      // size is kept as it is.
      if (!z && !f->sizes.empty() && !f->sizes.front().stepwise) z = &f->sizes.front();
      fmt->fmt.pix.pixelformat = f->pixel_format;
      if (z) {
        fmt->fmt.pix.width = z->width;
        fmt->fmt.pix.height = z->height;
      }
      // Two bytes per pixel, or three for MJPEG: 1280x720 gives 1843200 or 2764800.
      fmt->fmt.pix.sizeimage = fmt->fmt.pix.width * fmt->fmt.pix.height * 2;
      if (f->pixel_format == V4L2_PIX_FMT_MJPEG) fmt->fmt.pix.sizeimage = fmt->fmt.pix.width * fmt->fmt.pix.height * 3;
      s.applied.width = fmt->fmt.pix.width;
      s.applied.height = fmt->fmt.pix.height;
      s.applied.pixel_format = fmt->fmt.pix.pixelformat;
      return 0;
    }
    case VIDIOC_S_PARM: {
      auto* parm = static_cast<v4l2_streamparm*>(arg);
      s.applied.interval_numerator = parm->parm.capture.timeperframe.numerator;
      s.applied.interval_denominator = parm->parm.capture.timeperframe.denominator;
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* req = static_cast<v4l2_requestbuffers*>(arg);
      // A count of zero is accepted even while streaming. It frees the buffers and with them the
      // memory that Map handed out, so unmap first.
      if (s.streaming && req->count) return EBUSY;
      // The size comes from the format set before: 1280x720 gives 1280 * 720 * 3 + 4096 = 2768896
      // bytes, while without an earlier S_FMT only the 4096 remain.
      const size_t size = static_cast<size_t>(s.applied.width) * s.applied.height * 3 + 4096;
      s.buffers.assign(req->count, std::vector<uint8_t>(req->count ? size : 0));
      s.queued.assign(req->count, false);
      return 0;
    }
    case VIDIOC_QUERYBUF: {
      auto* buf = static_cast<v4l2_buffer*>(arg);
      if (buf->index >= s.buffers.size()) return EINVAL;
      buf->length = static_cast<uint32_t>(s.buffers[buf->index].size());
      // The offset is a token for the index, not a position in memory: buffer 2 gets 0x200000,
      // which Map divides by the same step to get 2 back. A buffer may therefore be larger than
      // the step.
      buf->m.offset = buf->index * 0x100000u;
      return 0;
    }
    case VIDIOC_QBUF: {
      auto* buf = static_cast<v4l2_buffer*>(arg);
      if (buf->index >= s.buffers.size()) return EINVAL;
      // Queuing needs no running stream, so buffers can be handed over before STREAMON.
      s.queued[buf->index] = true;
      return 0;
    }
    case VIDIOC_DQBUF: {
      auto* buf = static_cast<v4l2_buffer*>(arg);
      if (!s.streaming) return EINVAL;
      // The queued buffer with the lowest index is filled, whatever the order of queuing: with 3
      // queued before 1, buffer 1 still comes first.
      for (size_t i = 0; i < s.queued.size(); ++i) {
        if (!s.queued[i]) continue;
        s.queued[i] = false;
        // The frame callback runs with mutex_ held, unlike extra_ioctl.
        std::vector<uint8_t> payload =
            d.frame ? d.frame(s.sequence, s.applied.width, s.applied.height) : std::vector<uint8_t>(16, 0);
        // Cut to the buffer, so that the copy stays inside it and bytesused does not exceed its
        // length.
        if (payload.size() > s.buffers[i].size()) payload.resize(s.buffers[i].size());
        std::memcpy(s.buffers[i].data(), payload.data(), payload.size());
        buf->index = static_cast<uint32_t>(i);
        buf->bytesused = static_cast<uint32_t>(payload.size());
        // The count goes on across STREAMOFF and STREAMON, so a restarted stream does not begin at
        // frame 0 again.
        buf->sequence = static_cast<uint32_t>(s.sequence++);
        buf->flags = 0;
        return 0;
      }
      return EAGAIN;
    }
    case VIDIOC_STREAMON:
      s.streaming = true;
      return 0;
    case VIDIOC_STREAMOFF:
      s.streaming = false;
      // Stopping takes back the queued buffers, as V4L2 does; they must be queued again before a
      // new stream can deliver frames.
      std::fill(s.queued.begin(), s.queued.end(), false);
      return 0;
    default:
      return ENOTTY;
  }
}

void* FakeIo::Map(int fd, size_t length, uint32_t offset) {
  platform::MutexLock lock(mutex_);
  State* s = ByFd(fd);
  if (!s || s->gone) return nullptr;
  const size_t index = offset / 0x100000u;
  if (index >= s->buffers.size() || length > s->buffers[index].size()) return nullptr;
  ++mapped_;
  return s->buffers[index].data();
}

// The arguments are ignored and no memory is freed: this only balances the count, so call it once
// for each successful Map.
void FakeIo::Unmap(void*, size_t) {
  platform::MutexLock lock(mutex_);
  --mapped_;
}

int FakeIo::WaitReadable(int fd, int timeout_ms) {
  {
    platform::MutexLock lock(mutex_);
    State* s = ByFd(fd);
    if (!s) return -EBADF;
    if (s->gone) return -ENODEV;
    if (s->streaming)
      for (bool q : s->queued)
        if (q) {
          // A frame every 2 ms keeps tests quick and the streaming loop honest.
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          return 1;
        }
  }
  // The lock is released by now, so other calls can proceed. The pause is capped: a caller asking
  // for 100 ms gets 0 back after about 10 and has to poll again.
  std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms < 10 ? timeout_ms : 10));
  return 0;
}

// Paths are compared as text with "../" left unresolved, so the caller must build them exactly as
// here. A path that matches nothing gives an empty string.
std::string FakeIo::ReadSysfs(const std::string& path) {
  platform::MutexLock lock(mutex_);
  for (auto& [node, s] : states_) {
    if (!s.device.usb) continue;
    const std::string base = "/sys/class/video4linux/" + node.substr(node.rfind('/') + 1) + "/device/";
    char buf[8];
    if (path == base + "../idVendor") {
      std::snprintf(buf, sizeof buf, "%04x", s.device.usb->vendor);
      return buf;
    }
    if (path == base + "../idProduct") {
      std::snprintf(buf, sizeof buf, "%04x", s.device.usb->product);
      return buf;
    }
    if (path == base + "bInterfaceNumber") {
      std::snprintf(buf, sizeof buf, "%02x", s.device.usb->interface_number);
      return buf;
    }
  }
  return {};
}

void FakeIo::Unplug(const std::string& node) {
  platform::MutexLock lock(mutex_);
  states_[node].gone = true;
}

void FakeIo::FailIoctl(const std::string& node, unsigned long request, int err) {
  platform::MutexLock lock(mutex_);
  // A second call for the same request replaces the errno, and an err of 0 makes the request
  // report success without being handled.
  states_[node].failing[request] = err;
}

FakeIo::Applied FakeIo::applied(const std::string& node) {
  platform::MutexLock lock(mutex_);
  return states_[node].applied;
}

int FakeIo::open_fds() {
  platform::MutexLock lock(mutex_);
  return static_cast<int>(fds_.size());
}

int FakeIo::mapped_buffers() {
  platform::MutexLock lock(mutex_);
  return mapped_;
}

}  // namespace platform::capture::v4l2
