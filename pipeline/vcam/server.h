// The writer of the shared frame memory: one per process, owned by the
// virtual camera node. Free of Qt, OpenCV and OpenCL so that the Windows test
// tools can publish frames with the very same code.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "pipeline/vcam/frame_mapping.h"

namespace platform::mapping {
class SharedMemory;
}

namespace vcam {

// The bytes of a slot taken for writing; empty (data null) when there is none.
// Valid until the next GetBuffer or the server's end.
struct BufferView {
  uint8_t* data = nullptr;
  uint32_t format = 0;
  int32_t width = 0;
  int32_t height = 0;
  int64_t stride = 0;  // width x byte 1 of the format (no real stride for NV12)
  explicit operator bool() const { return data != nullptr; }
};

// Frame publisher. GetBuffer and Commit are called from one thread only;
// LastUpdate, Start and Stop from any.
class Server {
 public:
  virtual ~Server() = default;
  // When a reader last fetched a frame (the header's last_fetch).
  virtual std::chrono::system_clock::time_point LastUpdate() = 0;
  virtual bool Start() { return true; }
  virtual bool Stop() { return true; }
  // Takes the slot of the next frame; the caller fills all of its pixels and
  // then calls Commit. A frame that does not fit a slot gets no buffer.
  virtual BufferView GetBuffer(uint32_t format, int32_t width, int32_t height) = 0;
  virtual void Commit() = 0;
};

}  // namespace vcam

namespace dshow {

// vcam::Server over the named mapping. When the mapping cannot be made the
// server stays without a view: error() says why, GetBuffer yields nothing and
// Commit does nothing. Before each frame it checks that the mapping still
// covers its view and still carries the name, and makes it anew when another
// process shrank it or took the name; a frame caught by such a change is
// dropped, never published. The mapping may also be cut short while a frame
// is written into it: the writes then land in private memory, the process
// lives on (see platform::mapping::SharedMemory::Intact) and the frame is
// dropped as well.
class Server : public vcam::Server {
 public:
  explicit Server(const std::string& name = vcam::kFrameMappingName);
  ~Server() override;

  std::chrono::system_clock::time_point LastUpdate() override;
  vcam::BufferView GetBuffer(uint32_t format, int32_t width, int32_t height) override;
  void Commit() override;

  // On the GetBuffer thread.
  bool has_view() const { return view_ != nullptr; }
  const std::string& error() const { return error_; }
  // How often the mapping was found changed by another process and made anew.
  uint64_t renewals() const { return renewals_; }

 private:
  // Whether the view may be written, making the mapping anew when it is no
  // longer intact. Both on the GetBuffer thread.
  bool usable();
  void renew();

  const std::string name_;
  // Replaced on the GetBuffer thread only, under mutex_, which LastUpdate
  // holds while it reads through the view.
  std::mutex mutex_;
  std::unique_ptr<platform::mapping::SharedMemory> memory_;
  vcam::FrameMapping* view_ = nullptr;
  bool taken_ = false;  // a slot was taken and not yet committed
  std::string error_;
  uint64_t renewals_ = 0;
};

}  // namespace dshow
