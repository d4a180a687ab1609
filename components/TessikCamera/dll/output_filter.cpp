/*
 * Serves one uncompressed video stream to a DirectShow graph and hands its frames to the connected
 * input pin. Connecting, or changing the format while connected, negotiates an allocator whose
 * buffers hold a whole frame; each delivery then takes a sample from it, has the caller's function
 * fill it and passes it to the peer's Receive. Host calls and the frame thread meet in two locks
 * and a generation counter: a delivery notes the counter before it waits for a sample and gives
 * the sample up if the counter has moved since. The filter keeps the run state and clock and turns
 * Stop, Pause and Run into calls on its pin, while the enumerators hold references that keep the
 * filter alive.
 */
#include "components/TessikCamera/dll/output_filter.h"

#include <cstring>
#include <cwchar>

#include "components/TessikCamera/core/video_format.h"
#include "components/TessikCamera/dll/critical_section.h"
#include "components/TessikCamera/dll/dshow_media.h"

namespace DShow {
namespace {

constexpr wchar_t kPinId[] = L"Output Pin";

// Clears the pointer as well, so a later release or null test of the same field finds nothing left
// to do.
template <typename T>
void SafeRelease(T*& p) {
  if (p) {
    p->Release();
    p = nullptr;
  }
}

// Gives the caller a new reference to release, or null when the pin is null or does not offer
// IMemInputPin.
IMemInputPin* MemInputOf(IPin* pin) {
  IMemInputPin* input = nullptr;
  if (!pin || FAILED(pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)))) return nullptr;
  return input;
}

}  // namespace

// ---------------------------------------------------------------- misc flags

STDMETHODIMP SourceMiscFlags::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IAMFilterMiscFlags) {
    *ppv = static_cast<IAMFilterMiscFlags*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}
STDMETHODIMP_(ULONG) SourceMiscFlags::GetMiscFlags() { return AM_FILTER_MISC_FLAGS_IS_SOURCE; }

// ---------------------------------------------------------------- pin

// The frame thread's hold on a sample it fills or sends.
class OutputPin::StreamLock {
 public:
  explicit StreamLock(OutputPin* pin) : lock_(&pin->stream_lock_) {}

 private:
  Lock lock_;
};

// The filter pointer is stored without AddRef: the pin's references are the filter's own, so
// counting it here would keep the filter alive forever.
OutputPin::OutputPin(OutputFilter* filter) : filter_(filter) {
  InitializeCriticalSection(&lock_);
  InitializeCriticalSection(&stream_lock_);
}

OutputPin::~OutputPin() {
  // Decommit comes before the release because the peer may hold its own reference to the
  // allocator, which then outlives this pin.
  if (allocator_) allocator_->Decommit();
  SafeRelease(allocator_);
  SafeRelease(connected_);
  FreeMediaType(&current_type_);
  for (auto& t : media_types_) FreeMediaType(&t);
  DeleteCriticalSection(&stream_lock_);
  DeleteCriticalSection(&lock_);
}

STDMETHODIMP OutputPin::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // IUnknown is answered through IPin each time, since COM compares IUnknown pointers for identity
  // and the three bases have different addresses.
  if (riid == IID_IUnknown || riid == IID_IPin) {
    *ppv = static_cast<IPin*>(this);
  } else if (riid == IID_IAMStreamConfig) {
    *ppv = static_cast<IAMStreamConfig*>(this);
  } else if (riid == IID_IKsPropertySet) {
    *ppv = static_cast<IKsPropertySet*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}
STDMETHODIMP_(ULONG) OutputPin::AddRef() { return filter_->AddRef(); }
STDMETHODIMP_(ULONG) OutputPin::Release() { return filter_->Release(); }

bool OutputPin::AddVideoFormat(int32_t code, int32_t width, int32_t height, int64_t interval_ticks) {
  AM_MEDIA_TYPE type;
  if (!MakeVideoMediaType(code, width, height, interval_ticks, &type)) return false;
  // The vector takes a shallow copy of the struct and with it the ownership of the format block,
  // so type is not freed here; the destructor does that.
  media_types_.push_back(type);
  return true;
}

