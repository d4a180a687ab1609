// The capture graph over camera sources: a source filter with one capture pin,
// the sample grabber, and the graph that connects the two and runs the source.
#include "platform/capture/graph.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/capture/source.h"

namespace platform::capture {

// Returns a shared reference taken under the lock, so the caller's provider stays alive even if
// another one is set right afterwards.
std::shared_ptr<controls::ControlProvider> SourceDevice::control_provider() const {
  std::lock_guard lock(slots_mutex_);
  return control_provider_;
}
void SourceDevice::set_control_provider(std::shared_ptr<controls::ControlProvider> provider) {
  std::lock_guard lock(slots_mutex_);
  control_provider_ = std::move(provider);
}
std::shared_ptr<controls::XuTransport> SourceDevice::extension_unit() const {
  std::lock_guard lock(slots_mutex_);
  return extension_unit_;
}
void SourceDevice::set_extension_unit(std::shared_ptr<controls::XuTransport> transport) {
  std::lock_guard lock(slots_mutex_);
  extension_unit_ = std::move(transport);
}

namespace {

constexpr int kCapabilityRecordSize = 128;

// A default Guid in `wanted` matches anything; one in `actual` gets no such treatment. A grabber
// that set only a major type thus takes every subtype of it.
bool Matches(const Guid& wanted, const Guid& actual) { return wanted == Guid{} || wanted == actual; }

class GrabberImpl;

// What the source filter's pin and the graph share about one camera.
struct SourceState {
  std::shared_ptr<SourceDevice> device;
  // Filled by the SourceFilter constructor and not changed afterwards, which is why it is read
  // without the mutex.
  std::vector<MediaType> caps;
  // Guards the fields below. Where locks nest, the order is the graph's mutex, then this one, then
  // the grabber's; taking them in another order can deadlock.
  std::mutex mutex;
  MediaType format;
  // Weak, so that a camera filter does not keep the grabber of a finished session alive. Once it
  // expires, SetFormat treats the pin as unconnected.
  std::weak_ptr<GrabberImpl> peer;
  bool running = false;
  // The graph whose Run started the stream: a camera filter can outlive one
  // session's graph and join the next, and only the graph that started the
  // stream may stop it.
  const void* streaming_graph = nullptr;
};

// Two threads meet here. The media types are set and read under mutex_, while Deliver, on the
// streaming thread, uses only atomics and so does not wait for a caller holding that lock.
class GrabberImpl : public SampleGrabber, public std::enable_shared_from_this<GrabberImpl> {
 public:
  GrabberImpl();
  HRESULT EnumPins(std::vector<std::shared_ptr<Pin>>* pins) override;
  HRESULT SetOneShot(bool one_shot) override {
    one_shot_ = one_shot;
    return S_OK;
  }
  // Accepted without effect: samples go straight to the callback and no copy is kept.
  HRESULT SetBufferSamples(bool) override { return S_OK; }
  HRESULT SetCallback(SampleGrabberCB* callback, int which) override {
    if (which != 0 && which != 1) return E_INVALIDARG;
    // Stored before the callback, so a streaming thread that sees the new receiver does not pair
    // it with the method chosen for the old one.
    which_ = which;
    callback_.store(callback);
    return S_OK;
  }
  // Consulted at the next connection or SetFormat; a connection already made is not checked again.
  HRESULT SetMediaType(const MediaType& media_type) override {
    std::lock_guard lock(mutex_);
    accepted_ = media_type;
    return S_OK;
  }
  HRESULT GetConnectedMediaType(MediaType* media_type) override {
    if (!media_type) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (!connected_) return VFW_E_NOT_CONNECTED;
    *media_type = *connected_;
    return S_OK;
  }

  // Compares the three type GUIDs only. Frame size and rate are left to the check against the
  // camera's capabilities.
  bool Accepts(const MediaType& mt) {
    std::lock_guard lock(mutex_);
    return Matches(accepted_.majortype, mt.majortype) && Matches(accepted_.subtype, mt.subtype) &&
           Matches(accepted_.formattype, mt.formattype);
  }
  void SetConnected(const MediaType* mt) {
    std::lock_guard lock(mutex_);
    if (mt)
      connected_ = std::make_shared<MediaType>(*mt);
    else
      connected_.reset();
  }
  bool connected() {
    std::lock_guard lock(mutex_);
    return connected_ != nullptr;
  }

