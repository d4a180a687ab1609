// A DirectShow source filter with one output pin of uncompressed video: the
// filter (IBaseFilter), its pin (IPin, IAMStreamConfig, IKsPropertySet), their
// enumerators and the source flag object. The owner derives from
// OutputFilter, gives the pin its media types and drives it from its own
// frame thread with DeliverFrame.
//
// Threads: host threads call the COM methods; the owner's frame thread calls
// DeliverFrame. The pin's connection, allocator, current type and streaming
// state are guarded by the pin's lock. While the frame thread fills or sends
// a sample it also holds the pin's stream lock, which Stop, Disconnect and a
// format change take before they return, so once they have returned the
// frame thread touches nothing of the old connection. Neither lock is held
// across the allocator's blocking GetBuffer, so a Decommit from a host thread
// still ends a waiting GetBuffer; the sample such a late GetBuffer yields is
// the frame thread's own reference and is dropped unused.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "components/TessikCamera/dll/ref_counted.h"

namespace DShow {

class OutputFilter;

// Source filter flags object (IAMFilterMiscFlags): a live source.
class SourceMiscFlags final : public RefCounted<SourceMiscFlags, IAMFilterMiscFlags> {
 public:
  SourceMiscFlags() : RefCounted(1) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) GetMiscFlags() override;
};

class OutputPin final : public IPin, public IAMStreamConfig, public IKsPropertySet {
 public:
  explicit OutputPin(OutputFilter* filter);
  ~OutputPin();
  OutputPin(const OutputPin&) = delete;
  OutputPin& operator=(const OutputPin&) = delete;

  // IUnknown. The pin lives exactly as long as its filter: its references are
  // the filter's, so a host that keeps the pin keeps the filter.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IPin
  STDMETHODIMP Connect(IPin* receive_pin, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override;
  STDMETHODIMP QueryId(LPWSTR* id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** e) override;
  STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // IAMStreamConfig
  STDMETHODIMP SetFormat(AM_MEDIA_TYPE* type) override;
  STDMETHODIMP GetFormat(AM_MEDIA_TYPE** type) override;
  STDMETHODIMP GetNumberOfCapabilities(int* count, int* size) override;
  STDMETHODIMP GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override;

  // IKsPropertySet
  STDMETHODIMP Set(REFGUID set, DWORD id, LPVOID instance, DWORD instance_bytes, LPVOID data,
                   DWORD data_bytes) override;
  STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID instance, DWORD instance_bytes, LPVOID data,
                   DWORD data_bytes, DWORD* returned) override;
  STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

  // For the owner, before the pin is handed out: appends an offered type.
  bool AddVideoFormat(int32_t code, int32_t width, int32_t height, int64_t interval_ticks);
  // Makes that the current format; renegotiates the allocator when connected.
  bool SetVideoFormat(int32_t code, int32_t width, int32_t height, int64_t interval_ticks);

  // What the frame thread fills: one sample's buffer and the format it was
  // taken for.
  struct Buffer {
    uint8_t* data = nullptr;
    int64_t capacity_bytes = 0;  // the sample's GetSize()
    int32_t format = 0;
    int32_t width = 0;
    int32_t height = 0;
  };
  struct Times {
    int64_t start = 0, stop = 0;
  };
  // One tick of the frame thread: takes a free sample (waiting while every
  // sample is downstream), lets write fill it and, when write returns true,
  // sends it downstream stamped with times (or with no times when null).
  // True when a sample was sent.
  bool DeliverFrame(const std::function<bool(const Buffer&)>& write, const Times* times);

  int32_t format() const;
  int64_t interval() const;
  int32_t width() const;
  int32_t height() const;
  size_t media_type_count() const { return media_types_.size(); }
  const AM_MEDIA_TYPE& media_type(size_t i) const { return media_types_[i]; }
  // The filter's Pause and Run: samples may be handed out.
  void StartStreaming();
  // The filter's Stop: hands out no more samples and returns once the frame
  // thread has let go of the one it fills or sends. With flush the connected
  // pin is flushed meanwhile, so that a Receive it blocks returns.
  void StopStreaming(bool flush);
  // Commits the allocator when there is one (used by the filter's Pause).
  void CommitAllocator();

