// Test host: a capture graph of our own (camera -> sample grabber -> null
// renderer, built with the filter graph manager) that checks what the camera
// delivers, and prints the pacing of the delivered samples.
//   vcam_graph_host placeholder <nv12|i420> <w> <h>
//       no writer: the placeholder picture at the chosen format and size
//   vcam_graph_host first-samples <nv12|i420> <w> <h>
//       a fresh camera's first sample at that size comes on time: no missed
//       ticks sent back to back at the start
//   vcam_graph_host frames <nv12|i420> <w> <h> <src_w> <src_h>
//       runs vcam_frame_writer: its numbered frames scaled to the chosen size,
//       then the placeholder once the writer has been silent for a second
//   vcam_graph_host beside-dll <dll>
//       the placeholder picture beside the DLL wins over the current directory's
//   vcam_graph_host run-without-pause
//       a camera that is run without being paused first still delivers
//   vcam_graph_host clock <default|none>
//       the graph keeps the clock it picks (samples are presented at their
//       stamps) or runs without one: paced frames either way
//   vcam_graph_host churn <rounds>
//       disconnects, stops, reconnects and releases the streaming graph
#include <windows.h>
#include <dshow.h>
#include <qedit.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "components/TessikCamera/hosts/com_common.h"
#include "components/TessikCamera/hosts/test_pattern.h"

using host::Ref;

