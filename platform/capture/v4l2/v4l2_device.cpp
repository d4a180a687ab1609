/*
 * Runs V4L2 cameras behind an interface of DirectShow media types and HRESULTs. EnumerateDevices
 * probes the listed nodes, and Probe keeps those that can capture and stream, reading their name,
 * path and formats once. Start opens the node again, and StartLocked sets the format, maps and
 * queues the buffers and turns the stream on; a thread in Stream then waits for a filled buffer,
 * passes it to the sink and queues it again. Stop joins that thread before ReleaseLocked undoes
 * the setup. mutex_ serialises Start and Stop, while the thread works on its own copies and
 * watches stop_.
 */
#include "platform/capture/v4l2/v4l2_device.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/log/logger.h"
#include "platform/thread/thread.h"

namespace platform::capture::v4l2 {
namespace {

// Only a request: the driver may grant another number, and StartLocked goes by what it granted.
constexpr int kBufferCount = 4;
// Bounds how long an idle stream takes to notice stop_, and so how long Stop may block when no
// frames come.
constexpr int kWaitMs = 100;
// About 30 frames per second, in units of 100 ns.
constexpr int64_t kDefaultInterval100ns = 333333;

// Takes positive errno values. During a start these become a DeviceLost exception, while other
// errors become an HRESULT.
bool IsDeviceGone(int err) { return err == ENODEV || err == ENXIO || err == EIO; }

HRESULT FromErrno(int err) {
  switch (err) {
    case 0: return S_OK;
    case ENOMEM: return E_OUTOFMEMORY;
    case EINVAL: return E_INVALIDARG;
    case EBUSY: return VFW_E_WRONG_STATE;
    default: return E_FAIL;
  }
}

// Stops at the first NUL or at the end of the field, so a field filled to its last byte without a
// terminator is not read past.
std::string CardText(const uint8_t* bytes, size_t size) {
  size_t n = 0;
  while (n < size && bytes[n]) ++n;
  return std::string(reinterpret_cast<const char*>(bytes), n);
}

// Seconds as a fraction to units of 100 ns, rounded down: 1/30 gives 333333 and 1001/30000 gives
// 333666. The product is formed in 64 bits because 1001 * 10000000 does not fit in 32.
int64_t Interval100ns(const v4l2_fract& f) {
  if (f.denominator == 0 || f.numerator == 0) return kDefaultInterval100ns;
  return static_cast<int64_t>(f.numerator) * 10000000 / f.denominator;
}

// Appends one media type for each discrete interval of this size, so a size offered at 30 and 60
// fps yields two entries.
void AddSize(Io& io, int fd, uint32_t pixel_format, uint32_t width, uint32_t height, std::vector<MediaType>* out) {
  const Guid subtype = SubtypeOfPixelFormat(pixel_format);
  bool any = false;
  for (uint32_t index = 0;; ++index) {
    v4l2_frmivalenum iv{};
    iv.index = index;
    iv.pixel_format = pixel_format;
    iv.width = width;
    iv.height = height;
    // The end of the list and a real failure look alike here: either ends the loop and keeps what
    // was found so far.
    if (io.Ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) != 0) break;
    any = true;
    if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      out->push_back(MakeVideoMediaType(subtype, static_cast<int32_t>(width), static_cast<int32_t>(height),
                                        Interval100ns(iv.discrete)));
    } else {
      // A range of intervals is represented by its shortest one, the highest frame rate. The
      // answer covers the whole range, so there is no further index to ask for.
      out->push_back(MakeVideoMediaType(subtype, static_cast<int32_t>(width), static_cast<int32_t>(height),
                                        Interval100ns(iv.stepwise.min)));
      break;
    }
  }
  // A driver that lists no intervals still gets its size offered, at the default rate.
  if (!any)
    out->push_back(MakeVideoMediaType(subtype, static_cast<int32_t>(width), static_cast<int32_t>(height),
                                      kDefaultInterval100ns));
}

}  // namespace

// Gives ids only if both vendor and product can be read as 16-bit hex numbers; otherwise
// FormDevicePath falls back to the driver's name.
std::optional<UsbIds> ReadUsbIds(Io& io, const std::string& node) {
  const size_t slash = node.rfind('/');
  const std::string base = "/sys/class/video4linux/" + node.substr(slash == std::string::npos ? 0 : slash + 1) + "/device/";
  const std::string vendor = io.ReadSysfs(base + "../idVendor");
  const std::string product = io.ReadSysfs(base + "../idProduct");
  if (vendor.empty() || product.empty()) return std::nullopt;
  char* end = nullptr;
  const unsigned long v = std::strtoul(vendor.c_str(), &end, 16);
  // Anything after the digits is refused, even a newline, so ReadSysfs has to return trimmed text.
  if (*end || v > 0xffff) return std::nullopt;
  const unsigned long p = std::strtoul(product.c_str(), &end, 16);
  if (*end || p > 0xffff) return std::nullopt;
  UsbIds ids;
  ids.vendor = static_cast<uint16_t>(v);
  ids.product = static_cast<uint16_t>(p);
  const std::string iface = io.ReadSysfs(base + "bInterfaceNumber");
  // The interface number is optional: when it is absent, the default in UsbIds stays.
  if (!iface.empty()) ids.interface_number = static_cast<int>(std::strtoul(iface.c_str(), nullptr, 16));
  return ids;
}