bool OutputPin::SetVideoFormat(int32_t code, int32_t width, int32_t height, int64_t interval_ticks) {
  AM_MEDIA_TYPE type;
  if (!MakeVideoMediaType(code, width, height, interval_ticks, &type)) return false;
  StreamLock stream(this);
  Lock lock(&lock_);
  HRESULT hr = S_OK;
  // For an unchanged format only the media type is swapped, with no new allocator and no
  // generation step, so a delivery under way stays valid. The assignment hands over type's format
  // block; the other branch copies it, which is why type is freed there.
  if (code == format_ && width == width_ && height == height_ && interval_ticks == interval_) {
    FreeMediaType(&current_type_);
    current_type_ = type;
  } else {
    hr = ChangeFormat(type, code, width, height, interval_ticks);
    FreeMediaType(&type);
  }
  return SUCCEEDED(hr);
}

HRESULT OutputPin::ChangeFormat(const AM_MEDIA_TYPE& type, int32_t code, int32_t width, int32_t height,
                                int64_t interval_ticks) {
  AM_MEDIA_TYPE copy;
  // The deep copy is made before any field changes, so a failure here leaves the current format
  // intact and the caller still owns its own type.
  const HRESULT copied = CopyMediaType(&copy, &type);
  if (copied != S_OK) return copied == E_OUTOFMEMORY ? E_OUTOFMEMORY : VFW_E_INVALIDMEDIATYPE;
  // A shallow copy that carries the old format block: it is either put back when negotiation fails
  // or freed at the end, not both.
  AM_MEDIA_TYPE old_type = current_type_;
  const int32_t old_format = format_, old_width = width_, old_height = height_;
  const int64_t old_interval = interval_;
  current_type_ = copy;
  format_ = code;
  width_ = width;
  height_ = height;
  interval_ = interval_ticks;
  HRESULT hr = S_OK;
  if (connected_) {
    // A sample that the frame thread took for the old format now fails the generation test in
    // SendFrame. The flag makes the next sample carry the new media type, which is how the peer
    // learns of a change in mid-stream.
    ++generation_;
    type_changed_ = true;
    hr = NegotiateAllocator(connected_, false);
    if (FAILED(hr)) {
      // Nothing changes when the new format cannot be served; the old one is
      // negotiated again (its allocator was already given up).
      FreeMediaType(&current_type_);
      current_type_ = old_type;
      format_ = old_format;
      width_ = old_width;
      height_ = old_height;
      interval_ = old_interval;
      // The caller gets the first failure, whatever this second attempt gives. type_changed_ stays
      // set, so the next sample sent carries the restored type.
      NegotiateAllocator(connected_, false);
      return hr;
    }
  }
  FreeMediaType(&old_type);
  return hr;
}

void OutputPin::ReleaseAllocator() {
  if (!allocator_) return;
  // Decommit wakes a frame thread waiting in GetBuffer; that thread holds its own reference to the
  // allocator, so the release cannot pull it away.
  allocator_->Decommit();
  SafeRelease(allocator_);
  ++generation_;
}