namespace {

const CLSID kSampleGrabber = {0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const CLSID kNullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
constexpr int64_t kInterval = 333333;

int64_t Now100ns() {
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return static_cast<int64_t>(static_cast<double>(c.QuadPart) * 10'000'000.0 / frequency);
}

enum class Kind { kPlaceholder, kPattern, kColour, kBad };

struct Expect {
  bool i420 = false;
  int32_t w = 1280, h = 720;
  int32_t src_w = 0, src_h = 0;  // pattern source size; 0 when no writer
  // The placeholder: the lettered dark picture the build puts beside the DLL,
  // or (lettered false) one plain colour.
  bool lettered = true;
  uint8_t y = 255, u = 128, v = 128;
};

struct Sample {
  int64_t arrival = 0, start = 0, stop = 0;
  int64_t clock_arrival = 0;  // the graph's clock at arrival, when it has one
  bool timed = false;
  long bytes = 0;
  Kind kind = Kind::kBad;
  int number = -1;  // pattern frame number mod 256
};

bool Near(uint8_t a, uint8_t b) { return std::abs(int(a) - int(b)) <= 1; }

// Checks every byte of one sample against the placeholder colour or the
// scaled test pattern.
Kind Classify(const uint8_t* p, const Expect& e, int* number) {
  const size_t luma = static_cast<size_t>(e.w) * e.h;
  const size_t quarter = luma / 4;
  const uint8_t* u_plane = p + luma;
  const uint8_t* v_plane = p + luma + quarter;
  auto u_at = [&](int k, int i) { return e.i420 ? u_plane[i * (e.w / 2) + k] : p[luma + i * e.w + 2 * k]; };
  auto v_at = [&](int k, int i) { return e.i420 ? v_plane[i * (e.w / 2) + k] : p[luma + i * e.w + 2 * k + 1]; };
  bool colour = true;
  if (e.lettered) {
    // Mostly near black, some near white (the name), and grey throughout.
    size_t dark = 0, light = 0, seen = 0;
    for (size_t i = 0; i < luma; i += 7, ++seen) dark += p[i] < 40, light += p[i] > 200;
    colour = dark * 10 > seen * 8 && light * 200 > seen;
    for (int i = 0; i < e.h / 2 && colour; i += 3)
      for (int k = 0; k < e.w / 2 && colour; k += 5)
        colour = std::abs(u_at(k, i) - 128) <= 6 && std::abs(v_at(k, i) - 128) <= 6;
  } else {
    for (size_t i = 0; i < luma && colour; i += 7) colour = Near(p[i], e.y);
    for (int i = 0; i < e.h / 2 && colour; i += 3)
      for (int k = 0; k < e.w / 2 && colour; k += 5) colour = Near(u_at(k, i), e.u) && Near(v_at(k, i), e.v);
  }
  if (colour) return Kind::kColour;
  if (e.src_w <= 0) return Kind::kBad;
  const int n = p[0];
  for (int y = 0; y < e.h; ++y) {
    const int sy = static_cast<int>(int64_t(e.src_h) * y / e.h);
    for (int x = 0; x < e.w; ++x) {
      const int sx = static_cast<int>(int64_t(e.src_w) * x / e.w);
      if (p[size_t(y) * e.w + x] != PatternY(sx, sy, n)) return Kind::kBad;
    }
  }
  for (int i = 0; i < e.h / 2; ++i) {
    const int si = static_cast<int>(int64_t(e.src_h) * i / e.h);
    for (int k = 0; k < e.w / 2; ++k) {
      const int sk = static_cast<int>(int64_t(e.src_w) * k / e.w);
      if (u_at(k, i) != PatternU(sk, si) || v_at(k, i) != PatternV(sk, si)) return Kind::kBad;
    }
  }
  *number = n;
  return Kind::kPattern;
}

class Grabber final : public ISampleGrabberCB {
 public:
  // classify: check every sample's pixels (costly at large sizes).
  explicit Grabber(const Expect& e, bool classify = true) : expect_(e), classify_(classify) {}
  ~Grabber() {
    if (clock_) clock_->Release();
  }
  // The clock the graph runs on; arrivals are read on it too.
  void SetClock(IReferenceClock* clock) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (clock) clock->AddRef();
    if (clock_) clock_->Release();
    clock_ = clock;
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
      *ppv = static_cast<ISampleGrabberCB*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP SampleCB(double, IMediaSample* sample) override {
    Sample s;
    s.arrival = Now100ns();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      REFERENCE_TIME now = 0;
      if (clock_ && SUCCEEDED(clock_->GetTime(&now))) s.clock_arrival = now;
    }
    REFERENCE_TIME t0 = 0, t1 = 0;
    s.timed = SUCCEEDED(sample->GetTime(&t0, &t1));
    s.start = t0;
    s.stop = t1;
    s.bytes = sample->GetActualDataLength();
    BYTE* data = nullptr;
    const size_t want = static_cast<size_t>(expect_.w) * expect_.h * 3 / 2;
    if (!classify_) {
      s.kind = Kind::kPlaceholder;
    } else if (SUCCEEDED(sample->GetPointer(&data)) && data && s.bytes >= static_cast<long>(want)) {
      Kind k = Classify(data, expect_, &s.number);
      s.kind = k == Kind::kColour ? Kind::kPlaceholder : k;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    samples_.push_back(s);
    return S_OK;
  }
  STDMETHODIMP BufferCB(double, BYTE*, long) override { return S_OK; }

  std::vector<Sample> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_.size();
  }

 private:
  Expect expect_;
  const bool classify_;
  std::mutex mutex_;
  IReferenceClock* clock_ = nullptr;
  std::vector<Sample> samples_;
};

// VIDEOINFOHEADER type for the camera's IAMStreamConfig::SetFormat.
void SetCameraFormat(IBaseFilter* camera, const Expect& e) {
  Ref<IPin> pin(host::FirstPin(camera));
  Ref<IAMStreamConfig> config;
  if (!pin || FAILED(pin->QueryInterface(IID_IAMStreamConfig, config.out_void()))) {
    CHECK(false, "camera pin with IAMStreamConfig");
    return;
  }
  const DWORD fourcc = e.i420 ? host::FourCC("I420") : host::FourCC("NV12");
  VIDEOINFOHEADER vih{};
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = e.w;
  vih.bmiHeader.biHeight = e.h;
  vih.bmiHeader.biBitCount = 12;
  vih.bmiHeader.biPlanes = e.i420 ? 3 : 2;
  vih.bmiHeader.biCompression = fourcc;
  vih.bmiHeader.biSizeImage = static_cast<DWORD>(e.w) * e.h * 3 / 2;
  vih.AvgTimePerFrame = kInterval;
  SetRect(&vih.rcSource, 0, 0, e.w, e.h);
  vih.rcTarget = vih.rcSource;
  AM_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Video;
  type.subtype = host::FourCCGuid(fourcc);
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = vih.bmiHeader.biSizeImage;
  type.formattype = FORMAT_VideoInfo;
  type.cbFormat = sizeof vih;
  type.pbFormat = reinterpret_cast<BYTE*>(&vih);
  CHECK_HR(config->SetFormat(&type), S_OK);
}

// With kDefault the graph keeps the reference clock it picks itself, so the
// null renderer presents each sample at its stream time, as a preview window
// would; with kNone every sample is rendered on arrival.
enum class Clock { kNone, kDefault };

struct Graph {
  Ref<IGraphBuilder> builder;
  Ref<IBaseFilter> grabber_filter, null_filter;
  Ref<IMediaControl> control;
  Ref<IPin> camera_out, grab_in;

