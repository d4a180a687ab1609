// Camera capture: the scan for video-input devices, each device's frame sizes,
// and capture sessions that deliver decoded frames to a Delegate.
//
// Threads: ScanDevices, MakeSession and every Session operation run on the
// backend loop thread. Delegate::on_frame runs on one of the session's
// decoding threads or on the device's streaming thread (YUY2 frames, as a
// rule), one frame at a time and in capture order, each call after the
// previous one returned.
// Delegate::on_device_lost runs on the streaming thread, once, after the last
// frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capture/error.h"
#include "capture/graph_ops.h"
#include "platform/capture/graph.h"

namespace image {
class Image;
}

namespace capture {

class DShowCallback;
class Session;

// A frame size: width, height.
using Resolution = std::pair<int32_t, int32_t>;

// The receiver of captured frames (the backend's frame receiver, the camera node).
class Delegate {
 public:
  virtual ~Delegate() = default;
  // BGR for MJPG streams, RGB for YUY2 streams; the receiver becomes a holder.
  virtual void on_frame(std::shared_ptr<image::Image> image) = 0;
  // The camera went away while the session streamed (unplugged, or its driver
  // failed; `reason` says what failed): the session no longer runs and no frame
  // follows. It is the same loss Session::Start reports with std::domain_error,
  // and calls for the same recovery (a hard reset of the camera), started from
  // the receiver's own thread: a session call made here would wait on the
  // streaming thread it runs on. Receivers that only take frames ignore it.
  virtual void on_device_lost(const std::string& /*reason*/) {}
};

class Device {
 public:
  Device(std::string path, std::string name) : path(std::move(path)), name(std::move(name)) {}
  virtual ~Device() = default;
  // Appends the size of every media type, in order, duplicates included.
  virtual bool GetResolutions(std::vector<Resolution>& resolutions) = 0;
  // A stopped session on this device for `delegate`; empty on failure.
  virtual std::shared_ptr<Session> MakeSession(std::shared_ptr<Delegate> delegate) = 0;

  // The device path: the camera's id in the rest of the program. Valid UTF-8.
  const std::string path;
  // The name shown to the user. Valid UTF-8.
  const std::string name;
};

class Session {
 public:
  explicit Session(std::shared_ptr<Device> device) : device(std::move(device)) {}
  virtual ~Session() = default;
  virtual bool GetResolution(Resolution& out) = 0;
  // Switches to the first media type of exactly this size, stopping and
  // restarting a running session around the change; a failed change leaves
  // the session stopped.
  virtual bool SetResolution(Resolution size) = 0;
  virtual bool IsRunning() = 0;
  // Throws std::domain_error when the camera has gone away underneath (the
  // caller answers it with a hard reset of the camera). A camera that goes
  // away later, while streaming, is reported to the delegate's on_device_lost.
  virtual bool Start() = 0;
  virtual bool Stop() = 0;

  const std::shared_ptr<Device> device;
};

// A camera found by the scan: its capture filter, the stream configuration of
// the capture pin and the media types it is used with (all MJPG, else all YUY2,
// in the pin's capability order). Always made as a shared object.
class DShowDevice : public Device, public std::enable_shared_from_this<DShowDevice> {
 public:
  DShowDevice(std::string path, std::string name, std::shared_ptr<platform::capture::Filter> filter,
              std::shared_ptr<platform::capture::StreamConfig> stream_config, std::vector<OwnedMediaType> media_types);

  bool GetResolutions(std::vector<Resolution>& resolutions) override;
  // Throws std::bad_weak_ptr when the device is not owned by a shared pointer.
  std::shared_ptr<Session> MakeSession(std::shared_ptr<Delegate> delegate) override;

  const std::shared_ptr<platform::capture::Filter> filter;
  const std::shared_ptr<platform::capture::StreamConfig> stream_config;
  const std::vector<OwnedMediaType> media_types;
};

// A session: the device's capture filter and a sample grabber in one graph.
// The camera-control layer reaches the device's controls through
// dshow_device->filter->source(). The graph's device-lost notice is passed to
// the callback's delegate.
class DShowSession : public Session {
 public:
  DShowSession(std::shared_ptr<DShowDevice> device, std::shared_ptr<platform::capture::MediaControl> control,
               std::shared_ptr<platform::capture::SampleGrabber> grabber, std::shared_ptr<DShowCallback> callback);
  // Stops the graph before the callback goes, so no sample reaches a released
  // callback.
  ~DShowSession() override;

  bool GetResolution(Resolution& out) override;
  bool SetResolution(Resolution size) override;
  bool IsRunning() override;
  bool Start() override;
  // Once the graph has stopped, waits for the frames still decoding to be
  // handed on: no frame reaches the delegate after it returns true.
  bool Stop() override;

  std::shared_ptr<DShowDevice> dshow_device;
  std::shared_ptr<platform::capture::MediaControl> control;
  std::shared_ptr<platform::capture::SampleGrabber> grabber;
  std::shared_ptr<DShowCallback> callback;
};

// Rebuilds `devices` from the video-input devices, in enumeration order.
// False, with `devices` untouched, when the enumeration cannot be made or
// the category holds no device.
bool ScanDevices(std::vector<std::shared_ptr<Device>>& devices);

// A device from one moniker (the scan's step, exposed for tests).
Result<DShowDevice> MakeDevice(const std::shared_ptr<platform::capture::Moniker>& moniker);

}  // namespace capture