// Agrees on an allocator with the peer: takes the one it offers or creates the standard one, sets
// buffers for the current format, then announces the result. On failure allocator_ stays null, so
// DeliverFrame returns false until a later negotiation succeeds.
HRESULT OutputPin::NegotiateAllocator(IPin* receive_pin, bool new_connection) {
  IMemInputPin* input = MemInputOf(receive_pin);
  if (!input) return E_NOINTERFACE;
  // The old allocator goes first because the peer may offer the same object again, and
  // SetProperties is refused while an allocator is committed.
  ReleaseAllocator();
  IMemAllocator* alloc = nullptr;
  HRESULT hr = input->GetAllocator(&alloc);
  if (hr == VFW_E_NO_ALLOCATOR) {
    hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                          reinterpret_cast<void**>(&alloc));
  }
  if (SUCCEEDED(hr) && !alloc) hr = E_POINTER;
  if (FAILED(hr)) {
    input->Release();
    return hr;
  }
  // The dimensions in the media type's header take precedence, as that header is what the peer was
  // shown; the fields serve only when the type has no video header.
  int32_t w = width_, h = height_;
  if (const VIDEOINFOHEADER* vih = VideoInfoOf(current_type_)) {
    w = vih->bmiHeader.biWidth;
    h = vih->bmiHeader.biHeight;
  }
  sample_size_ = SampleBytes(format_, w, h);
  ALLOCATOR_PROPERTIES request{};
  hr = input->GetAllocatorRequirements(&request);
  // E_NOTIMPL means that the peer has no wishes, so 4 buffers aligned to 32 bytes are asked for.
  // Another failure is kept and ends the negotiation below.
  if (hr == E_NOTIMPL) {
    request.cBuffers = 4;
    request.cbAlign = 32;
    request.cbPrefix = 0;
    hr = S_OK;
  }
  // Set after the peer's requirements are read, so its wish for count and alignment stands but the
  // size is that of our frame.
  request.cbBuffer = static_cast<LONG>(sample_size_);
  ALLOCATOR_PROPERTIES actual{};
  if (SUCCEEDED(hr)) hr = alloc->SetProperties(&request, &actual);
  // A granted buffer smaller than a frame would let a fill overrun the sample.
  if (SUCCEEDED(hr) && (actual.cbBuffer < sample_size_ || actual.cBuffers < 1)) hr = E_FAIL;
  // On a new connection the commit is left to the filter's Pause. A format change can arrive while
  // streaming, when no Pause from the stopped state would follow to commit the new allocator.
  if (SUCCEEDED(hr) && !new_connection) hr = alloc->Commit();
  if (FAILED(hr)) {
    alloc->Release();
    input->Release();
    return hr;
  }
  // FALSE tells the peer that the samples are not read-only. The local reference to alloc then
  // passes to allocator_, so it is not released here.
  input->NotifyAllocator(alloc, FALSE);
  input->Release();
  allocator_ = alloc;
  ++generation_;
  return S_OK;
}

// Offers the peer the current type alone and leaves the caller's suggested type unused. connected_
// is set, with a reference, only after both the peer's consent and the allocator are in hand, so a
// failed attempt leaves the pin unconnected.
STDMETHODIMP OutputPin::Connect(IPin* receive_pin, const AM_MEDIA_TYPE*) {
  if (filter_->state() == OutputFilter::kRunning) return VFW_E_NOT_STOPPED;
  Lock lock(&lock_);
  if (connected_) return VFW_E_ALREADY_CONNECTED;
  if (!receive_pin) return E_POINTER;
  if (FAILED(receive_pin->ReceiveConnection(static_cast<IPin*>(this), &current_type_))) return E_FAIL;
  if (FAILED(NegotiateAllocator(receive_pin, true))) {
    // The receiving pin took the connection: undo it, or it would keep
    // pointing at (and holding) this pin.
    receive_pin->Disconnect();
    return E_FAIL;
  }
  connected_ = receive_pin;
  connected_->AddRef();
  return S_OK;
}

STDMETHODIMP OutputPin::ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) { return S_OK; }

// Works in three steps: mark samples in flight as stale, flush the peer without holding a lock,
// then take both locks and drop the connection. Taking the stream lock before the flush could wait
// forever on a Receive that the peer is blocking.
STDMETHODIMP OutputPin::Disconnect() {
  IPin* peer = nullptr;
  {
    Lock lock(&lock_);
    if (!connected_) return S_FALSE;
    ++generation_;
    // A streaming peer may hold the frame thread's Receive (a paused
    // renderer does): flushed, it lets go.
    if (filter_->state() != OutputFilter::kStopped) {
      peer = connected_;
      // This extra reference keeps the peer alive for EndFlush, after connected_ has been
      // released.
      peer->AddRef();
    }
  }
  if (peer) peer->BeginFlush();
  HRESULT hr = S_FALSE;
  {
    StreamLock stream(this);
    Lock lock(&lock_);
    // Tested again because both locks were free during the flush and another thread may have
    // disconnected meanwhile; this call then returns S_FALSE.
    if (connected_) {
      ReleaseAllocator();
      SafeRelease(connected_);
      hr = S_OK;
    }
  }
  if (peer) {
    peer->EndFlush();
    peer->Release();
  }
  return hr;
}