  bool Build(IBaseFilter* camera, Grabber* callback, const Expect& e, Clock clock = Clock::kNone) {
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                builder.out_void())) ||
        FAILED(CoCreateInstance(kSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                grabber_filter.out_void())) ||
        FAILED(CoCreateInstance(kNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                null_filter.out_void()))) {
      CHECK(false, "filter graph, sample grabber and null renderer are available");
      return false;
    }
    Ref<ISampleGrabber> grabber;
    CHECK_HR(grabber_filter->QueryInterface(IID_ISampleGrabber, grabber.out_void()), S_OK);
    if (!grabber) return false;
    AM_MEDIA_TYPE want{};
    want.majortype = MEDIATYPE_Video;
    want.subtype = host::FourCCGuid(e.i420 ? host::FourCC("I420") : host::FourCC("NV12"));
    grabber->SetMediaType(&want);
    grabber->SetBufferSamples(FALSE);
    grabber->SetOneShot(FALSE);
    grabber->SetCallback(callback, 0);
    CHECK_HR(builder->AddFilter(camera, L"camera"), S_OK);
    CHECK_HR(builder->AddFilter(grabber_filter.get(), L"grabber"), S_OK);
    CHECK_HR(builder->AddFilter(null_filter.get(), L"null"), S_OK);
    SetCameraFormat(camera, e);
    camera_out.out();
    *camera_out.out() = host::FirstPin(camera);
    Ref<IPin> grab_out, null_in;
    Ref<IEnumPins> pins;
    grabber_filter->EnumPins(pins.out());
    IPin* p = nullptr;
    while (pins->Next(1, &p, nullptr) == S_OK) {
      PIN_DIRECTION dir;
      p->QueryDirection(&dir);
      *(dir == PINDIR_INPUT ? grab_in.out() : grab_out.out()) = p;
    }
    *null_in.out() = host::FirstPin(null_filter.get());
    if (!camera_out || !grab_in || !grab_out || !null_in) {
      CHECK(false, "every filter has its pins");
      return false;
    }
    CHECK_HR(builder->ConnectDirect(camera_out.get(), grab_in.get(), nullptr), S_OK);
    CHECK_HR(builder->ConnectDirect(grab_out.get(), null_in.get(), nullptr), S_OK);
    if (clock == Clock::kNone) {
      Ref<IMediaFilter> media;
      if (SUCCEEDED(builder->QueryInterface(IID_IMediaFilter, media.out_void()))) media->SetSyncSource(nullptr);
    }
    CHECK_HR(builder->QueryInterface(IID_IMediaControl, control.out_void()), S_OK);

    AM_MEDIA_TYPE mt{};
    CHECK_HR(camera_out->ConnectionMediaType(&mt), S_OK);
    CHECK(mt.subtype == want.subtype, "connection carries the chosen subtype");
    CHECK(mt.formattype == FORMAT_VideoInfo && mt.pbFormat &&
              reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader.biWidth == e.w &&
              reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader.biHeight == e.h,
          "connection carries the chosen size");
    if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
    if (mt.pUnk) mt.pUnk->Release();
    return static_cast<bool>(control);
  }

  // Runs the graph and gives the grabber the clock the graph then runs on.
  bool Run(Grabber* callback) {
    const bool ok = SUCCEEDED(control->Run());
    Ref<IMediaFilter> media;
    Ref<IReferenceClock> clock;
    if (SUCCEEDED(builder->QueryInterface(IID_IMediaFilter, media.out_void()))) media->GetSyncSource(clock.out());
    callback->SetClock(clock.get());
    return ok;
  }

  void Teardown() {
    if (control) control->Stop();
    if (builder) {
      Ref<IEnumFilters> filters;
      std::vector<IBaseFilter*> all;
      if (SUCCEEDED(builder->EnumFilters(filters.out()))) {
        IBaseFilter* f = nullptr;
        while (filters->Next(1, &f, nullptr) == S_OK) all.push_back(f);
      }
      for (IBaseFilter* f : all) {
        builder->RemoveFilter(f);
        f->Release();
      }
    }
  }
};

