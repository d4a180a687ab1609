/*
 * Produces video on a thread of its own: while the filter is active, every tick hands the pin a
 * callback that fills one sample. The picture is scaled out of a named file mapping when that
 * yields a usable frame, and otherwise copied from a placeholder kept ready in the current size.
 * Host threads steer the frame thread through active_, the start event and the placeholder, which
 * a lock guards. The thread exists from Create on but idles until the first Pause, and the
 * destructor joins it before freeing what it uses.
 */
#include "components/TessikCamera/dll/vcam_filter.h"

#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "components/TessikCamera/core/frame_fetch.h"
#include "components/TessikCamera/core/frame_pacing.h"
#include "components/TessikCamera/core/video_format.h"
#include "components/TessikCamera/dll/critical_section.h"
#include "components/TessikCamera/dll/module.h"
#include "pipeline/vcam/frame_mapping.h"

namespace {

constexpr wchar_t kPlaceholderFile[] = L"Black-Tessik.jpg";
constexpr wchar_t kMappingName[] = L"TessikFMO";

std::shared_ptr<image::Image> WhitePicture() {
  auto white = image::STBImage::Create(PixelFormat_RGB, 1280, 720, 3);
  if (white) std::memset(white->data(), 255, static_cast<size_t>(white->size()));
  return white;
}

std::shared_ptr<image::Image> DecodeFile(const std::wstring& path) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes)) return nullptr;
  return image::STBImage::Decode(bytes.data(), bytes.size());
}

// Scales the mapped NV12 frame straight into the sample.
class ScaleSink final : public FrameSink {
 public:
  ScaleSink(NV12Scaler& scaler, uint8_t* target) : scaler_(scaler), target_(target) {}
  // Sets just the source size, which can differ from frame to frame; FillFrame has set the kind
  // and target size before this runs.
  void Fill(const uint8_t* nv12, int32_t width, int32_t height) override {
    scaler_.src_width = width;
    scaler_.src_height = height;
    scaler_.Scale(target_, nv12);
  }

 private:
  NV12Scaler& scaler_;
  uint8_t* target_;
};

}  // namespace

VCamFilter::VCamFilter() : DShow::OutputFilter(DShow::kNV12, 1280, 720, DShow::kFrameInterval30) {
  InitializeCriticalSection(&placeholder_lock_);
  // Manual-reset events: start_event_ stays set after the first Pause and stop_event_ once the
  // destructor sets it, so neither signal is lost if the thread is not yet waiting.
  start_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  stop_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (size_t i = 1; i < std::size(DShow::kOfferedTypes); ++i) {
    const auto& t = DShow::kOfferedTypes[i];
    pin_->AddVideoFormat(t.code, t.width, t.height, t.interval_ticks);
  }
  scaler_.kind = NV12Scaler::kNV12;
  scaler_.src_width = scaler_.dst_width = 1280;
  scaler_.src_height = scaler_.dst_height = 720;
  placeholder_ = ScalePlaceholder(LoadPlaceholder(kPlaceholderFile), 1280, 720);
}

HRESULT VCamFilter::Create(VCamFilter** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  VCamFilter* filter = nullptr;
  try {
    filter = new VCamFilter();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
  // Taken before StartThread so that the failure path can destroy the filter with a plain Release.
  filter->AddRef();
  const HRESULT hr = filter->StartThread();
  if (FAILED(hr)) {
    filter->Release();
    return hr;
  }
  // Counted only once the thread exists: the destructor uncounts on the same condition, so a
  // filter whose thread failed changes nothing.
  ModuleAddObject();
  *out = filter;
  return S_OK;
}

HRESULT VCamFilter::StartThread() {
  if (!start_event_ || !stop_event_) return HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);
  // The thread gets a bare pointer, not a reference; a reference of its own would keep the count
  // above zero, and the destructor, which ends the thread, would never run.
  thread_ = CreateThread(nullptr, 0, &VCamFilter::ThreadEntry, this, 0, nullptr);
  if (!thread_) return HRESULT_FROM_WIN32(GetLastError());
  return S_OK;
}

// Runs on whichever thread makes the last Release and blocks until the frame thread has left. The
// module count drops after that join, so it still holds while the thread runs code of this DLL,
// and the events are closed later still because the thread waits on them.
VCamFilter::~VCamFilter() {
  const bool counted = thread_ != nullptr;
  if (stop_event_) SetEvent(stop_event_);
  if (thread_) {
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
  }
  if (counted) ModuleRemoveObject();
  if (start_event_) CloseHandle(start_event_);
  if (stop_event_) CloseHandle(stop_event_);
  placeholder_ = Placeholder{};
  DeleteCriticalSection(&placeholder_lock_);
}

STDMETHODIMP VCamFilter::Pause() {
  const HRESULT hr = DShow::OutputFilter::Pause();
  if (FAILED(hr)) return hr;
  // Set before the event, so the thread's first tick already finds the filter active instead of
  // passing without a sample.
  active_.exchange(true);
  SetEvent(start_event_);
  return S_OK;
}

