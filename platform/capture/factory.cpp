// The one place that chooses backings: TESSIK_CAMERA picks V4L2 nodes, the
// synthetic camera or both, and the device enumerator lists their cameras.
#include <cstdlib>
#include <sstream>

#include "platform/log/logger.h"
#include "platform/capture/graph.h"
#include "platform/capture/source.h"
#include "platform/capture/synthetic/synthetic_camera.h"
#include "platform/capture/v4l2/v4l2_device.h"

namespace platform::capture {

// Defined in graph.cpp. They are declared outside the unnamed namespace so that the names refer to
// those definitions.
HRESULT DefaultSampleGrabber(std::shared_ptr<SampleGrabber>* grabber);
HRESULT DefaultFilterGraph(std::shared_ptr<FilterGraph>* graph);
HRESULT DefaultGraphBuilder(std::shared_ptr<CaptureGraphBuilder>* builder);

namespace {

// Asks the device on every Read instead of keeping copies of its strings. An unknown property name
// leaves the caller's string untouched.
class SourceProperties : public PropertyBag {
 public:
  explicit SourceProperties(std::shared_ptr<SourceDevice> source) : source_(std::move(source)) {}
  HRESULT Read(const std::string& name, std::string* value) override {
    if (!value) return E_POINTER;
    if (name == "DevicePath") {
      *value = source_->path();
      return S_OK;
    }
    if (name == "FriendlyName") {
      *value = source_->name();
      return S_OK;
    }
    return E_INVALIDARG;
  }

 private:
  std::shared_ptr<SourceDevice> source_;
};

// Holds the device itself, so binding still works after the enumerator is gone. Each BindToFilter
// makes a new filter over the same device.
class SourceMoniker : public Moniker {
 public:
  explicit SourceMoniker(std::shared_ptr<SourceDevice> source) : source_(std::move(source)) {}
  HRESULT BindToFilter(std::shared_ptr<Filter>* filter) override {
    if (!filter) return E_POINTER;
    *filter = MakeSourceFilter(source_);
    return S_OK;
  }
  HRESULT BindToStorage(std::shared_ptr<PropertyBag>* storage) override {
    if (!storage) return E_POINTER;
    *storage = std::make_shared<SourceProperties>(source_);
    return S_OK;
  }

 private:
  std::shared_ptr<SourceDevice> source_;
};

// A single pass over a list fixed at construction: devices plugged in later need a new enumerator.
// At the end next_ stays put, so further calls keep answering S_FALSE and leave the output alone.
class ListMonikers : public EnumMoniker {
 public:
  explicit ListMonikers(std::vector<std::shared_ptr<SourceDevice>> sources) : sources_(std::move(sources)) {}
  HRESULT Next(std::shared_ptr<Moniker>* moniker) override {
    if (!moniker) return E_POINTER;
    if (next_ >= sources_.size()) return S_FALSE;
    *moniker = std::make_shared<SourceMoniker>(sources_[next_++]);
    return S_OK;
  }

 private:
  std::vector<std::shared_ptr<SourceDevice>> sources_;
  size_t next_ = 0;
};

class SourceEnumerator : public DeviceEnumerator {
 public:
  // Empty `sources` with `fixed` false: enumerate the configured backings on
  // every call, as the system enumerator sees plugging and unplugging.
  SourceEnumerator(std::vector<std::shared_ptr<SourceDevice>> sources, bool fixed)
      : sources_(std::move(sources)), fixed_(fixed) {}
  // S_FALSE is a success code, so callers must compare with S_OK before they use the enumerator;
  // on S_FALSE the output is not written. The category is checked first, so a foreign category
  // does not touch the backings.
  HRESULT CreateClassEnumerator(const Guid& category, std::shared_ptr<EnumMoniker>* monikers) override {
    if (!monikers) return E_POINTER;
    if (!(category == CLSID_VideoInputDeviceCategory)) return S_FALSE;
    // The fixed list is copied, not moved, so that a second call finds the same devices.
    std::vector<std::shared_ptr<SourceDevice>> sources = fixed_ ? sources_ : EnumerateSources();
    if (sources.empty()) return S_FALSE;
    *monikers = std::make_shared<ListMonikers>(std::move(sources));
    return S_OK;
  }

