// The sample grabber's receiver: turns each captured sample into an image
// (MJPG decoded to BGR, YUY2 converted to RGB) and hands it to the session's
// delegate, which it holds only weakly.
//
// Threads: SampleCB runs on the device's streaming thread; UseMediaType on the
// backend loop thread only while the graph is stopped, or on the streaming
// thread when a sample announces a new format, so the two never overlap.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/capture/graph.h"

namespace capture {

class Delegate;

class DShowCallback : public platform::capture::SampleGrabberCB {
 public:
  // Owned by the session through a shared pointer; the grabber holds a plain
  // pointer, so reference counting is not used for its lifetime.
  DShowCallback(const std::shared_ptr<Delegate>& delegate, const platform::capture::MediaType& media_type);
  virtual ~DShowCallback() = default;

  // Takes the media type and the frame size of its format block (0 x 0 when
  // the block holds no video header).
  void UseMediaType(const platform::capture::MediaType& media_type);

  platform::capture::HRESULT QueryInterface(const platform::capture::Guid& iid, void** out) override;
  unsigned long AddRef() override { return 1; }
  unsigned long Release() override { return 2; }
  platform::capture::HRESULT SampleCB(double sample_time, platform::capture::MediaSample* sample) override;
  platform::capture::HRESULT BufferCB(double, uint8_t*, long) override { return platform::capture::E_NOTIMPL; }

  std::weak_ptr<Delegate> delegate;
  // A copy whose format block is shared with the record it came from, so it
  // stays valid however that record is released.
  platform::capture::MediaType media_type;
  int32_t width = 0;
  int32_t height = 0;
};

}  // namespace capture