STDMETHODIMP VCamFilter::Run(REFERENCE_TIME start) {
  // A host may run a stopped filter without pausing it first: it still gets
  // the committed allocator and a started frame thread.
  if (state() == kStopped) {
    const HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  active_.exchange(true);
  DShow::OutputFilter::Run(start);
  return S_OK;
}

STDMETHODIMP VCamFilter::Stop() {
  // Cleared first so that later ticks skip delivery. The thread goes on ticking, which lets a
  // later Pause resume on the same grid.
  active_.exchange(false);
  DShow::OutputFilter::Stop();
  return S_OK;
}

DWORD WINAPI VCamFilter::ThreadEntry(void* self) {
  try {
    static_cast<VCamFilter*>(self)->FrameThread();
  } catch (...) {
    // Nothing may leave the thread; the filter just stops delivering.
  }
  return 0;
}

void VCamFilter::FrameThread() {
  HANDLE events[2] = {start_event_, stop_event_};
  // If both events are set the wait reports the lower index, start; the loop's own check of
  // stop_event_ then ends the thread before any tick.
  if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) return;
  const int64_t interval = pin_->interval();
  FrameGrid grid(static_cast<int64_t>(NowIn100ns()), interval);
  StreamStamps stream_stamps(interval);
  const auto fill = [this](const DShow::OutputPin::Buffer& buffer) { return FillFrame(buffer); };
  while (WaitForSingleObject(stop_event_, 0) == WAIT_TIMEOUT) {
    if (active_.load()) {
      // Sized before a sample is taken: Stop and Disconnect wait while the
      // frame thread holds one.
      const int32_t format = pin_->format(), width = pin_->width(), height = pin_->height();
      if (format == DShow::kNV12 || format == DShow::kI420) SizedPlaceholder(width, height);
      DShow::OutputPin::Times times;
      pin_->DeliverFrame(fill, TickTimes(grid.current(), interval, stream_stamps, &times));
    }
    SleepUntil(static_cast<uint64_t>(grid.Advance(static_cast<int64_t>(NowIn100ns()))));
  }
}

const DShow::OutputPin::Times* VCamFilter::TickTimes(int64_t tick, int64_t interval, StreamStamps& stamps,
                                                    DShow::OutputPin::Times* times) {
  bool started = false;
  int64_t start = 0;
  uint64_t epoch = 0;
  IReferenceClock* clock = StreamClock(&started, &start, &epoch);
  // Example without a clock: tick 1000000 and interval 333333 give the times 1000000 to 1333333.
  if (!clock) {
    *times = {tick, tick + interval};
    return times;
  }
  // On a clock a stamp is a stream time, and there is none before the first
  // Run: such a sample goes untimed, to be shown as it comes.
  REFERENCE_TIME now = 0;
  // The counter is read on both sides of the clock, so Stamp knows between which counter times the
  // stream time was taken. With now 5000000 and start 2000000 that stream time is 3000000.
  const int64_t before = static_cast<int64_t>(NowIn100ns());
  const bool read = started && SUCCEEDED(clock->GetTime(&now));
  const int64_t after = static_cast<int64_t>(NowIn100ns());
  clock->Release();
  if (!read) return nullptr;
  const int64_t stamp = stamps.Stamp(epoch, tick, before, now - start, after);
  *times = {stamp, stamp + interval};
  return times;
}

void VCamFilter::FormatChosen(int32_t code, int32_t width, int32_t height) {
  if (code == DShow::kNV12 || code == DShow::kI420) SizedPlaceholder(width, height);
}

bool VCamFilter::Fits(const Placeholder& p, int32_t width, int32_t height) {
  // Looks at sized alone, so a placeholder whose planes could not be made still fits;
  // CopyPlaceholder checks the planes itself.
  return p.sized && std::cmp_equal(p.sized->width(), width) &&
         std::cmp_equal(p.sized->height(), height);
}

VCamFilter::Placeholder VCamFilter::SizedPlaceholder(int32_t width, int32_t height) {
  Placeholder current;
  {
    DShow::Lock lock(&placeholder_lock_);
    // Copies the pointers, not the pixels, so the lock is held briefly and the pictures live on
    // even if another thread replaces them.
    current = placeholder_;
  }
  if (Fits(current, width, height)) return current;
  // Made without the lock: a fill of the frame thread never waits for a
  // host's resize, nor a host for the frame thread's.
  Placeholder sized = ScalePlaceholder(std::move(current), width, height);
  DShow::Lock lock(&placeholder_lock_);
  // Another thread may have stored this size meanwhile; its copy is then kept. This caller gets
  // the one it made either way.
  if (!Fits(placeholder_, width, height)) placeholder_ = sized;
  return sized;
}