 private:
  std::vector<std::shared_ptr<SourceDevice>> sources_;
  bool fixed_;
};

HRESULT DefaultDeviceEnumerator(std::shared_ptr<DeviceEnumerator>* enumerator) {
  if (!enumerator) return E_POINTER;
  *enumerator = std::make_shared<SourceEnumerator>(std::vector<std::shared_ptr<SourceDevice>>{}, false);
  return S_OK;
}

// Built on first use, so it does not depend on the initialization order of other globals. The
// reference lets SetComponents replace the set in place.
Components& Current() {
  static Components components = DefaultComponents();
  return components;
}

}  // namespace

// Reads the variable anew on each call; unset or empty means "v4l2". The order of the items is the
// order of the cameras: "synthetic,v4l2" puts the synthetic camera first. Items are compared
// exactly, without trimming, so in "v4l2, synthetic" the second item has a leading space and only
// draws the warning. Repeated items are not merged, and a list with no known item gives no
// cameras.
std::vector<std::shared_ptr<SourceDevice>> EnumerateSources() {
  const char* env = std::getenv("TESSIK_CAMERA");
  std::stringstream list(env && *env ? env : "v4l2");
  std::vector<std::shared_ptr<SourceDevice>> sources;
  std::string item;
  while (std::getline(list, item, ',')) {
    if (item == "v4l2") {
      for (auto& device : v4l2::EnumerateDevices(v4l2::RealIo())) sources.push_back(std::move(device));
    } else if (item == "synthetic") {
      sources.push_back(synthetic::SyntheticCamera::Instance());
    } else if (!item.empty()) {
      log_warn("capture", "unknown camera backing in TESSIK_CAMERA: %s", item.c_str());
    }
  }
  return sources;
}

// The true flag makes the given list final: an empty one means no devices and does not fall back
// to TESSIK_CAMERA.
std::shared_ptr<DeviceEnumerator> MakeDeviceEnumerator(std::vector<std::shared_ptr<SourceDevice>> sources) {
  return std::make_shared<SourceEnumerator>(std::move(sources), true);
}

Components DefaultComponents() {
  return Components{DefaultDeviceEnumerator, DefaultSampleGrabber, DefaultFilterGraph, DefaultGraphBuilder};
}

// Gaps are filled from the defaults, not from the set in force, so an earlier replacement does not
// linger. Passing the returned set back in restores the former state.
Components SetComponents(Components components) {
  Components defaults = DefaultComponents();
  if (!components.device_enumerator) components.device_enumerator = defaults.device_enumerator;
  if (!components.sample_grabber) components.sample_grabber = defaults.sample_grabber;
  if (!components.filter_graph) components.filter_graph = defaults.filter_graph;
  if (!components.graph_builder) components.graph_builder = defaults.graph_builder;
  Components previous = Current();
  Current() = std::move(components);
  return previous;
}

// The factory is looked up at each call, so a replacement affects the next object created and
// leaves existing ones as they are.
HRESULT CreateSystemDeviceEnum(std::shared_ptr<DeviceEnumerator>* enumerator) {
  return Current().device_enumerator(enumerator);
}
HRESULT CreateSampleGrabber(std::shared_ptr<SampleGrabber>* grabber) { return Current().sample_grabber(grabber); }
HRESULT CreateFilterGraph(std::shared_ptr<FilterGraph>* graph) { return Current().filter_graph(graph); }
HRESULT CreateCaptureGraphBuilder(std::shared_ptr<CaptureGraphBuilder>* builder) {
  return Current().graph_builder(builder);
}

}  // namespace platform::capture