STDMETHODIMP OutputPin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  Lock lock(&lock_);
  *pin = connected_;
  if (!connected_) return VFW_E_NOT_CONNECTED;
  connected_->AddRef();
  return S_OK;
}

STDMETHODIMP OutputPin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  Lock lock(&lock_);
  if (!connected_) return VFW_E_NOT_CONNECTED;
  // A deep copy, whose format block the caller has to free.
  return CopyMediaType(type, &current_type_);
}

STDMETHODIMP OutputPin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  Lock lock(&lock_);
  info->pFilter = filter_;
  filter_->AddRef();
  info->dir = PINDIR_OUTPUT;
  const wchar_t* name = current_type_.majortype == MEDIATYPE_Video ? L"Video Output" : L"Audio Output";
  wcsncpy(info->achName, name, MAX_PIN_NAME - 1);
  // wcsncpy writes no terminator when the source fills the given length, so the last element is
  // set by hand.
  info->achName[MAX_PIN_NAME - 1] = 0;
  return S_OK;
}

STDMETHODIMP OutputPin::QueryDirection(PIN_DIRECTION* dir) {
  if (!dir) return E_POINTER;
  *dir = PINDIR_OUTPUT;
  return S_OK;
}

// The string comes from CoTaskMemAlloc because the caller frees it with CoTaskMemFree. sizeof
// counts bytes with the terminator: 10 characters plus 1, at 2 bytes each on Windows, make 22.
// FindPin accepts this same text.
STDMETHODIMP OutputPin::QueryId(LPWSTR* id) {
  if (!id) return E_POINTER;
  *id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof kPinId));
  if (!*id) return E_OUTOFMEMORY;
  std::memcpy(*id, kPinId, sizeof kPinId);
  return S_OK;
}

STDMETHODIMP OutputPin::QueryAccept(const AM_MEDIA_TYPE*) { return S_OK; }

STDMETHODIMP OutputPin::EnumMediaTypes(IEnumMediaTypes** e) {
  if (!e) return E_POINTER;
  *e = new (std::nothrow) OutputEnumMediaTypes(this, 0);
  return *e ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP OutputPin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }
// These stream notifications travel downstream into input pins, so an output pin has nothing to do
// for them.
STDMETHODIMP OutputPin::EndOfStream() { return S_OK; }
STDMETHODIMP OutputPin::BeginFlush() { return S_OK; }
STDMETHODIMP OutputPin::EndFlush() { return S_OK; }
STDMETHODIMP OutputPin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

// Checks the type first, then tells the owner, and only then takes the locks, stream lock first,
// to switch. A rejected type therefore reaches neither the owner nor the stream.
STDMETHODIMP OutputPin::SetFormat(AM_MEDIA_TYPE* type) {
  if (!type) return VFW_E_INVALIDMEDIATYPE;
  const VIDEOINFOHEADER* vih = VideoInfoOf(*type);
  // Zero or negative sizes are refused, which also excludes the negative biHeight that marks a
  // top-down image.
  if (!vih || vih->bmiHeader.biWidth <= 0 || vih->bmiHeader.biHeight <= 0) return VFW_E_INVALIDMEDIATYPE;
  int32_t code = kUnknown;
  VideoFormatFromMediaType(*type, &code);
  if (!IsAcceptableStreamFormat(code, vih->bmiHeader.biWidth, vih->bmiHeader.biHeight, vih->AvgTimePerFrame))
    return VFW_E_INVALIDMEDIATYPE;
  const int32_t width = vih->bmiHeader.biWidth, height = vih->bmiHeader.biHeight;
  // This does not promise the switch: ChangeFormat can still fail and keep the previous format, so
  // the owner must be able to go on serving that one.
  filter_->FormatChosen(code, width, height);
  StreamLock stream(this);
  Lock lock(&lock_);
  return ChangeFormat(*type, code, width, height, vih->AvgTimePerFrame);
}