  // On the streaming thread.
  void Deliver(const uint8_t* data, size_t length, double sample_time) {
    // exchange returns the old value, so the first sample gets false and passes, and later ones
    // get true and are dropped until Run calls ResetOneShot. The shot is used up even if no
    // callback is set, because this comes before the null check.
    if (one_shot_ && delivered_one_.exchange(true)) return;
    SampleGrabberCB* cb = callback_.load();
    if (!cb) return;
    if (which_ == 1) {
      // The interface takes a mutable pointer, but the bytes belong to the device's buffer, so
      // receivers must not write to them.
      cb->BufferCB(sample_time, const_cast<uint8_t*>(data), static_cast<long>(length));
      return;
    }
    // The result fields keep their defaults: the pointer is valid and no format change is
    // announced.
    MediaSample sample;
    sample.data = data;
    // The sample length is a signed 32-bit value; a larger buffer is reported as INT32_MAX instead
    // of wrapping to a negative length.
    sample.length = static_cast<int32_t>(std::min<size_t>(length, INT32_MAX));
    cb->SampleCB(sample_time, &sample);
  }
  void ResetOneShot() { delivered_one_ = false; }

 private:
  std::mutex mutex_;
  MediaType accepted_;
  std::shared_ptr<const MediaType> connected_;
  std::atomic<SampleGrabberCB*> callback_{nullptr};
  std::atomic<int> which_{0};
  std::atomic<bool> one_shot_{false};
  std::atomic<bool> delivered_one_{false};
  std::vector<std::shared_ptr<Pin>> pins_;
};

// What every pin here shares: a fixed owner, direction and name, the pointer
// checks of the queries, and the category answer. A pin adds only its media
// types and, where it has one, its stream configuration.
class BasicPin : public Pin {
 public:
  // category: null when the pin has no property set to read one from.
  BasicPin(Filter* owner, PinDirection direction, std::string name, const Guid* category)
      : owner_(owner), direction_(direction), name_(std::move(name)), category_(category) {}
  HRESULT QueryDirection(PinDirection* direction) final {
    if (!direction) return E_POINTER;
    *direction = direction_;
    return S_OK;
  }
  HRESULT QueryName(std::string* name) final {
    if (!name) return E_POINTER;
    *name = name_;
    return S_OK;
  }
  std::shared_ptr<StreamConfig> stream_config() override { return nullptr; }
  HRESULT EnumMediaTypes(std::vector<MediaType>* media_types) final {
    if (!media_types) return E_POINTER;
    *media_types = MediaTypes();
    return S_OK;
  }
  // The missing category is tested before the pointer, so a grabber pin answers E_NOINTERFACE even
  // when the argument is null.
  HRESULT QueryCategory(Guid* category) final {
    if (!category_) return E_NOINTERFACE;
    if (!category) return E_POINTER;
    *category = *category_;
    return S_OK;
  }
  Filter* filter() final { return owner_; }

 protected:
  virtual std::vector<MediaType> MediaTypes() const = 0;

 private:
  // A plain pointer because the filter owns its pins, and a shared one would form a cycle. Whoever
  // keeps a pin must also keep its filter while using filter().
  Filter* owner_;
  const PinDirection direction_;
  const std::string name_;
  // Points at the caller's Guid without copying it, so that object must outlive the pin.
  const Guid* const category_;
};

// The grabber's pins offer no media types of their own: the grabber takes what
// the camera's pin proposes.
class GrabberPin : public BasicPin {
 public:
  GrabberPin(GrabberImpl* owner, PinDirection direction)
      : BasicPin(owner, direction, direction == PinDirection::kInput ? "Input" : "Output", nullptr) {}

