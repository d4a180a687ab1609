// The sample grabber's receiver: turns each captured sample into an image
// (MJPG decoded to BGR, YUY2 converted to RGB) and hands it to the session's
// delegate, which it holds only weakly.
//
// MJPG samples are copied and decoded on the callback's decoding threads,
// several frames at once; the images reach the delegate in capture order, one
// at a time, and when decoding falls behind the camera the newest sample wins
// (see decode_pool.h). YUY2 samples are converted in place on the streaming
// thread and handed on from there, in the same order.
//
// Threads: SampleCB runs on the device's streaming thread; UseMediaType on the
// backend loop thread only while the graph is stopped, or on the streaming
// thread when a sample announces a new format, so the two never overlap. Drain
// runs on the backend loop thread once the graph has stopped, or on the
// streaming thread after its last sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <opencv2/core/mat.hpp>

#include "capture/decode_pool.h"
#include "platform/capture/graph.h"

namespace capture {

class Delegate;

// How a callback decodes; the defaults are the real decoder on
// DefaultDecodeThreads() threads. Tests hold or replace the decoding here.
struct DecodeOptions {
  int threads = 0;  // 0: DefaultDecodeThreads()
  // Decodes one MJPG sample to BGR, empty on failure; DecodeMjpg when unset.
  std::function<cv::Mat(const uint8_t* data, size_t length)> decode_mjpg;
  // Called as every drain begins (see DecodePool).
  std::function<void()> on_drain;
};

class DShowCallback : public platform::capture::SampleGrabberCB {
 public:
  // Owned by the session through a shared pointer; the grabber holds a plain
  // pointer, so reference counting is not used for its lifetime.
  DShowCallback(const std::shared_ptr<Delegate>& delegate, const platform::capture::MediaType& media_type,
                DecodeOptions options = {});
  // Drains.
  virtual ~DShowCallback() = default;

  // Takes the media type and the frame size of its format block (0 x 0 when
  // the block holds no video header).
  void UseMediaType(const platform::capture::MediaType& media_type);

  platform::capture::HRESULT QueryInterface(const platform::capture::Guid& iid, void** out) override;
  unsigned long AddRef() override { return 1; }
  unsigned long Release() override { return 2; }
  platform::capture::HRESULT SampleCB(double sample_time, platform::capture::MediaSample* sample) override;
  platform::capture::HRESULT BufferCB(double, uint8_t*, long) override { return platform::capture::E_NOTIMPL; }

  // Finishes the samples taken so far (decoded and handed on, or dropped as
  // above) and ends the decoding threads: no frame reaches the delegate after
  // it returns. The next sample starts them again. The frame buffers kept for
  // reuse (frame_memory.h) are let go as well.
  void Drain();
  int decode_threads() const { return decoders_.threads(); }

  std::weak_ptr<Delegate> delegate;
  // A copy whose format block is shared with the record it came from, so it
  // stays valid however that record is released.
  platform::capture::MediaType media_type;
  int32_t width = 0;
  int32_t height = 0;

 private:
  std::function<cv::Mat(const uint8_t* data, size_t length)> decode_mjpg_;
  // Last, so it drains before anything else of the callback goes.
  DecodePool decoders_;
};

}  // namespace capture