STDMETHODIMP OutputPin::GetFormat(AM_MEDIA_TYPE** type) {
  if (!type) return E_POINTER;
  Lock lock(&lock_);
  *type = CreateMediaTypeCopy(current_type_);
  return *type ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP OutputPin::GetNumberOfCapabilities(int* count, int* size) {
  if (!count || !size) return E_POINTER;
  *count = static_cast<int>(media_types_.size());
  *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
  return S_OK;
}

// Each entry is one fixed format, so every minimum equals its maximum. With a single entry, index
// 0 succeeds, 1 gives S_FALSE as the end of the list and -1 gives E_INVALIDARG. caps_bytes must
// have room for the size reported by GetNumberOfCapabilities.
STDMETHODIMP OutputPin::GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps_bytes) {
  if (!type || !caps_bytes) return E_POINTER;
  if (index >= static_cast<int>(media_types_.size())) return S_FALSE;
  if (index < 0) return E_INVALIDARG;
  const AM_MEDIA_TYPE& entry = media_types_[static_cast<size_t>(index)];
  *type = CreateMediaTypeCopy(entry);
  if (!*type) return E_OUTOFMEMORY;
  const VIDEOINFOHEADER* vih = VideoInfoOf(entry);
  VIDEO_STREAM_CONFIG_CAPS caps{};
  caps.guid = FORMAT_VideoInfo;
  caps.VideoStandard = 0;
  if (vih) {
    const SIZE size{vih->bmiHeader.biWidth, vih->bmiHeader.biHeight};
    caps.InputSize = caps.MinCroppingSize = caps.MaxCroppingSize = size;
    // A cropping step as large as the whole picture leaves no smaller rectangle to choose.
    caps.CropGranularityX = size.cx;
    caps.CropGranularityY = size.cy;
    caps.MinOutputSize = caps.MaxOutputSize = size;
    caps.MinFrameInterval = caps.MaxFrameInterval = vih->AvgTimePerFrame;
    caps.MinBitsPerSecond = caps.MaxBitsPerSecond = static_cast<LONG>(vih->dwBitRate);
  }
  std::memcpy(caps_bytes, &caps, sizeof caps);
  return S_OK;
}

STDMETHODIMP OutputPin::Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) { return E_NOTIMPL; }

STDMETHODIMP OutputPin::Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD data_bytes,
                            DWORD* returned) {
  if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (!data && !returned) return E_POINTER;
  // Written before the buffer is checked, so a caller with too little room still learns the size:
  // with data_bytes 8 it reads 16 here and gets E_UNEXPECTED.
  if (returned) *returned = sizeof(GUID);
  if (!data || data_bytes < sizeof(GUID)) return E_UNEXPECTED;
  *static_cast<GUID*>(data) = PIN_CATEGORY_CAPTURE;
  return S_OK;
}

STDMETHODIMP OutputPin::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
  if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (support) *support = KSPROPERTY_SUPPORT_GET;
  return S_OK;
}

// Notes allocator and generation under the lock, waits for a sample with no lock held, then lets
// SendFrame decide under the stream lock whether the sample still belongs to the present stream.
bool OutputPin::DeliverFrame(const std::function<bool(const Buffer&)>& write, const Times* times) {
  IMemAllocator* alloc = nullptr;
  uint64_t generation = 0;
  {
    Lock lock(&lock_);
    if (!streaming_ || !connected_ || !allocator_) return false;
    // Only a probe, released at once: it avoids waiting for a sample that could not be sent.
    // SendFrame asks the peer again when it is time to send.
    IMemInputPin* input = MemInputOf(connected_);
    if (!input) return false;
    input->Release();
    alloc = allocator_;
    alloc->AddRef();
    generation = generation_;
  }
  // Blocks while every sample is downstream; a Decommit ends the wait.
  IMediaSample* sample = nullptr;
  if (FAILED(alloc->GetBuffer(&sample, nullptr, nullptr, 0)) || !sample) {
    alloc->Release();
    return false;
  }
  StreamLock stream(this);
  const bool sent = SendFrame(sample, generation, write, times);
  // The sample is returned before the stream lock goes out of scope, so whoever waits for that
  // lock finds this reference already gone.
  sample->Release();
  alloc->Release();
  return sent;
}