void WaitForSamples(Grabber& g, size_t count, DWORD timeout_ms) {
  const DWORD start = GetTickCount();
  while (g.Count() < count && GetTickCount() - start < timeout_ms) Sleep(20);
}

// Stamps on the 333,333-tick grid (a frame thread that fell more than a
// second behind restarts the grid, which shows as one larger gap), the rate of
// arrival, and the pacing figure. On a graph with a clock the stamps are
// stream times: they start near 0 and keep step with the clock, so the clock
// at arrival less the stamp (the stream's start plus the lateness) stays
// about the same; only what was delivered while paused, before the graph
// ran, has no time.
void CheckPacing(const std::vector<Sample>& all, const Expect& e, Clock clock = Clock::kNone) {
  const bool stream_time = clock == Clock::kDefault;
  const long frame_bytes = static_cast<long>(e.w) * e.h * 3 / 2;
  for (const auto& x : all) CHECK_EQ(x.bytes, frame_bytes);
  size_t untimed = 0;
  while (stream_time && untimed < all.size() && !all[untimed].timed) ++untimed;
  CHECK(untimed <= 2, "only samples delivered before the graph ran are untimed");
  const std::vector<Sample> s(all.begin() + static_cast<std::ptrdiff_t>(untimed), all.end());
  size_t missing = 0;
  for (const auto& x : s) missing += x.timed ? 0 : 1;
  CHECK_EQ(missing, 0);
  int restarts = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    const int64_t gap = s[i].start - s[i - 1].start;
    if (gap > 10'000'000) {
      ++restarts;
    } else if (gap != kInterval) {
      host::Fail(__FILE__, __LINE__, "stamps %d and %d are %lld ticks apart", int(i - 1), int(i),
                 static_cast<long long>(gap));
    }
    CHECK_EQ(s[i].stop - s[i].start, kInterval);
  }
  if (restarts > 0) std::printf("the frame grid restarted %d time(s): the machine is overloaded\n", restarts);
  if (s.size() < 10) {
    host::Fail(__FILE__, __LINE__, "enough samples to measure: %d", int(all.size()));
    return;
  }
  std::vector<double> late_ms;
  for (const auto& x : s) late_ms.push_back(double((stream_time ? x.clock_arrival : x.arrival) - x.start) / 1e4);
  // The rate between the least late samples of the first and the last
  // quarter: a stall near either end (a slow start, a busy machine)
  // neither shortens nor stretches the span measured.
  const auto quarter = static_cast<std::ptrdiff_t>(s.size() / 4);
  const auto least_late = [&](std::ptrdiff_t begin, std::ptrdiff_t end) {
    return static_cast<size_t>(std::min_element(late_ms.begin() + begin, late_ms.begin() + end) - late_ms.begin());
  };
  const size_t from = least_late(0, quarter);
  const size_t to = least_late(static_cast<std::ptrdiff_t>(s.size()) - quarter, static_cast<std::ptrdiff_t>(s.size()));
  const double seconds = double(s[to].arrival - s[from].arrival) / 1e7;
  const double fps = double(to - from) / seconds;
  // Exactly 30 per second on an idle machine; a starved one delivers fewer.
  CHECK(fps > (restarts > 0 ? 10.0 : 24.0) && fps < 36.0, "about 30 samples per second");
  late_ms.erase(late_ms.begin(), late_ms.begin() + 2);
  if (stream_time) {
    const double first_ms = double(s[0].start) / 1e4;
    if (first_ms < -1000.0 || first_ms > 1000.0)
      host::Fail(__FILE__, __LINE__, "the first stamp is %.3f ms: not a stream time", first_ms);
    // Relative to the least late sample: the stream's start drops out.
    const double least = *std::min_element(late_ms.begin(), late_ms.end());
    for (double& v : late_ms) v -= least;
  }
  double mean = 0;
  for (double v : late_ms) mean += v;
  mean /= double(late_ms.size());
  double var = 0;
  for (double v : late_ms) var += (v - mean) * (v - mean);
  std::sort(late_ms.begin(), late_ms.end());
  const double p99 = late_ms[std::min(late_ms.size() - 1, late_ms.size() * 99 / 100)];
  std::printf("pacing: %d samples (%d untimed), %.2f fps; arrival after stamp%s: mean %.3f ms, sd %.3f ms, "
              "p99 %.3f ms, max %.3f ms\n",
              int(all.size()), int(untimed), fps, stream_time ? " (less the least)" : "", mean,
              std::sqrt(var / double(late_ms.size())), p99, late_ms.back());
  if (stream_time) CHECK(late_ms.back() < 1500.0, "the stamps keep step with the graph's clock");
}

