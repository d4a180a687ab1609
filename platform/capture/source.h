// A camera as a backing offers it (V4L2 node, synthetic camera): identity, the
// frame formats in the device's order, and streaming of one format on the
// device's own thread. The capture graph (graph.h) turns a source into a
// capture filter; nothing above that layer calls a source's streaming directly.
//
// Room for camera control: every source carries two slots, null by default,
// that the camera-control layer (platform/capture/controls/) fills with its
// control provider (controls::ControlProvider) and its extension-unit
// transport (controls::XuTransport) for this device. They are reached through
// Filter::source() of the capture filter a session holds; a V4L2 source also
// tells its device node (V4l2Device::node()) for that layer to open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/capture/media_type.h"

namespace platform::capture::controls {
class ControlProvider;  // platform/capture/controls/properties.h
class XuTransport;      // platform/capture/controls/xu.h
}  // namespace platform::capture::controls

namespace platform::capture {

class Filter;
class DeviceEnumerator;

// Raised from MediaControl::Run (and a source's Start) when the camera has gone
// away underneath the program; callers treat it as a driver crash.
class DeviceLost : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Receives each frame's bytes on the streaming thread; the bytes are valid only
// during the call.
using FrameSink = std::function<void(const uint8_t* data, size_t length)>;

// Hears that a stream ended on its own (the camera was unplugged, or its driver
// failed), with what failed. Called at most once per Start, on the streaming
// thread as its last act, and never for a stream that Stop ends. It must not
// call the source's Stop, which joins that thread; the source still needs Stop
// to release what the stream held.
using StreamLost = std::function<void(const std::string& reason)>;

class SourceDevice {
 public:
  virtual ~SourceDevice() = default;
  // The name shown to the user (the card name for V4L2).
  virtual std::string name() const = 0;
  // The stable identity; USB cameras carry "vid_xxxx&pid_yyyy" in it.
  virtual std::string path() const = 0;
  // Every frame format, in the device's order.
  virtual std::vector<MediaType> capabilities() const = 0;
  // Starts streaming `format` to `sink` on a thread of the device's own, and
  // tells `lost` (may be null) when the stream ends on its own. Only while
  // stopped. Throws DeviceLost when the device is gone.
  virtual HRESULT Start(const MediaType& format, FrameSink sink, StreamLost lost) = 0;
  // Stops streaming; the streaming thread has ended when it returns. Idempotent.
  virtual void Stop() = 0;

  // The camera-control slots (see the top of this file); safe from any thread.
  std::shared_ptr<controls::ControlProvider> control_provider() const;
  void set_control_provider(std::shared_ptr<controls::ControlProvider> provider);
  std::shared_ptr<controls::XuTransport> extension_unit() const;
  void set_extension_unit(std::shared_ptr<controls::XuTransport> transport);

 private:
  mutable std::mutex slots_mutex_;
  std::shared_ptr<controls::ControlProvider> control_provider_;
  std::shared_ptr<controls::XuTransport> extension_unit_;
};

// The cameras of the backings that TESSIK_CAMERA names ("v4l2" by default,
// "synthetic", or "v4l2,synthetic"), in that order. The synthetic camera is one
// process-wide object, so its state survives a rescan like a real camera's.
std::vector<std::shared_ptr<SourceDevice>> EnumerateSources();

// A device enumerator listing exactly `sources` (for tests and tools).
std::shared_ptr<DeviceEnumerator> MakeDeviceEnumerator(std::vector<std::shared_ptr<SourceDevice>> sources);

// The capture filter of a source: one output pin of category capture whose
// stream configuration lists the source's formats.
std::shared_ptr<Filter> MakeSourceFilter(std::shared_ptr<SourceDevice> source);

}  // namespace platform::capture