bool VCamFilter::FillFrame(const DShow::OutputPin::Buffer& buffer) {
  // Only these two are written; a sample of any other format would leave
  // the filter as the allocator handed it out.
  if (buffer.format != DShow::kNV12 && buffer.format != DShow::kI420) return false;
  const uint64_t needed = Yuv420FrameBytes(buffer.width, buffer.height);
  // The sign is tested before the cast, since a capacity of -1 would turn into a huge unsigned
  // number and pass. A 1280x720 frame needs 1382400 bytes.
  if (needed == 0 || buffer.capacity_bytes < 0 || static_cast<uint64_t>(buffer.capacity_bytes) < needed) return false;
  // Sized again only when the format changed after this tick sized it.
  const Placeholder placeholder = SizedPlaceholder(buffer.width, buffer.height);
  scaler_.kind = buffer.format == DShow::kNV12 ? NV12Scaler::kNV12 : NV12Scaler::kI420;
  scaler_.dst_width = buffer.width;
  scaler_.dst_height = buffer.height;

  bool usable = false;
  if (HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, TRUE, kMappingName)) {
    // Mapping the layout's size fails for a smaller object of that name.
    if (void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, vcam::kMappingBytes)) {
      ScaleSink sink(scaler_, buffer.data);
      usable = ReadNewestFrame(view, vcam::kMappingBytes, SystemTicks(), sink);
      UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
  }
  if (!usable) CopyPlaceholder(placeholder, buffer);
  return true;
}

void VCamFilter::CopyPlaceholder(const Placeholder& placeholder,
                                 const DShow::OutputPin::Buffer& buffer) {
  const int32_t w = buffer.width, h = buffer.height;
  const size_t luma = static_cast<size_t>(w) * h;
  const size_t quarter = static_cast<size_t>(w / 2) * (h / 2);
  const auto& y = placeholder.y;
  const auto& uv = placeholder.uv;
  if (!y || !uv || std::cmp_not_equal(y->width(), w) || std::cmp_not_equal(y->height(), h) ||
      std::cmp_not_equal(uv->width(), w / 2) || std::cmp_not_equal(uv->height(), h / 2)) {
    // The placeholder could not be made at this size (memory): a white frame.
    std::memset(buffer.data, 255, luma);
    // 128 is the neutral chroma value, and the fill suits both layouts because they differ just in
    // how these bytes are arranged.
    std::memset(buffer.data + luma, 128, 2 * quarter);
    return;
  }
  if (buffer.format == DShow::kNV12) {
    image::NV12 view(buffer.data, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    std::memcpy(view.plane(PixelFormat_Y)->data(), y->data(), static_cast<size_t>(y->size()));
    std::memcpy(view.plane(PixelFormat_UV)->data(), uv->data(), static_cast<size_t>(uv->size()));
  } else {
    image::I420 view(buffer.data, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    std::memcpy(view.plane(PixelFormat_Y)->data(), y->data(), static_cast<size_t>(y->size()));
    uint8_t* u_out = view.plane(PixelFormat_U)->data();
    uint8_t* v_out = view.plane(PixelFormat_V)->data();
    const uint8_t* src = uv->data();
    // Splits interleaved pairs: source bytes U0 V0 U1 V1 become U0 U1 in one plane and V0 V1 in
    // the other.
    for (size_t k = 0; k < quarter; ++k) {
      u_out[k] = src[2 * k];
      v_out[k] = src[2 * k + 1];
    }
  }
}

VCamFilter::Placeholder VCamFilter::LoadPlaceholder(const wchar_t* file_name) {
  Placeholder p;
  // Beside the DLL first: a picture planted in whatever folder the host runs
  // in must not be what every host decodes.
  std::wstring path;
  if (ModuleSiblingPath(file_name, &path)) p.loaded = DecodeFile(path);
  if (!p.loaded) p.loaded = DecodeFile(file_name);
  if (!p.loaded) p.loaded = WhitePicture();
  // Shared with loaded, so a picture that already has the wanted size is not resized.
  p.sized = p.loaded;
  return p;
}

VCamFilter::Placeholder VCamFilter::ScalePlaceholder(Placeholder p, int32_t width, int32_t height) {
  if (!p.loaded) return p;
  // Scales from loaded, not from the previous sized, so repeated format changes do not add up
  // their losses.
  if (!Fits(p, width, height)) p.sized = image::ResizeImage(p.loaded, width, height);
  // p still carries the planes of the size before; dropping them first means a failure below
  // leaves empty planes, not planes of the wrong size.
  p.y.reset();
  p.uv.reset();
  if (!p.sized) return p;
  auto planes = image::RgbToYuvPlanes(p.sized);
  if (!planes) return p;
  p.y = planes->plane(PixelFormat_Y);
  p.uv = image::ResizeImage(planes->plane(PixelFormat_UV), width / 2, height / 2);
  return p;
}