// The stream lock covers the whole call, but lock_ is held just for short steps and not during
// write or Receive. Host threads can thus still read the format or begin a Stop while a frame is
// filled or blocked downstream, and the generation is tested again after write to notice it.
bool OutputPin::SendFrame(IMediaSample* sample, uint64_t generation, const std::function<bool(const Buffer&)>& write,
                          const Times* times) {
  Buffer buffer;
  bool carries_type = false;
  {
    Lock lock(&lock_);
    // Stopped, disconnected or given another format while GetBuffer waited:
    // the sample belongs to what was before.
    if (generation != generation_ || !streaming_ || !connected_) return false;
    BYTE* data = nullptr;
    // Samples are reused, so length and flags are set anew for each frame instead of being left
    // from the last use.
    if (FAILED(sample->SetActualDataLength(static_cast<LONG>(sample_size_))) ||
        FAILED(sample->SetDiscontinuity(FALSE)) || FAILED(sample->SetPreroll(FALSE)) ||
        FAILED(sample->GetPointer(&data)) || !data) {
      return false;
    }
    // If the type cannot be attached, carries_type stays false and type_changed_ remains set for
    // the next frame to try again.
    if (type_changed_) carries_type = SUCCEEDED(sample->SetMediaType(&current_type_));
    buffer.data = data;
    buffer.capacity_bytes = sample->GetSize();
    buffer.format = format_;
    buffer.width = width_;
    buffer.height = height_;
  }
  // A false from write sends nothing; DeliverFrame returns the sample to the allocator and a
  // pending type change waits for the next frame.
  if (!write(buffer)) return false;
  IPin* peer = nullptr;
  {
    Lock lock(&lock_);
    // A Stop under way waits for this tick: it is dropped, not sent.
    if (generation != generation_ || !streaming_ || !connected_) return false;
    peer = connected_;
    peer->AddRef();
  }
  IMemInputPin* input = MemInputOf(peer);
  if (input) {
    // Local copies are needed because SetTime and SetMediaTime take pointers to non-const values.
    // Null pointers mark the sample as having no time.
    REFERENCE_TIME t0 = times ? times->start : 0, t1 = times ? times->stop : 0;
    sample->SetMediaTime(times ? &t0 : nullptr, times ? &t1 : nullptr);
    sample->SetTime(times ? &t0 : nullptr, times ? &t1 : nullptr);
    input->Receive(sample);
    input->Release();
    if (carries_type) {
      Lock lock(&lock_);
      // A Stop or Disconnect can move the generation during Receive, and the peer may then have
      // thrown the sample away. The flag stays set in that case, so the type is announced again.
      if (generation == generation_) type_changed_ = false;
    }
  }
  peer->Release();
  // Tests only whether there was an input to call; the reference itself is already released. True
  // means that Receive was called, whatever it returned.
  return input != nullptr;
}

void OutputPin::StartStreaming() {
  Lock lock(&lock_);
  streaming_ = true;
}

void OutputPin::StopStreaming(bool flush) {
  IPin* peer = nullptr;
  {
    Lock lock(&lock_);
    streaming_ = false;
    // streaming_ alone would not catch a quick restart. A sample taken at generation 7 is still
    // refused after Stop moves it to 8 and Run sets streaming_ again.
    ++generation_;
    if (flush && connected_) {
      peer = connected_;
      peer->AddRef();
    }
  }
  // Called with no lock held, so that a Receive blocked in the peer can return and free the stream
  // lock. The empty block that follows takes that lock just to wait for the frame thread to leave
  // SendFrame.
  if (peer) peer->BeginFlush();
  { StreamLock stream(this); }
  if (peer) {
    peer->EndFlush();
    peer->Release();
  }
}

// Each getter locks on its own, so two calls in a row can straddle a format change. Code that
// fills a frame should use the values in its Buffer, which are read together.
int32_t OutputPin::format() const {
  Lock lock(&lock_);
  return format_;
}
int64_t OutputPin::interval() const {
  Lock lock(&lock_);
  return interval_;
}
int32_t OutputPin::width() const {
  Lock lock(&lock_);
  return width_;
}
int32_t OutputPin::height() const {
  Lock lock(&lock_);
  return height_;
}

void OutputPin::CommitAllocator() {
  Lock lock(&lock_);
  if (allocator_) allocator_->Commit();
}