// Joins an identity part and the cleaned bus_info, as in
// usb#vid_0c45&pid_6366&mi_00#usb-0000:00:14.0-1 between the fixed prefix and suffix. The bus part
// tells apart two cameras with equal ids on different ports.
std::string FormDevicePath(const std::optional<UsbIds>& usb, const std::string& driver, const std::string& bus_info) {
  // The path is an identifier in JSON and logs: keep it to plain characters.
  auto clean = [](const std::string& text) {
    std::string out;
    // The unsigned char matters: std::isalnum is undefined for negative values, which bytes above
    // 127 could otherwise become.
    for (unsigned char c : text) out += (std::isalnum(c) || c == '-' || c == '.' || c == ':' || c == '_') ? static_cast<char>(c) : '_';
    return out.empty() ? std::string("0") : out;
  };
  // Both forms fit: the USB one takes 27 characters, and the other at most 5 + 40 because the
  // driver name is cut.
  char head[64];
  if (usb)
    std::snprintf(head, sizeof head, "usb#vid_%04x&pid_%04x&mi_%02x", usb->vendor, usb->product,
                  usb->interface_number & 0xff);
  else
    std::snprintf(head, sizeof head, "v4l2#%s", clean(driver).substr(0, 40).c_str());
  return std::string("\\\\?\\") + head + "#" + clean(bus_info) + "#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
}

// The same packed 4:2:2 layout is called YUYV by V4L2 and YUY2 by DirectShow, so its code cannot
// be carried over as it is. Other formats keep their FourCC.
Guid SubtypeOfPixelFormat(uint32_t pixel_format) {
  if (pixel_format == V4L2_PIX_FMT_YUYV) return MEDIASUBTYPE_YUY2;
  return FourccGuid(pixel_format);
}

// The inverse of SubtypeOfPixelFormat: a FourCC subtype holds the code in its first field. Other
// subtypes are not rejected here; StartLocked refuses them if the driver answers with a different
// format.
uint32_t PixelFormatOfSubtype(const Guid& subtype) {
  if (subtype == MEDIASUBTYPE_YUY2) return V4L2_PIX_FMT_YUYV;
  return subtype.data1;
}

// Entries keep the driver's order, by format, then size, then interval. A format for which no
// sizes are reported adds nothing.
std::vector<MediaType> EnumerateFormats(Io& io, int fd) {
  std::vector<MediaType> out;
  for (uint32_t fi = 0;; ++fi) {
    v4l2_fmtdesc desc{};
    desc.index = fi;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (io.Ioctl(fd, VIDIOC_ENUM_FMT, &desc) != 0) break;
    for (uint32_t si = 0;; ++si) {
      v4l2_frmsizeenum size{};
      size.index = si;
      size.pixel_format = desc.pixelformat;
      if (io.Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        AddSize(io, fd, desc.pixelformat, size.discrete.width, size.discrete.height, &out);
      } else {
        // A range of sizes is offered only at its maximum, and one answer describes the whole
        // range.
        AddSize(io, fd, desc.pixelformat, size.stepwise.max_width, size.stepwise.max_height, &out);
        break;
      }
    }
  }
  return out;
}

std::shared_ptr<V4l2Device> V4l2Device::Probe(std::shared_ptr<Io> io, const std::string& node) {
  const int fd = io->Open(node);
  if (fd < 0) return nullptr;
  v4l2_capability cap{};
  std::shared_ptr<V4l2Device> device;
  if (io->Ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
    // capabilities covers the whole physical device, device_caps just this node. Preferring the
    // latter keeps out a sibling node, such as one for metadata, that cannot capture video itself.
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING)) {
      device.reset(new V4l2Device(io, node));
      device->name_ = CardText(cap.card, sizeof cap.card);
      device->path_ = FormDevicePath(ReadUsbIds(*io, node), CardText(cap.driver, sizeof cap.driver),
                                     CardText(cap.bus_info, sizeof cap.bus_info));
      device->formats_ = EnumerateFormats(*io, fd);
    }
  }
  // The node is not held open between probing and streaming; Start opens it afresh.
  io->Close(fd);
  return device;
}

