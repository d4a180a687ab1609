// A downstream input pin of our own for the connection tests: it records what
// the camera's pin does to it (connection, allocator, samples), can keep
// every sample it receives (a host that stalls), and can hand out an
// allocator that grants less than it was asked for or refuses large buffers.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "components/TessikCamera/hosts/com_common.h"

namespace host {

// Wraps the system memory allocator; reports a granted buffer one byte
// smaller than requested (shrink), or refuses buffers larger than
// refuse_above bytes with E_OUTOFMEMORY (when not 0).
class TestAllocator final : public IMemAllocator {
 public:
  // Takes over the caller's reference to real without an AddRef, and the destructor gives it back.
  // The object itself starts with one reference, which belongs to whoever created it.
  TestAllocator(IMemAllocator* real, bool shrink, long refuse_above)
      : real_(real), shrink_(shrink), refuse_above_(refuse_above) {}
  ~TestAllocator() { real_->Release(); }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMemAllocator) {
      *ppv = static_cast<IMemAllocator*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = InterlockedDecrement(&refs_);
    // After the delete the members are gone, so the result comes from the local n.
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    // The limit itself still passes: with refuse_above 1000000, a request for 1000000 bytes goes
    // through and one for 1382400 fails before the real allocator is touched.
    if (refuse_above_ != 0 && request && request->cbBuffer > refuse_above_) return E_OUTOFMEMORY;
    const HRESULT hr = real_->SetProperties(request, actual);
    // Only the report shrinks. If the real allocator grants 1382400 bytes, the caller reads
    // 1382399, while the real buffers and GetProperties keep the full size.
    if (SUCCEEDED(hr) && actual && shrink_) actual->cbBuffer -= 1;
    return hr;
  }
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* p) override { return real_->GetProperties(p); }
  STDMETHODIMP Commit() override { return real_->Commit(); }
  STDMETHODIMP Decommit() override { return real_->Decommit(); }
  STDMETHODIMP GetBuffer(IMediaSample** s, REFERENCE_TIME* t0, REFERENCE_TIME* t1, DWORD flags) override {
    return real_->GetBuffer(s, t0, t1, flags);
  }
  STDMETHODIMP ReleaseBuffer(IMediaSample* s) override { return real_->ReleaseBuffer(s); }

 private:
  LONG refs_ = 1;
  IMemAllocator* real_;
  const bool shrink_;
  const long refuse_above_;
};

// Both interfaces share one reference count and one state. The connection, the allocator and the
// sample lists change under mutex_, since the test and the camera's streaming thread may call at
// the same time; the two Receive counters are atomic so they can be polled without it.
class FakeSink final : public IPin, public IMemInputPin {
 public:
  // Plain values copied out of the sample, so they stay readable after its buffer is reused.
  // Subtype, width and height stay zero unless the sample carried a media type.
  struct Received {
    long actual_bytes = 0, size_bytes = 0;
    bool new_type = false;
    GUID subtype{};
    LONG width = 0, height = 0;
    REFERENCE_TIME start = 0, stop = 0;
  };

  bool keep_samples = false;    // never give a sample back (a stalled host)
  bool shrink_allocator = false;
  long refuse_above = 0;        // the allocator's largest buffer (0: any)
  DWORD receive_ms = 0;         // each Receive takes this long (a slow host)