// ---------------------------------------------------------------- filter

OutputFilter::OutputFilter(int32_t code, int32_t width, int32_t height, int64_t interval_ticks)
    : RefCounted(0) {
  InitializeCriticalSection(&clock_lock_);
  pin_ = std::make_unique<OutputPin>(this);
  // The list and the current type each own a separate format block, so the type is built twice. No
  // peer is connected yet, so setting the format negotiates nothing.
  pin_->AddVideoFormat(code, width, height, interval_ticks);
  pin_->SetVideoFormat(code, width, height, interval_ticks);
  misc_flags_ = new SourceMiscFlags();
}

OutputFilter::~OutputFilter() {
  SafeRelease(clock_);
  SafeRelease(misc_flags_);
  pin_.reset();
  DeleteCriticalSection(&clock_lock_);
}

STDMETHODIMP OutputFilter::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMediaFilter || riid == IID_IBaseFilter) {
    *ppv = static_cast<IBaseFilter*>(this);
    AddRef();
    return S_OK;
  }
  if (riid == IID_IAMFilterMiscFlags) {
    *ppv = static_cast<IAMFilterMiscFlags*>(misc_flags_);
    // The count raised is that of the flags object, not of the filter, so this reference does not
    // keep the filter alive.
    misc_flags_->AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}


STDMETHODIMP OutputFilter::GetClassID(CLSID*) { return E_NOTIMPL; }

STDMETHODIMP OutputFilter::Stop() {
  // Runs before state_ changes, so once the state reads stopped the frame thread has let go of its
  // sample. A filter that is already stopped does not flush its peer.
  pin_->StopStreaming(state_.load() != kStopped);
  {
    Lock lock(&clock_lock_);
    started_ = false;
  }
  state_ = kStopped;
  return S_OK;
}

STDMETHODIMP OutputFilter::Pause() {
  // The commit precedes StartStreaming, because GetBuffer fails on an allocator that is not
  // committed.
  if (state_.load() == kStopped) pin_->CommitAllocator();
  pin_->StartStreaming();
  state_ = kPaused;
  return S_OK;
}

STDMETHODIMP OutputFilter::Run(REFERENCE_TIME start) {
  {
    // The start time is in place before streaming is enabled, so the first frame of this run
    // already finds it through StreamClock.
    Lock lock(&clock_lock_);
    started_ = true;
    start_ = start;
    ++epoch_;
  }
  pin_->StartStreaming();
  state_ = kRunning;
  return S_OK;
}

STDMETHODIMP OutputFilter::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = static_cast<FILTER_STATE>(state_.load());
  return S_OK;
}

STDMETHODIMP OutputFilter::SetSyncSource(IReferenceClock* clock) {
  Lock lock(&clock_lock_);
  // Setting the same clock again leaves epoch_ alone, so the frame thread sees no change. A null
  // clock is accepted and means that there is none.
  if (clock == clock_) return S_OK;
  if (clock) clock->AddRef();
  SafeRelease(clock_);
  clock_ = clock;
  ++epoch_;
  return S_OK;
}

// Reads clock, start and epoch under one lock, so they belong to the same run. The caller must
// release a clock that is not null.
IReferenceClock* OutputFilter::StreamClock(bool* started, int64_t* start, uint64_t* epoch) {
  Lock lock(&clock_lock_);
  *started = started_;
  *start = start_;
  *epoch = epoch_;
  if (clock_) clock_->AddRef();
  return clock_;
}

STDMETHODIMP OutputFilter::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  Lock lock(&clock_lock_);
  *clock = clock_;
  if (clock_) clock_->AddRef();
  return S_OK;
}

STDMETHODIMP OutputFilter::EnumPins(IEnumPins** e) {
  if (!e) return E_POINTER;
  *e = new (std::nothrow) OutputEnumPins(this, 0);
  return *e ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP OutputFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  if (std::wcscmp(id, kPinId) == 0) {
    *pin = pin_.get();
    pin_->AddRef();
    return S_OK;
  }
  *pin = nullptr;
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP OutputFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  wcsncpy(info->achName, Name(), MAX_FILTER_NAME - 1);
  info->achName[MAX_FILTER_NAME - 1] = 0;
  info->pGraph = graph_;
  // graph_ is held uncounted, but the pointer given out in FILTER_INFO is the caller's to release
  // and so needs its own reference.
  if (graph_) graph_->AddRef();
  return S_OK;
}