 protected:
  std::vector<MediaType> MediaTypes() const override { return {}; }
};

// The pins take `this` as a plain pointer; shared_from_this is not usable yet inside the
// constructor. The body stands here because it needs GrabberPin to be complete.
GrabberImpl::GrabberImpl() {
  pins_.push_back(std::make_shared<GrabberPin>(this, PinDirection::kInput));
  pins_.push_back(std::make_shared<GrabberPin>(this, PinDirection::kOutput));
}

HRESULT GrabberImpl::EnumPins(std::vector<std::shared_ptr<Pin>>* pins) {
  if (!pins) return E_POINTER;
  *pins = pins_;
  return S_OK;
}

// Shares the state with the pin and filter, so it stays usable after both are gone.
class SourceStreamConfig : public StreamConfig {
 public:
  explicit SourceStreamConfig(std::shared_ptr<SourceState> state) : state_(std::move(state)) {}
  HRESULT GetNumberOfCapabilities(int* count, int* record_size) override {
    if (!count || !record_size) return E_POINTER;
    *count = static_cast<int>(state_->caps.size());
    *record_size = kCapabilityRecordSize;
    return S_OK;
  }
  HRESULT GetStreamCaps(int index, MediaType* media_type) override {
    if (!media_type) return E_POINTER;
    // The sign is tested before the cast, since -1 would otherwise turn into a huge index. Past
    // the end the answer is S_FALSE, a success code, so loops must compare with S_OK.
    if (index < 0 || static_cast<size_t>(index) >= state_->caps.size()) return S_FALSE;
    *media_type = state_->caps[static_cast<size_t>(index)];
    return S_OK;
  }
  HRESULT GetFormat(MediaType* media_type) override {
    if (!media_type) return E_POINTER;
    std::lock_guard lock(state_->mutex);
    *media_type = state_->format;
    return S_OK;
  }
  // Takes effect in full or not at all: the capability, the running stream and the peer are
  // checked before anything is written. What gets stored is the camera's own matching entry, not
  // the caller's media type.
  HRESULT SetFormat(const MediaType& media_type) override {
    auto it = std::find_if(state_->caps.begin(), state_->caps.end(),
                           [&](const MediaType& cap) { return SameVideoFormat(cap, media_type); });
    if (it == state_->caps.end()) return VFW_E_INVALIDMEDIATYPE;
    std::lock_guard lock(state_->mutex);
    if (state_->running) return VFW_E_NOT_STOPPED;
    if (auto peer = state_->peer.lock()) {
      if (!peer->Accepts(*it)) return VFW_E_INVALIDMEDIATYPE;
      // Keeps GetConnectedMediaType in step with the format that the next Run will stream.
      peer->SetConnected(&*it);
    }
    state_->format = *it;
    return S_OK;
  }

 private:
  std::shared_ptr<SourceState> state_;
};

// The camera's one capture pin: its formats are the camera's capabilities.
class SourcePin : public BasicPin {
 public:
  SourcePin(Filter* owner, std::shared_ptr<SourceState> state)
      : BasicPin(owner, PinDirection::kOutput, "Capture", &PIN_CATEGORY_CAPTURE),
        state_(state),
        config_(std::make_shared<SourceStreamConfig>(state)) {}
  std::shared_ptr<StreamConfig> stream_config() override { return config_; }
  const std::shared_ptr<SourceState>& state() const { return state_; }

 protected:
  std::vector<MediaType> MediaTypes() const override { return state_->caps; }

 private:
  std::shared_ptr<SourceState> state_;
  std::shared_ptr<SourceStreamConfig> config_;
};

// The state belongs to the filter, not to the device: two filters made over one device each have
// their own format, peer and running flag.
class SourceFilter : public Filter {
 public:
  explicit SourceFilter(std::shared_ptr<SourceDevice> device) : state_(std::make_shared<SourceState>()) {
    state_->device = std::move(device);
    // Capabilities are read once, and the first entry becomes the initial format. A change on the
    // device shows up only in a new filter.
    state_->caps = state_->device->capabilities();
    if (!state_->caps.empty()) state_->format = state_->caps.front();
    pin_ = std::make_shared<SourcePin>(this, state_);
  }
  HRESULT EnumPins(std::vector<std::shared_ptr<Pin>>* pins) override {
    if (!pins) return E_POINTER;
    *pins = {pin_};
    return S_OK;
  }
  std::shared_ptr<SourceDevice> source() override { return state_->device; }

