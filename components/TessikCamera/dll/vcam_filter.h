// The "Tessik Camera - Plus" video source: the one-pin source filter with the
// camera's six media types and a frame thread that, once per frame interval,
// takes the newest frame of the shared frame memory (or the placeholder
// picture when there is none fresh) into a sample and sends it downstream.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>

#include "components/TessikCamera/core/frame_pacing.h"
#include "components/TessikCamera/core/image.h"
#include "components/TessikCamera/core/nv12_scaler.h"
#include "components/TessikCamera/dll/output_filter.h"

class VCamFilter final : public DShow::OutputFilter {
 public:
  // A new filter holding one reference (the caller's), counted in the module's
  // objects. S_OK, E_OUTOFMEMORY, or the failure of its events or thread.
  static HRESULT Create(VCamFilter** filter);
  ~VCamFilter() override;

  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  const wchar_t* Name() const override { return L"Tessik Camera - Plus"; }
  // Sizes the placeholder to the host's new choice on the host's thread, so
  // that the first tick at that size is not late by the resize.
  void FormatChosen(int32_t code, int32_t width, int32_t height) override;

  struct Placeholder {
    std::shared_ptr<image::Image> loaded, sized, y, uv;
  };
  // Beside this DLL first, then the host's current directory, else white.
  static Placeholder LoadPlaceholder(const wchar_t* file_name);

 private:
  VCamFilter();
  HRESULT StartThread();
  static DWORD WINAPI ThreadEntry(void* self);
  void FrameThread();
  // The times of the tick starting at tick (counter time): the counter's own
  // without a clock, stream times on a clock once the filter runs, null on a
  // clock before that.
  const DShow::OutputPin::Times* TickTimes(int64_t tick, int64_t interval, StreamStamps& stamps,
                                           DShow::OutputPin::Times* times);
  // False when the sample is not to be sent: a format the filter does not
  // write, or a sample too small for a frame of its format and size.
  bool FillFrame(const DShow::OutputPin::Buffer& buffer);
  // The placeholder at width x height: the current one when it has that
  // size, else a new one made (outside the lock) and made current.
  Placeholder SizedPlaceholder(int32_t width, int32_t height);
  static bool Fits(const Placeholder& p, int32_t width, int32_t height);
  static Placeholder ScalePlaceholder(Placeholder p, int32_t width, int32_t height);
  static void CopyPlaceholder(const Placeholder& p, const DShow::OutputPin::Buffer& buffer);

  // Read and replaced by the frame thread and by host threads (FormatChosen);
  // the pictures it points to are never changed once made.
  mutable CRITICAL_SECTION placeholder_lock_;
  Placeholder placeholder_;  // placeholder_lock_
  NV12Scaler scaler_;        // frame thread only
  HANDLE start_event_ = nullptr;
  HANDLE stop_event_ = nullptr;
  std::atomic<bool> active_{false};
  HANDLE thread_ = nullptr;
};