V4l2Device::~V4l2Device() { Stop(); }

// Ordinary failures come back as an HRESULT, a vanished device as a DeviceLost exception, and both
// release what was set up so far. A stream that ended by itself still counts as running, so Stop
// must be called before the next Start.
HRESULT V4l2Device::Start(const MediaType& format, FrameSink sink, StreamLost lost) {
  if (!format.video_info() || !sink) return E_INVALIDARG;
  platform::MutexLock lock(mutex_);
  if (streaming_) return VFW_E_WRONG_STATE;
  HRESULT hr;
  try {
    hr = StartLocked(format);
  } catch (...) {
    ReleaseLocked();
    throw;
  }
  if (Failed(hr)) {
    ReleaseLocked();
    return hr;
  }
  streaming_ = true;
  // Cleared before the thread exists; left over from an earlier Stop, it would end the new loop at
  // once.
  stop_ = false;
  // The thread gets copies of the descriptor and the buffer list, so it never needs mutex_, which
  // Stop holds while joining it.
  thread_ = std::thread(&V4l2Device::Stream, this, fd_, buffers_, std::move(sink), std::move(lost));
  return S_OK;
}

HRESULT V4l2Device::StartLocked(const MediaType& format) {
  // Turns the result of an ioctl into an HRESULT, or throws when the device is gone.
  auto check = [&](int err, const char* what) -> HRESULT {
    if (err == 0) return S_OK;
    if (IsDeviceGone(err)) throw DeviceLost(node_ + ": " + what + ": " + std::strerror(err));
    log_error("capture", "%s: %s failed: %s", node_.c_str(), what, std::strerror(err));
    return FromErrno(err);
  };
  const int fd = io_->Open(node_);
  if (fd < 0) {
    // ENOENT counts as lost too: the node existed when it was probed.
    if (IsDeviceGone(-fd) || -fd == ENOENT) throw DeviceLost(node_ + ": open: " + std::strerror(-fd));
    log_error("capture", "%s: open failed: %s", node_.c_str(), std::strerror(-fd));
    return FromErrno(-fd);
  }
  // Stored at once, so that ReleaseLocked closes it whichever later step fails.
  fd_ = fd;
  const VideoInfoHeader* vih = format.video_info();
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  fmt.fmt.pix.width = static_cast<uint32_t>(vih->bmiHeader.biWidth);
  fmt.fmt.pix.height = static_cast<uint32_t>(vih->bmiHeader.biHeight);
  fmt.fmt.pix.pixelformat = PixelFormatOfSubtype(format.subtype);
  fmt.fmt.pix.field = V4L2_FIELD_ANY;
  if (HRESULT hr = check(io_->Ioctl(fd, VIDIOC_S_FMT, &fmt), "VIDIOC_S_FMT"); Failed(hr)) return hr;
  // The driver may adjust what it was asked for; a different format would be
  // decoded as the wrong one, so it is refused.
  if (fmt.fmt.pix.width != static_cast<uint32_t>(vih->bmiHeader.biWidth) ||
      fmt.fmt.pix.height != static_cast<uint32_t>(vih->bmiHeader.biHeight) ||
      fmt.fmt.pix.pixelformat != PixelFormatOfSubtype(format.subtype)) {
    log_error("capture", "%s: the driver changed the format to %ux%u", node_.c_str(), fmt.fmt.pix.width,
              fmt.fmt.pix.height);
    return VFW_E_INVALIDMEDIATYPE;
  }
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // The interval is already in units of 100 ns, so over 10000000 it is a fraction of a second:
  // 333333/10000000 is about 1/30 s.
  parm.parm.capture.timeperframe.numerator = static_cast<uint32_t>(vih->AvgTimePerFrame > 0 ? vih->AvgTimePerFrame : kDefaultInterval100ns);
  parm.parm.capture.timeperframe.denominator = 10000000;
  const int parm_err = io_->Ioctl(fd, VIDIOC_S_PARM, &parm);
  // The result can be dropped because check throws for these errors.
  if (IsDeviceGone(parm_err)) check(parm_err, "VIDIOC_S_PARM");  // other failures: the driver's own rate

  v4l2_requestbuffers req{};
  req.count = kBufferCount;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  if (HRESULT hr = check(io_->Ioctl(fd, VIDIOC_REQBUFS, &req), "VIDIOC_REQBUFS"); Failed(hr)) return hr;
  if (req.count == 0) return E_OUTOFMEMORY;
  for (uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    buf.index = i;
    if (HRESULT hr = check(io_->Ioctl(fd, VIDIOC_QUERYBUF, &buf), "VIDIOC_QUERYBUF"); Failed(hr)) return hr;
    void* p = io_->Map(fd, buf.length, buf.m.offset);
    if (!p) return E_OUTOFMEMORY;
    // Recorded before the buffer is queued, so a failing VIDIOC_QBUF still gets it unmapped.
    buffers_.push_back({p, buf.length});
    // The buffers are queued before the stream starts, so the driver has somewhere to put the
    // first frames.
    if (HRESULT hr = check(io_->Ioctl(fd, VIDIOC_QBUF, &buf), "VIDIOC_QBUF"); Failed(hr)) return hr;
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  return check(io_->Ioctl(fd, VIDIOC_STREAMON, &type), "VIDIOC_STREAMON");
}

// Undoes StartLocked from whatever point it reached, and does nothing when called again. The order
// counts: streaming stops before the memory is unmapped, and the driver's buffers are freed only
// after that. Errors are ignored because the device may already be gone. The capture thread must
// not be running, as it reads from these mappings.
void V4l2Device::ReleaseLocked() {
  if (fd_ >= 0) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    io_->Ioctl(fd_, VIDIOC_STREAMOFF, &type);
  }
  for (const Buffer& b : buffers_) io_->Unmap(b.start, b.length);
  buffers_.clear();
  if (fd_ >= 0) {
    v4l2_requestbuffers req{};
    req.count = 0;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    io_->Ioctl(fd_, VIDIOC_REQBUFS, &req);
    io_->Close(fd_);
    fd_ = -1;
  }
}