IBaseFilter* ListedCamera() {
  bool listed = false;
  IBaseFilter* camera = host::FindCamera(&listed);
  CHECK(camera, "the camera is listed and binds");
  return camera;
}

bool ParseFormat(const wchar_t* format, const wchar_t* w, const wchar_t* h, Expect* e) {
  e->i420 = std::wstring(format) == L"i420";
  e->w = _wtoi(w);
  e->h = _wtoi(h);
  return (e->i420 || std::wstring(format) == L"nv12") && e->w > 0 && e->h > 0;
}

// A fresh camera's graph run with no writer until `count` samples came (or
// the time ran out): every one is the placeholder. Empty when the graph could
// not be built (the failure is recorded).
std::vector<Sample> PlaceholderSamples(const Expect& e, size_t count, DWORD timeout_ms) {
  Ref<IBaseFilter> camera(ListedCamera());
  if (!camera) return {};
  Grabber grabber(e);
  Graph graph;
  if (!graph.Build(camera.get(), &grabber, e)) return {};
  CHECK(SUCCEEDED(graph.control->Run()), "the graph runs");
  WaitForSamples(grabber, count, timeout_ms);
  graph.Teardown();
  auto samples = grabber.Take();
  for (const auto& s : samples) CHECK(s.kind == Kind::kPlaceholder, "every sample is the placeholder");
  return samples;
}

void RunPlaceholder(const Expect& e) { CheckPacing(PlaceholderSamples(e, 40, 5000), e); }

// A fresh camera's first samples at the chosen size. Each is stamped with its
// tick's start on the counter clock, so arrival less stamp is how late it
// came. The first must be no later than the run's worst later sample plus
// one interval: a first tick that falls behind sends the ticks it missed back
// to back, the same picture again and again. Measured against the run itself,
// a busy machine moves both sides alike.
void RunFirstSamples(const Expect& e) {
  constexpr size_t kCount = 45, kFirst = 10;
  const auto s = PlaceholderSamples(e, kCount, 10000);
  if (s.size() < kCount) {
    host::Fail(__FILE__, __LINE__, "enough samples to measure: %d", int(s.size()));
    return;
  }
  std::vector<double> late_ms;
  for (const auto& x : s) late_ms.push_back(double(x.arrival - x.start) / 1e4);
  std::printf("first samples at %dx%d, ms after their stamps:", e.w, e.h);
  int back_to_back = 0;
  for (size_t i = 0; i < kFirst; ++i) {
    std::printf(" %.1f", late_ms[i]);
    if (i > 0 && s[i].arrival - s[i - 1].arrival < kInterval / 4) ++back_to_back;
  }
  const double worst_later = *std::max_element(late_ms.begin() + kFirst, late_ms.end());
  std::printf("\n%d of the first %d back to back; the worst later sample %.1f ms late\n",
              back_to_back, int(kFirst), worst_later);
  CHECK(late_ms[0] < worst_later + double(kInterval) / 1e4,
        "the first sample comes within an interval");
}

// vcam_frame_writer from this program's folder: frames of w x h published
// for publish_ms, then the mapping kept open for linger_ms.
bool StartFrameWriter(int32_t w, int32_t h, int publish_ms, int linger_ms, PROCESS_INFORMATION* pi) {
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring folder(exe);
  folder.resize(folder.find_last_of(L'\\') + 1);
  std::wstring command = L"\"" + folder + L"vcam_frame_writer.exe\" " + std::to_wstring(w) + L" " +
                         std::to_wstring(h) + L" " + std::to_wstring(publish_ms) + L" " + std::to_wstring(linger_ms);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  *pi = PROCESS_INFORMATION{};
  const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, pi);
  CHECK(started, "the frame writer starts");
  return started;
}