  // Kept samples go back before the allocator reference they may depend on is dropped.
  ~FakeSink() {
    ReleaseKept();
    if (allocator_) allocator_->Release();
    if (connector_) connector_->Release();
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // IUnknown is answered through the IPin base whichever interface was asked, because COM
    // compares objects by that pointer and the two bases have different addresses.
    if (riid == IID_IUnknown || riid == IID_IPin) {
      *ppv = static_cast<IPin*>(this);
    } else if (riid == IID_IMemInputPin) {
      *ppv = static_cast<IMemInputPin*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  // Lives on the test's stack; counts only to see that nothing is left.
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&refs_)); }

  // IPin: an input pin that takes any connection.
  STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second connection is refused until Disconnect clears the first, so the held reference is
    // not overwritten and leaked.
    if (connector_) return VFW_E_ALREADY_CONNECTED;
    connector_ = connector;
    connector_->AddRef();
    connection_subtype = type ? type->subtype : GUID_NULL;
    return S_OK;
  }
  STDMETHODIMP Disconnect() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before the connection check, so a call on an unconnected pin adds to the total as
    // well.
    ++disconnects;
    if (!connector_) return S_FALSE;
    connector_->Release();
    connector_ = nullptr;
    return S_OK;
  }
  STDMETHODIMP ConnectedTo(IPin** pin) override {
    if (!pin) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *pin = connector_;
    if (!connector_) return VFW_E_NOT_CONNECTED;
    connector_->AddRef();
    return S_OK;
  }
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryPinInfo(PIN_INFO* info) override {
    if (!info) return E_POINTER;
    // With a null filter the caller has no reference to release.
    info->pFilter = nullptr;
    info->dir = PINDIR_INPUT;
    wcscpy(info->achName, L"In");
    return S_OK;
  }
  STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override {
    if (!dir) return E_POINTER;
    *dir = PINDIR_INPUT;
    return S_OK;
  }
  STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP EndOfStream() override { return S_OK; }
  STDMETHODIMP BeginFlush() override { return S_OK; }
  STDMETHODIMP EndFlush() override { return S_OK; }
  STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  // IMemInputPin: no allocator of its own, no requirements.
  STDMETHODIMP GetAllocator(IMemAllocator** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // With both settings at their defaults the connecting pin is told that there is no allocator
    // here.
    if (!shrink_allocator && refuse_above == 0) return VFW_E_NO_ALLOCATOR;
    // The reference obtained here passes to the TestAllocator, whose own first reference passes to
    // the caller.
    IMemAllocator* real = nullptr;
    if (FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                reinterpret_cast<void**>(&real))))
      return E_FAIL;
    *out = new TestAllocator(real, shrink_allocator, refuse_above);
    return S_OK;
  }
  STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // AddRef comes before Release so that being notified of the same allocator twice cannot drop
    // its last reference in between.
    if (allocator) allocator->AddRef();
    if (allocator_) allocator_->Release();
    allocator_ = allocator;
    return S_OK;
  }
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  STDMETHODIMP Receive(IMediaSample* sample) override {
    ++receive_starts;
    ++in_receive;
    // Recorded before the sleep and outside any lock held across it, so Count and WaitFor see the
    // sample while this Receive is still running.
    const HRESULT hr = Record(sample);
    if (receive_ms) Sleep(receive_ms);
    --in_receive;
    return hr;
  }
  HRESULT Record(IMediaSample* sample) {
    Received r;
    r.actual_bytes = sample->GetActualDataLength();
    r.size_bytes = sample->GetSize();
    sample->GetTime(&r.start, &r.stop);
    AM_MEDIA_TYPE* type = nullptr;
    // S_FALSE means the type has not changed, and it would pass SUCCEEDED, hence the exact
    // comparison.
    if (sample->GetMediaType(&type) == S_OK && type) {
      r.new_type = true;
      r.subtype = type->subtype;
      // The format block may be read as a VIDEOINFOHEADER only when formattype says so.
      if (type->formattype == FORMAT_VideoInfo && type->pbFormat) {
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
        r.width = vih->bmiHeader.biWidth;
        r.height = vih->bmiHeader.biHeight;
      }
      FreeType(type);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    received.push_back(r);
    if (keep_samples) {
      // The extra reference keeps the buffer from returning to its allocator: once 3 of 3 buffers
      // are kept, the sender finds none free until ReleaseKept.
      sample->AddRef();
      kept_.push_back(sample);
    }
    return S_OK;
  }
  STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* done) override {
    long n = 0;
    // Samples are taken one after another, so 3 samples with receive_ms at 50 take about 150 ms.
    for (; n < count; ++n) Receive(samples[n]);
    if (done) *done = n;
    return S_OK;
  }
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received.size();
  }
  // Returns a copy and leaves the list as it is, so a second call yields the earlier samples
  // again.
  std::vector<Received> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received;
  }
  // False when no allocator has been notified, and then p is left untouched.
  bool AllocatorProperties(ALLOCATOR_PROPERTIES* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    return allocator_ && SUCCEEDED(allocator_->GetProperties(p));
  }
  void ReleaseKept() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (IMediaSample* s : kept_) s->Release();
    kept_.clear();
  }
  bool WaitFor(size_t count, DWORD timeout_ms) {
    const DWORD start = GetTickCount();
    while (Count() < count) {
      // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 gives 32
      // ms.
      if (GetTickCount() - start > timeout_ms) return false;
      Sleep(10);
    }
    return true;
  }

  // Waits until a Receive after the first `after` ones is under way.
  bool WaitForReceiving(int after, DWORD timeout_ms) {
    const DWORD start = GetTickCount();
    // With after at 2, this needs a third Receive to have started and one to be inside now. The
    // check runs about once a millisecond, so a very short Receive can slip by; receive_ms makes
    // it last long enough to be seen.
    while (receive_starts.load() <= after || in_receive.load() == 0) {
      if (GetTickCount() - start > timeout_ms) return false;
      Sleep(1);
    }
    return true;
  }

  std::atomic<int> receive_starts{0}, in_receive{0};
  int disconnects = 0;
  GUID connection_subtype{};
  // Direct access takes no lock, so use Count or Take while samples may still arrive.
  std::vector<Received> received;

 private:
  LONG refs_ = 1;
  // Not recursive: a method holding it must not call Count, Take or ReleaseKept.
  std::mutex mutex_;
  IPin* connector_ = nullptr;
  IMemAllocator* allocator_ = nullptr;
  // Holds one reference per entry, given back by ReleaseKept.
  std::vector<IMediaSample*> kept_;
};

}  // namespace host