 private:
  class StreamLock;
  bool SendFrame(IMediaSample* sample, uint64_t generation, const std::function<bool(const Buffer&)>& write,
                 const Times* times);  // stream lock held
  // The current format from a new media type; renegotiates when connected
  // and, should that fail, returns to the previous format and gives the
  // failure. Both locks held.
  HRESULT ChangeFormat(const AM_MEDIA_TYPE& type, int32_t code, int32_t width, int32_t height,
                       int64_t interval_ticks);
  HRESULT NegotiateAllocator(IPin* receive_pin, bool new_connection);  // lock held
  void ReleaseAllocator();                                             // lock held

  OutputFilter* const filter_;
  mutable CRITICAL_SECTION lock_;
  CRITICAL_SECTION stream_lock_;  // taken before lock_ where both are held
  std::vector<AM_MEDIA_TYPE> media_types_;  // fixed once the pin is handed out
  AM_MEDIA_TYPE current_type_{};
  int32_t format_ = 0;
  int64_t interval_ = 0;
  int32_t width_ = 0, height_ = 0;
  bool type_changed_ = false;
  IPin* connected_ = nullptr;
  IMemAllocator* allocator_ = nullptr;
  int64_t sample_size_ = 0;
  bool streaming_ = false;
  // Moves at every Stop, Disconnect and format change: a sample taken before
  // one of them is not filled or sent.
  uint64_t generation_ = 0;
};

class OutputFilter : public RefCounted<OutputFilter, IBaseFilter> {
 public:
  enum State : int { kStopped = 0, kPaused = 1, kRunning = 2 };

  OutputFilter(int32_t code, int32_t width, int32_t height, int64_t interval_ticks);
  virtual ~OutputFilter();
  OutputFilter(const OutputFilter&) = delete;
  OutputFilter& operator=(const OutputFilter&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP GetClassID(CLSID* clsid) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP GetState(DWORD timeout_ms, FILTER_STATE* state) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
  STDMETHODIMP EnumPins(IEnumPins** e) override;
  STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* info) override;

  virtual const wchar_t* Name() const { return L"Output Filter"; }
  // When the host asks for a format the pin serves through
  // IAMStreamConfig::SetFormat, on its thread, outside the pin's locks and
  // before the pin switches to it: the owner readies what frames of that
  // format need before they are due, while the stream goes on in the format
  // it has, so the switch itself still waits only for a sample in delivery.
  virtual void FormatChosen(int32_t /*code*/, int32_t /*width*/, int32_t /*height*/) {}

  OutputPin* pin() { return pin_.get(); }
  int state() const { return state_.load(); }
  // The reference clock, with a reference for the caller, or null. started
  // tells whether the filter has run since it last stopped; start is the
  // start time given to that Run, and epoch moves with every Run and every
  // change of clock.
  IReferenceClock* StreamClock(bool* started, int64_t* start, uint64_t* epoch);

 protected:
  std::atomic<int> state_{kStopped};
  IFilterGraph* graph_ = nullptr;  // not counted: the graph owns the filter
  std::unique_ptr<OutputPin> pin_;
  SourceMiscFlags* misc_flags_ = nullptr;
  CRITICAL_SECTION clock_lock_;  // guards the clock and the run's start
  IReferenceClock* clock_ = nullptr;
  bool started_ = false;
  int64_t start_ = 0;
  uint64_t epoch_ = 0;
};

class OutputEnumPins final : public RefCounted<OutputEnumPins, IEnumPins> {
 public:
  OutputEnumPins(OutputFilter* filter, ULONG position);
  ~OutputEnumPins();
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override;
  STDMETHODIMP Skip(ULONG count) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumPins** e) override;

 private:
  OutputFilter* filter_;
  std::atomic<ULONG> position_;
};

class OutputEnumMediaTypes final : public RefCounted<OutputEnumMediaTypes, IEnumMediaTypes> {
 public:
  OutputEnumMediaTypes(OutputPin* pin, ULONG position);
  ~OutputEnumMediaTypes();
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
  STDMETHODIMP Skip(ULONG count) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumMediaTypes** e) override;

 private:
  OutputPin* pin_;
  std::atomic<ULONG> position_;
};

}  // namespace DShow