 private:
  std::shared_ptr<SourceState> state_;
  std::shared_ptr<SourcePin> pin_;
};

// What a graph's streaming thread tells the graph when the stream ends on its
// own; shared with that thread, so it never holds the graph itself (the last
// reference dropped there would join the thread from itself).
struct LostSignal {
  std::atomic<bool> lost{false};
  std::mutex mutex;
  std::function<void(const std::string&)> handler;
};

// Filters are added, then connected, then run. mutex_ is held for the whole of each call,
// including the device's Start and Stop, so code on the streaming thread must not call methods
// that take it: Stop would wait for that thread while the thread waits for the lock.
class Graph : public FilterGraph, public MediaControl, public std::enable_shared_from_this<Graph> {
 public:
  // Dropping the last reference ends the stream, so an owner need not call Stop first.
  ~Graph() override { Stop(); }

  HRESULT AddFilter(std::shared_ptr<Filter> filter, const std::string& name) override {
    if (!filter) return E_POINTER;
    std::lock_guard lock(mutex_);
    // Only the filter's identity must be unique; two filters may carry the same name.
    for (const auto& [existing, _] : filters_)
      if (existing == filter) return E_INVALIDARG;
    filters_.emplace_back(std::move(filter), name);
    return S_OK;
  }

  HRESULT ConnectDirect(std::shared_ptr<Pin> out, std::shared_ptr<Pin> in, const MediaType* media_type) override {
    if (!out || !in) return E_POINTER;
    std::lock_guard lock(mutex_);
    return ConnectLocked(out, in, media_type);
  }

  HRESULT QueryMediaControl(std::shared_ptr<MediaControl>* control) override {
    // The control is the graph itself, so holding it keeps the graph and its stream alive.
    if (!control) return E_POINTER;
    *control = shared_from_this();
    return S_OK;
  }

  HRESULT Run() override {
    std::lock_guard lock(mutex_);
    // Running a live graph again changes nothing: the stream, its start time and the one-shot
    // state stay as they are.
    if (state_ == GraphState::kRunning) {
      if (!signal_->lost) return S_OK;
      StopLocked();  // the ended stream goes before a new one starts
    }
    // Without a connected pair Run still succeeds, but only the state changes.
    if (source_ && grabber_) {
      MediaType format;
      {
        std::lock_guard source_lock(source_->mutex);
        // Copied in its own scope so that the source mutex is free during Start; the lost callback
        // needs that mutex and may fire before Start returns.
        format = source_->format;
      }
      grabber_->ResetOneShot();
      // The device holds the sink, and a weak reference keeps it from holding the grabber too.
      // Samples that arrive after the grabber is gone are dropped.
      std::weak_ptr<GrabberImpl> weak_grabber = grabber_;
      // Sample times are seconds since this point, on a clock that does not jump. It is taken
      // before Start, so the first sample's time includes the camera's startup delay.
      const auto started = std::chrono::steady_clock::now();
      // Must precede Start: cleared afterwards, it could erase a loss that was reported in the
      // meantime.
      signal_->lost = false;
      auto sink = [weak_grabber, started](const uint8_t* data, size_t length) {
        if (auto grabber = weak_grabber.lock()) {
          const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
          grabber->Deliver(data, length, t);
        }
      };
      // Weak, as the sink's grabber: the camera's thread keeps no cycle through
      // the camera's own state.
      auto lost = [signal = signal_, weak_source = std::weak_ptr<SourceState>(source_)](const std::string& reason) {
        // Set before the handler runs, so that by the time anyone hears of the loss GetState
        // already answers stopped.
        signal->lost = true;
        if (auto source = weak_source.lock()) {
          // The format may change again: nothing streams it any more.
          std::lock_guard source_lock(source->mutex);
          source->running = false;
        }
        std::function<void(const std::string&)> handler;
        {
          std::lock_guard signal_lock(signal->mutex);
          // Copied out and called without the lock, so replacing the handler does not have to wait
          // for a slow one. A call already under way continues with the old handler.
          handler = signal->handler;
        }
        if (handler) handler(reason);
      };
      HRESULT hr = source_->device->Start(format, std::move(sink), std::move(lost));
      // On failure the graph stays stopped and the source is not marked as streaming, so Run can
      // be tried again.
      if (Failed(hr)) return hr;
      std::lock_guard source_lock(source_->mutex);
      // A stream lost before Start returned has already cleared `running`.
      source_->running = !signal_->lost;
      // Set even if the stream is already lost, because StopLocked uses it to decide whether to
      // release the ended stream.
      source_->streaming_graph = this;
    }
    state_ = GraphState::kRunning;
    return S_OK;
  }