// Once this returns, the sink is not called again. Neither sink nor lost may call it, since the
// thread would then wait for itself.
void V4l2Device::Stop() {
  platform::MutexLock lock(mutex_);
  if (!streaming_) return;
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ReleaseLocked();
  streaming_ = false;
}

void V4l2Device::Stream(int fd, std::vector<Buffer> buffers, FrameSink sink, StreamLost lost) {
  platform::thread::set_current_name("v4l2_capture");
  // A stream that cannot go on ends here, and its owner hears of it at once:
  // otherwise the camera would look running while no frame comes.
  auto end = [&](const char* what, int err) {
    const std::string reason = node_ + ": " + what + " failed: " + std::strerror(err);
    log_error("capture", "%s", reason.c_str());
    // A failure during a requested stop is logged but not reported as a loss.
    if (stop_ || !lost) return;
    // An exception leaving the thread's function would end the process, so it is caught here, as
    // it is around the sink.
    try {
      lost(reason);
    } catch (const std::exception& e) {
      log_error("capture", "%s: reporting the lost stream failed: %s", node_.c_str(), e.what());
    } catch (...) {
      log_error("capture", "%s: reporting the lost stream failed", node_.c_str());
    }
  };
  while (!stop_) {
    const int ready = io_->WaitReadable(fd, kWaitMs);
    if (ready == 0) continue;
    if (ready < 0) return end("waiting for a frame", -ready);
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    const int err = io_->Ioctl(fd, VIDIOC_DQBUF, &buf);
    // The wait reported a frame but there was none to take; this is not an error, so wait again.
    if (err == EAGAIN) continue;
    if (err != 0) return end("VIDIOC_DQBUF", err);
    // Damaged, empty or impossible frames are skipped, but their buffer is still queued again
    // below; otherwise the driver would run out of buffers.
    if (buf.index < buffers.size() && !(buf.flags & V4L2_BUF_FLAG_ERROR) && buf.bytesused > 0 &&
        buf.bytesused <= buffers[buf.index].length) {
      try {
        // The data lies in the mapped buffer and belongs to the sink only during this call,
        // because the buffer then goes back to the driver. A sink that throws loses this frame,
        // not the stream.
        sink(static_cast<const uint8_t*>(buffers[buf.index].start), buf.bytesused);
      } catch (const std::exception& e) {
        log_error("capture", "%s: frame handling failed: %s", node_.c_str(), e.what());
      } catch (...) {
        log_error("capture", "%s: frame handling failed", node_.c_str());
      }
    }
    if (const int qerr = io_->Ioctl(fd, VIDIOC_QBUF, &buf); qerr != 0) return end("VIDIOC_QBUF", qerr);
  }
}

// Nodes that cannot be opened or cannot stream video are left out. The devices share the one Io.
std::vector<std::shared_ptr<SourceDevice>> EnumerateDevices(std::shared_ptr<Io> io) {
  std::vector<std::shared_ptr<SourceDevice>> out;
  for (const std::string& node : io->ListNodes())
    if (auto device = V4l2Device::Probe(io, node)) out.push_back(std::move(device));
  return out;
}

}  // namespace platform::capture::v4l2
