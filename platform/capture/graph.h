// The capture graph a session is built from: camera filters with pins and
// stream configuration, a sample grabber whose callback sees every sample, the
// graph that connects and runs them, and the enumeration of video-input devices
// through monikers. The roles and results follow DirectShow so the capture code
// keeps its steps and error texts; the backings live in source.h's devices.
//
// Threads: every call here is made on the caller's (backend loop) thread except
// SampleGrabberCB::SampleCB, which the grabber calls on the device's streaming
// thread between MediaControl::Run and the return of MediaControl::Stop, and
// the device-lost handler of MediaControl, called on that thread too.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/capture/media_type.h"

namespace platform::capture {

class SourceDevice;
class Filter;

enum class PinDirection { kInput, kOutput };
enum class GraphState { kStopped, kPaused, kRunning };

// The frame formats of a capture pin.
class StreamConfig {
 public:
  virtual ~StreamConfig() = default;
  // Number of capabilities and the byte size of one capability record.
  virtual HRESULT GetNumberOfCapabilities(int* count, int* record_size) = 0;
  virtual HRESULT GetStreamCaps(int index, MediaType* media_type) = 0;
  virtual HRESULT GetFormat(MediaType* media_type) = 0;
  // Allowed only while the graph is stopped; on a connected pin the peer must
  // accept the new format.
  virtual HRESULT SetFormat(const MediaType& media_type) = 0;
};

class Pin {
 public:
  virtual ~Pin() = default;
  virtual HRESULT QueryDirection(PinDirection* direction) = 0;
  virtual HRESULT QueryName(std::string* name) = 0;
  // Null when the pin has no stream configuration.
  virtual std::shared_ptr<StreamConfig> stream_config() = 0;
  virtual HRESULT EnumMediaTypes(std::vector<MediaType>* media_types) = 0;
  // E_NOINTERFACE when the pin has no property set to read its category from.
  virtual HRESULT QueryCategory(Guid* category) = 0;
  // The filter that owns the pin (not owned by the pin).
  virtual Filter* filter() = 0;
};

class Filter {
 public:
  virtual ~Filter() = default;
  virtual HRESULT EnumPins(std::vector<std::shared_ptr<Pin>>* pins) = 0;
  // The camera behind a capture filter; null for any other filter. The camera
  // control layer reaches a device's controls through it.
  virtual std::shared_ptr<SourceDevice> source() { return nullptr; }
};

// One sample as the grabber hands it over: a view of the sample buffer, valid
// only during the callback. `media_type` is set (and `media_type_result` S_OK)
// when the sample announces a format change.
struct MediaSample {
  const uint8_t* data = nullptr;
  int32_t length = 0;
  HRESULT pointer_result = S_OK;
  HRESULT media_type_result = S_FALSE;
  std::shared_ptr<const MediaType> media_type;
};

// The receiver a sample grabber calls. The grabber holds it by plain pointer:
// its owner keeps it alive until the graph has stopped.
class SampleGrabberCB {
 public:
  virtual HRESULT QueryInterface(const Guid& iid, void** out) = 0;
  virtual unsigned long AddRef() = 0;
  virtual unsigned long Release() = 0;
  virtual HRESULT SampleCB(double sample_time, MediaSample* sample) = 0;
  virtual HRESULT BufferCB(double sample_time, uint8_t* buffer, long length) = 0;