  HRESULT Stop() override {
    std::lock_guard lock(mutex_);
    StopLocked();
    return S_OK;
  }

  HRESULT GetState(int, GraphState* state) override {
    if (!state) return E_POINTER;
    // The timeout is unused since Run and Stop finish their transition before returning. After a
    // loss only the answer changes: state_ stays kRunning, because StopLocked skips a graph marked
    // stopped and would leave the ended stream unreleased.
    std::lock_guard lock(mutex_);
    *state = state_ == GraphState::kRunning && signal_->lost ? GraphState::kStopped : state_;
    return S_OK;
  }

  void SetDeviceLostHandler(std::function<void(const std::string&)> handler) override {
    // Takes the signal's mutex and not the graph's, so it does not wait for a Run or Stop in
    // progress.
    std::lock_guard signal_lock(signal_->mutex);
    signal_->handler = std::move(handler);
  }

 private:
  // The caller holds mutex_. Repeated calls do nothing further. If graph A runs a camera filter
  // and graph B then starts it too, streaming_graph names B: stopping A only marks A stopped, and
  // B's stream goes on.
  void StopLocked() {
    if (state_ != GraphState::kStopped && source_ && grabber_) {
      bool ours;
      {
        std::lock_guard source_lock(source_->mutex);
        ours = source_->streaming_graph == this;
      }
      if (ours) {
        // Called without the source mutex: Stop joins the streaming thread, which may be in the
        // lost callback waiting for that same mutex.
        source_->device->Stop();
        std::lock_guard source_lock(source_->mutex);
        source_->running = false;
        source_->streaming_graph = nullptr;
      }
    }
    state_ = GraphState::kStopped;
  }

 public:
  // For the builder: connect the source's pin to the renderer's input, picking
  // the first format of the source that the renderer accepts.
  HRESULT Render(const std::shared_ptr<Filter>& source, const std::shared_ptr<Filter>& renderer) {
    if (!source || !renderer) return E_POINTER;
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Pin>> out_pins, in_pins;
    if (Failed(source->EnumPins(&out_pins)) || Failed(renderer->EnumPins(&in_pins))) return E_FAIL;
    std::shared_ptr<Pin> in;
    for (auto& pin : in_pins) {
      PinDirection dir;
      if (pin->QueryDirection(&dir) == S_OK && dir == PinDirection::kInput) {
        in = pin;
        break;
      }
    }
    if (!in) return E_FAIL;
    for (auto& pin : out_pins) {
      // Only this layer's camera pins carry a capability list to try; others are passed over.
      auto* source_pin = dynamic_cast<SourcePin*>(pin.get());
      if (!source_pin) continue;
      // The current format goes first, so one chosen through SetFormat wins over the camera's
      // order. With capabilities A and B and B set, a grabber that takes both gets B; one that
      // refuses B gets A. A failed attempt changes nothing, so the next starts from the same
      // state.
      if (ConnectLocked(pin, in, nullptr) == S_OK) return S_OK;
      for (const MediaType& cap : source_pin->state()->caps)
        if (ConnectLocked(pin, in, &cap) == S_OK) return S_OK;
    }
    return E_FAIL;
  }

 private:
  bool InGraph(Filter* filter) const {
    return std::any_of(filters_.begin(), filters_.end(), [&](const auto& f) { return f.first.get() == filter; });
  }