STDMETHODIMP OutputFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR) {
  graph_ = graph;
  return S_OK;
}

STDMETHODIMP OutputFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

// ---------------------------------------------------------------- enumerators

OutputEnumPins::OutputEnumPins(OutputFilter* filter, ULONG position)
    : RefCounted(1), filter_(filter), position_(position) {
  filter_->AddRef();
}
OutputEnumPins::~OutputEnumPins() { filter_->Release(); }

STDMETHODIMP OutputEnumPins::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IEnumPins) {
    *ppv = static_cast<IEnumPins*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP OutputEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
  if (!pins) return E_POINTER;
  ULONG n = 0;
  // There is one pin, so position 0 is before it and 1 is the end. Next(3) at the start gives that
  // pin, sets fetched to 1 and returns S_FALSE because fewer than asked were found.
  if (count != 0 && position_.load() == 0) {
    pins[0] = filter_->pin();
    pins[0]->AddRef();
    position_ = 1;
    n = 1;
  }
  if (fetched) *fetched = n;
  return n == count ? S_OK : S_FALSE;
}

STDMETHODIMP OutputEnumPins::Skip(ULONG count) {
  position_ += count;
  // Landing on the end still succeeds: from 0, Skip(1) reaches 1 and gives S_OK, while Skip(2)
  // reaches 2 and gives S_FALSE.
  return position_.load() >= 2 ? S_FALSE : S_OK;
}

STDMETHODIMP OutputEnumPins::Reset() {
  position_ = 0;
  return S_OK;
}

STDMETHODIMP OutputEnumPins::Clone(IEnumPins** e) {
  if (!e) return E_POINTER;
  *e = new (std::nothrow) OutputEnumPins(filter_, position_.load());
  return *e ? S_OK : E_OUTOFMEMORY;
}

OutputEnumMediaTypes::OutputEnumMediaTypes(OutputPin* pin, ULONG position)
    : RefCounted(1), pin_(pin), position_(position) {
  // The pin passes this to its filter, so an enumerator still in use keeps both alive.
  pin_->AddRef();
}
OutputEnumMediaTypes::~OutputEnumMediaTypes() { pin_->Release(); }

STDMETHODIMP OutputEnumMediaTypes::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IEnumMediaTypes) {
    *ppv = static_cast<IEnumMediaTypes*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// Hands out deep copies that the caller must free. If memory runs out midway, the copies already
// made stay with the caller, fetched gives their number and the position stands just after them.
STDMETHODIMP OutputEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
  if (!types) return E_POINTER;
  ULONG n = 0;
  HRESULT result = S_OK;
  while (n < count && position_.load() < pin_->media_type_count()) {
    AM_MEDIA_TYPE* copy = CreateMediaTypeCopy(pin_->media_type(position_.load()));
    if (!copy) {
      result = E_OUTOFMEMORY;
      break;
    }
    types[n++] = copy;
    ++position_;
  }
  if (fetched) *fetched = n;
  if (result != S_OK) return result;
  return n == count ? S_OK : S_FALSE;
}

STDMETHODIMP OutputEnumMediaTypes::Skip(ULONG count) {
  position_ += count;
  // With one type, a first Skip(1) stops at the end and gives S_OK; a second reaches 2, past the
  // count of 1, and gives S_FALSE.
  return position_.load() > pin_->media_type_count() ? S_FALSE : S_OK;
}

STDMETHODIMP OutputEnumMediaTypes::Reset() {
  position_ = 0;
  return S_OK;
}

STDMETHODIMP OutputEnumMediaTypes::Clone(IEnumMediaTypes** e) {
  if (!e) return E_POINTER;
  *e = new (std::nothrow) OutputEnumMediaTypes(pin_, position_.load());
  return *e ? S_OK : E_OUTOFMEMORY;
}

}  // namespace DShow