 protected:
  ~SampleGrabberCB() = default;
};

class SampleGrabber : public Filter {
 public:
  virtual HRESULT SetOneShot(bool one_shot) = 0;
  virtual HRESULT SetBufferSamples(bool buffer_samples) = 0;
  // which: 0 = SampleCB, 1 = BufferCB. Null detaches.
  virtual HRESULT SetCallback(SampleGrabberCB* callback, int which) = 0;
  // The major type and subtype the grabber accepts.
  virtual HRESULT SetMediaType(const MediaType& media_type) = 0;
  // VFW_E_NOT_CONNECTED when no camera pin is connected.
  virtual HRESULT GetConnectedMediaType(MediaType* media_type) = 0;
};

class MediaControl {
 public:
  virtual ~MediaControl() = default;
  // May throw DeviceLost (source.h) when the camera has gone.
  virtual HRESULT Run() = 0;
  virtual HRESULT Stop() = 0;
  // timeout_ms < 0 waits without limit.
  virtual HRESULT GetState(int timeout_ms, GraphState* state) = 0;
  // `handler` hears, on the streaming thread, that the running stream ended on
  // its own (the camera was unplugged or its driver failed), with what failed.
  // From then on the graph answers stopped; Stop, or the next Run, releases the
  // ended stream. The handler must not call into the graph: Stop joins the
  // thread it runs on. Null detaches.
  virtual void SetDeviceLostHandler(std::function<void(const std::string& reason)> handler) = 0;
};

class FilterGraph {
 public:
  virtual ~FilterGraph() = default;
  virtual HRESULT AddFilter(std::shared_ptr<Filter> filter, const std::string& name) = 0;
  // media_type may be null (the pins agree on one themselves).
  virtual HRESULT ConnectDirect(std::shared_ptr<Pin> out, std::shared_ptr<Pin> in, const MediaType* media_type) = 0;
  virtual HRESULT QueryMediaControl(std::shared_ptr<MediaControl>* control) = 0;
};

class CaptureGraphBuilder {
 public:
  virtual ~CaptureGraphBuilder() = default;
  virtual HRESULT SetFiltergraph(std::shared_ptr<FilterGraph> graph) = 0;
  // Connects `source`'s stream to `renderer`, choosing a format both accept.
  virtual HRESULT RenderStream(const Guid* category, const Guid* major_type, std::shared_ptr<Filter> source,
                               std::shared_ptr<Filter> intermediate, std::shared_ptr<Filter> renderer) = 0;
};

// Device enumeration: one moniker per video-input device.
class PropertyBag {
 public:
  virtual ~PropertyBag() = default;
  // "DevicePath" and "FriendlyName", as UTF-8 as the backing delivers them.
  virtual HRESULT Read(const std::string& name, std::string* value) = 0;
};

class Moniker {
 public:
  virtual ~Moniker() = default;
  virtual HRESULT BindToFilter(std::shared_ptr<Filter>* filter) = 0;
  virtual HRESULT BindToStorage(std::shared_ptr<PropertyBag>* storage) = 0;
};

class EnumMoniker {
 public:
  virtual ~EnumMoniker() = default;
  // S_OK with the next moniker, S_FALSE at the end.
  virtual HRESULT Next(std::shared_ptr<Moniker>* moniker) = 0;
};

class DeviceEnumerator {
 public:
  virtual ~DeviceEnumerator() = default;
  // S_FALSE (and no enumerator) when the category holds no device.
  virtual HRESULT CreateClassEnumerator(const Guid& category, std::shared_ptr<EnumMoniker>* monikers) = 0;
};

// The creatable components. The defaults are this layer's graph, grabber and
// the device enumerator over the backings chosen by TESSIK_CAMERA; tests swap
// in their own.
struct Components {
  std::function<HRESULT(std::shared_ptr<DeviceEnumerator>*)> device_enumerator;
  std::function<HRESULT(std::shared_ptr<SampleGrabber>*)> sample_grabber;
  std::function<HRESULT(std::shared_ptr<FilterGraph>*)> filter_graph;
  std::function<HRESULT(std::shared_ptr<CaptureGraphBuilder>*)> graph_builder;
};
Components DefaultComponents();
// Replaces the components (unset members fall back to the defaults) and returns
// the previous set. Not thread-safe: set them before capture starts.
Components SetComponents(Components components);

HRESULT CreateSystemDeviceEnum(std::shared_ptr<DeviceEnumerator>* enumerator);
HRESULT CreateSampleGrabber(std::shared_ptr<SampleGrabber>* grabber);
HRESULT CreateFilterGraph(std::shared_ptr<FilterGraph>* graph);
HRESULT CreateCaptureGraphBuilder(std::shared_ptr<CaptureGraphBuilder>* builder);

}  // namespace platform::capture