  // The caller holds mutex_. All checks come before the first write, so a refused connection
  // leaves an earlier one intact.
  HRESULT ConnectLocked(const std::shared_ptr<Pin>& out, const std::shared_ptr<Pin>& in, const MediaType* media_type) {
    if (state_ != GraphState::kStopped) return VFW_E_NOT_STOPPED;
    if (!InGraph(out->filter()) || !InGraph(in->filter())) return VFW_E_NOT_IN_GRAPH;
    // The casts limit connections to a camera pin feeding this layer's grabber; any other pair, or
    // the grabber's output pin, gives E_FAIL.
    auto* source_pin = dynamic_cast<SourcePin*>(out.get());
    auto* grabber = dynamic_cast<GrabberImpl*>(in->filter());
    PinDirection in_dir;
    if (!source_pin || !grabber || in->QueryDirection(&in_dir) != S_OK || in_dir != PinDirection::kInput)
      return E_FAIL;
    const auto& state = source_pin->state();
    std::lock_guard source_lock(state->mutex);
    MediaType format = media_type ? *media_type : state->format;
    if (media_type && std::none_of(state->caps.begin(), state->caps.end(),
                                   [&](const MediaType& cap) { return SameVideoFormat(cap, *media_type); }))
      return VFW_E_INVALIDMEDIATYPE;
    if (!grabber->Accepts(format)) return VFW_E_INVALIDMEDIATYPE;
    // Another graph streams this camera: its format must not change under it.
    if (state->running && !SameVideoFormat(format, state->format)) return VFW_E_NOT_STOPPED;
    // From here nothing fails, and camera, grabber and graph are updated together under the source
    // mutex.
    state->format = format;
    state->peer = grabber->shared_from_this();
    grabber->SetConnected(&format);
    // A graph remembers one pair. Connecting another replaces it, and Run streams the latest.
    source_ = state;
    grabber_ = grabber->shared_from_this();
    return S_OK;
  }

  std::mutex mutex_;
  std::vector<std::pair<std::shared_ptr<Filter>, std::string>> filters_;
  std::shared_ptr<SourceState> source_;
  std::shared_ptr<GrabberImpl> grabber_;
  GraphState state_ = GraphState::kStopped;
  // One signal serves every Run, so a handler set before the first start still applies after a
  // restart.
  const std::shared_ptr<LostSignal> signal_ = std::make_shared<LostSignal>();
};

class GraphBuilder : public CaptureGraphBuilder {
 public:
  HRESULT SetFiltergraph(std::shared_ptr<FilterGraph> graph) override {
    // Render is not part of FilterGraph, so only this layer's Graph will do. Any other graph, or
    // null, is refused and also clears the one set before.
    graph_ = std::dynamic_pointer_cast<Graph>(graph);
    return graph_ ? S_OK : E_NOINTERFACE;
  }
  // Category and major type are ignored: a camera has a single capture pin, and the grabber's
  // accepted type does the filtering.
  HRESULT RenderStream(const Guid*, const Guid*, std::shared_ptr<Filter> source, std::shared_ptr<Filter> intermediate,
                       std::shared_ptr<Filter> renderer) override {
    if (!graph_) return E_FAIL;
    if (intermediate) return E_NOTIMPL;
    return graph_->Render(source, renderer);
  }

 private:
  // A strong reference: the graph's destructor, and the stop it performs, waits until the builder
  // is gone as well.
  std::shared_ptr<Graph> graph_;
};

}  // namespace

std::shared_ptr<Filter> MakeSourceFilter(std::shared_ptr<SourceDevice> source) {
  if (!source) return nullptr;
  return std::make_shared<SourceFilter>(std::move(source));
}

// This and the two functions below make a new object per call and match the signatures of the
// Components slots.
HRESULT DefaultSampleGrabber(std::shared_ptr<SampleGrabber>* grabber) {
  if (!grabber) return E_POINTER;
  *grabber = std::make_shared<GrabberImpl>();
  return S_OK;
}

HRESULT DefaultFilterGraph(std::shared_ptr<FilterGraph>* graph) {
  if (!graph) return E_POINTER;
  *graph = std::make_shared<Graph>();
  return S_OK;
}

HRESULT DefaultGraphBuilder(std::shared_ptr<CaptureGraphBuilder>* builder) {
  if (!builder) return E_POINTER;
  *builder = std::make_shared<GraphBuilder>();
  return S_OK;
}

}  // namespace platform::capture