void RunFrames(Expect e) {
  Ref<IBaseFilter> camera(ListedCamera());
  if (!camera) return;
  Grabber grabber(e);
  Graph graph;
  if (!graph.Build(camera.get(), &grabber, e)) return;
  CHECK(SUCCEEDED(graph.control->Run()), "the graph runs");
  WaitForSamples(grabber, 8, 3000);

  PROCESS_INFORMATION pi{};
  if (!StartFrameWriter(e.src_w, e.src_h, 2000, 2500, &pi)) {
    graph.Teardown();
    return;
  }
  const bool exited = WaitForSingleObject(pi.hProcess, 15000) == WAIT_OBJECT_0;
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CHECK(exited && code == 0, "the frame writer ran to its end");
  graph.Teardown();

  const auto s = grabber.Take();
  CheckPacing(s, e);
  size_t bad = 0, first_pattern = s.size(), last_change = s.size(), first_after = s.size();
  int last_number = -1;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i].kind == Kind::kBad) ++bad;
    if (s[i].kind == Kind::kPattern) {
      if (first_pattern == s.size()) first_pattern = i;
      if (s[i].number != last_number) {
        if (last_number >= 0 && ((s[i].number - last_number) & 0xFF) >= 128)
          host::Fail(__FILE__, __LINE__, "frame number went back at sample %d", int(i));
        last_change = i;
        last_number = s[i].number;
      }
      CHECK(first_after == s.size(), "no writer frame after the placeholder came back");
    } else if (s[i].kind == Kind::kPlaceholder && first_pattern < s.size() && first_after == s.size()) {
      first_after = i;
    }
  }
  CHECK_EQ(bad, 0);
  CHECK(first_pattern > 0 && first_pattern < s.size(), "placeholder first, then the writer's frames");
  size_t distinct = 0;
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i].kind == Kind::kPattern && s[i].number != s[i - 1].number) ++distinct;
  CHECK(distinct >= 15, "fresh frames while the writer publishes");
  CHECK(first_after < s.size(), "the placeholder follows once the writer stops");
  if (first_after < s.size() && last_change < s.size()) {
    const double silent_s = double(s[first_after].arrival - s[last_change].arrival) / 1e7;
    std::printf("writer silent for %.3f s before the placeholder came back\n", silent_s);
    CHECK(silent_s > 0.85 && silent_s < 1.5, "the last frame is shown for about a second");
  }
}

// The placeholder on a graph that keeps its clock or has none: about 30
// samples a second either way, stamped 333,333 apart.
void RunClocked(Clock clock) {
  Ref<IBaseFilter> camera(ListedCamera());
  if (!camera) return;
  Expect e;
  Grabber grabber(e);
  Graph graph;
  if (!graph.Build(camera.get(), &grabber, e, clock)) return;
  CHECK(graph.Run(&grabber), "the graph runs");
  WaitForSamples(grabber, 90, 8000);
  graph.Teardown();
  const auto samples = grabber.Take();
  for (const auto& s : samples) CHECK(s.kind == Kind::kPlaceholder, "every sample is the placeholder");
  CheckPacing(samples, e, clock);
}

// Once each of these has returned, no sample may reach the grabber.
void CheckNothingMoreArrives(Grabber& grabber, const char* what) {
  const size_t count = grabber.Count();
  Sleep(60);
  if (grabber.Count() != count) host::Fail(__FILE__, __LINE__, "a sample arrived after %s returned", what);
}

// Rounds of: stream; twice disconnect the camera's pin while it streams,
// stop, reconnect and run; four times stop and pause the camera alone; release
// graph and camera while they stream (the graph first or the camera first).
// A writer's 720p frames scaled into 4K I420 samples keep the frame thread
// filling for a good part of each frame interval, so that each step tends
// to meet a fill under way. Alternate rounds keep the graph's clock.
void RunChurn(int rounds) {
  Expect e;
  e.i420 = true;
  e.w = 3840;
  e.h = 2160;
  struct Writer {
    PROCESS_INFORMATION pi{};
    ~Writer() {
      if (!pi.hProcess) return;
      TerminateProcess(pi.hProcess, 0);
      WaitForSingleObject(pi.hProcess, 5000);
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
  } writer;
  if (!StartFrameWriter(1280, 720, 120'000, 0, &writer.pi)) return;
  for (int round = 0; round < rounds && host::Failures() == 0; ++round) {
    const Clock clock = round % 2 == 0 ? Clock::kDefault : Clock::kNone;
    Grabber grabber(e, false);  // outlives the graph, which calls it
    Ref<IBaseFilter> camera(ListedCamera());
    if (!camera) return;
    auto graph = std::make_unique<Graph>();
    if (!graph->Build(camera.get(), &grabber, e, clock)) return;
    CHECK(graph->Run(&grabber), "the graph runs");
    WaitForSamples(grabber, 3, 5000);
    CHECK(grabber.Count() >= 3, "samples flow");

    size_t before = 0;
    for (int i = 0; i < 2; ++i) {
      CHECK_HR(graph->camera_out->Disconnect(), S_OK);
      CheckNothingMoreArrives(grabber, "Disconnect");
      CHECK(SUCCEEDED(graph->control->Stop()), "the graph stops");
      CHECK_HR(graph->grab_in->Disconnect(), S_OK);  // refused while running
      CHECK_HR(graph->builder->ConnectDirect(graph->camera_out.get(), graph->grab_in.get(), nullptr), S_OK);
      before = grabber.Count();
      CHECK(graph->Run(&grabber), "the graph runs again");
      WaitForSamples(grabber, before + 3, 5000);
      CHECK(grabber.Count() >= before + 3, "samples flow after reconnecting");
    }

    // The camera stopped alone, under a running grabber that would take
    // whatever it still sent, and paused again.
    for (int i = 0; i < 4; ++i) {
      CHECK_HR(camera->Stop(), S_OK);
      CheckNothingMoreArrives(grabber, "Stop");
      before = grabber.Count();
      CHECK_HR(camera->Pause(), S_OK);
      WaitForSamples(grabber, before + 2, 5000);
      CHECK(grabber.Count() >= before + 2, "samples flow after the camera paused again");
    }

    if (round % 4 < 2) {
      graph.reset();
      camera.reset();
    } else {
      camera.reset();
      graph.reset();
    }
  }
}

// A solid-colour 8 x 8 picture; the decoder goes by content, not by name.
void WriteBmp(const std::wstring& path, uint8_t r, uint8_t g, uint8_t b) {
  const int w = 8, h = 8, row = w * 3;
  std::vector<uint8_t> file(54 + row * h);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
  file[0] = 'B';
  file[1] = 'M';
  put32(2, static_cast<uint32_t>(file.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, w);
  put32(22, h);
  file[26] = 1;
  file[28] = 24;
  for (int i = 0; i < w * h; ++i) {
    file[54 + 3 * i] = b;
    file[55 + 3 * i] = g;
    file[56 + 3 * i] = r;
  }
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  if (f != INVALID_HANDLE_VALUE) {
    WriteFile(f, file.data(), static_cast<DWORD>(file.size()), &written, nullptr);
    CloseHandle(f);
  }
  CHECK(written == file.size(), "test picture written");
}

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// One filter made from the loaded DLL; the first samples' colour.
void CheckPlaceholderColour(GetClassObjectFn get, uint8_t y, uint8_t u, uint8_t v, const char* what) {
  Ref<IClassFactory> factory;
  Ref<IBaseFilter> camera;
  if (FAILED(get(host::kCameraClsid, IID_IClassFactory, factory.out_void())) ||
      FAILED(factory->CreateInstance(nullptr, IID_IBaseFilter, camera.out_void()))) {
    CHECK(false, what);
    return;
  }
  Expect e;
  e.lettered = false;
  e.y = y;
  e.u = u;
  e.v = v;
  Grabber grabber(e);
  Graph graph;
  if (!graph.Build(camera.get(), &grabber, e)) return;
  CHECK(SUCCEEDED(graph.control->Run()), "the graph runs");
  WaitForSamples(grabber, 3, 5000);
  graph.Teardown();
  const auto s = grabber.Take();
  CHECK(!s.empty(), what);
  for (const auto& x : s) CHECK(x.kind == Kind::kPlaceholder, what);
}

void RunBesideDll(const wchar_t* dll) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring root = std::wstring(temp) + L"tessik-vcam-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring dll_dir = root + L"\\dll", cwd = root + L"\\cwd";
  CreateDirectoryW(root.c_str(), nullptr);
  CreateDirectoryW(dll_dir.c_str(), nullptr);
  CreateDirectoryW(cwd.c_str(), nullptr);
  const std::wstring dll_copy = dll_dir + L"\\TessikCamera.dll";
  CHECK(CopyFileW(dll, dll_copy.c_str(), FALSE), "DLL copied");
  WriteBmp(dll_dir + L"\\Black-Tessik.jpg", 0, 0, 255);  // blue beside the DLL
  WriteBmp(cwd + L"\\Black-Tessik.jpg", 255, 0, 0);      // red in the current directory
  SetCurrentDirectoryW(cwd.c_str());
  HMODULE module = LoadLibraryW(dll_copy.c_str());
  auto get = module ? reinterpret_cast<GetClassObjectFn>((void*)GetProcAddress(module, "DllGetClassObject")) : nullptr;
  CHECK(get, "the copied DLL loads");
  if (get) {
    // BT.601 full range: blue (29, 255, 107), red (76, 85, 255), white (255, 128, 128).
    CheckPlaceholderColour(get, 29, 255, 107, "the picture beside the DLL wins");
    DeleteFileW((dll_dir + L"\\Black-Tessik.jpg").c_str());
    CheckPlaceholderColour(get, 76, 85, 255, "then the current directory's");
    DeleteFileW((cwd + L"\\Black-Tessik.jpg").c_str());
    CheckPlaceholderColour(get, 255, 128, 128, "white when there is none");
  }
  SetCurrentDirectoryW(temp);
  if (module) FreeLibrary(module);
  DeleteFileW(dll_copy.c_str());
  RemoveDirectoryW(dll_dir.c_str());
  RemoveDirectoryW(cwd.c_str());
  RemoveDirectoryW(root.c_str());
}

// The other filters are started by hand; the camera only gets Run.
void RunWithoutPause() {
  Ref<IBaseFilter> camera(ListedCamera());
  if (!camera) return;
  Expect e;
  Grabber grabber(e);
  Graph graph;
  if (!graph.Build(camera.get(), &grabber, e)) return;
  for (IBaseFilter* f : {graph.null_filter.get(), graph.grabber_filter.get()}) {
    CHECK(SUCCEEDED(f->Pause()), "downstream filter pauses");
    CHECK(SUCCEEDED(f->Run(0)), "downstream filter runs");
  }
  CHECK_HR(camera->Run(0), S_OK);
  WaitForSamples(grabber, 5, 5000);
  CHECK(grabber.Count() >= 5, "a camera run without a pause delivers");
  // Stopped and paused again, it goes on with the same time grid.
  CHECK_HR(camera->Stop(), S_OK);
  Sleep(200);
  const size_t before = grabber.Count();
  CHECK_HR(camera->Pause(), S_OK);
  WaitForSamples(grabber, before + 3, 5000);
  const auto s = grabber.Take();
  CHECK(s.size() >= before + 3, "delivery resumes after Stop and Pause");
  if (s.size() >= before + 3 && before > 0) {
    const int64_t gap = s[before].start - s[before - 1].start;
    CHECK(gap > kInterval && gap % kInterval == 0, "the stamps continue on the grid from before the Stop");
  }
  camera->Stop();
  for (IBaseFilter* f : {graph.grabber_filter.get(), graph.null_filter.get()}) f->Stop();
  graph.control.reset();
  graph.Teardown();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  host::ComScope com;
  const std::wstring command = argc > 1 ? argv[1] : L"";
  Expect e;
  if (command == L"placeholder" && argc == 5 && ParseFormat(argv[2], argv[3], argv[4], &e)) {
    RunPlaceholder(e);
  } else if (command == L"first-samples" && argc == 5 &&
             ParseFormat(argv[2], argv[3], argv[4], &e)) {
    RunFirstSamples(e);
  } else if (command == L"frames" && argc == 7 && ParseFormat(argv[2], argv[3], argv[4], &e)) {
    e.src_w = _wtoi(argv[5]);
    e.src_h = _wtoi(argv[6]);
    RunFrames(e);
  } else if (command == L"beside-dll" && argc == 3) {
    RunBesideDll(argv[2]);
  } else if (command == L"run-without-pause" && argc == 2) {
    RunWithoutPause();
  } else if (command == L"clock" && argc == 3 &&
             (std::wstring(argv[2]) == L"default" || std::wstring(argv[2]) == L"none")) {
    RunClocked(std::wstring(argv[2]) == L"default" ? Clock::kDefault : Clock::kNone);
  } else if (command == L"churn" && argc == 3 && _wtoi(argv[2]) > 0) {
    RunChurn(_wtoi(argv[2]));
  } else {
    std::fprintf(stderr, "usage: see the head of graph_host.cpp\n");
    return 2;
  }
  return host::Finish(host::Narrow(command).c_str());
}
