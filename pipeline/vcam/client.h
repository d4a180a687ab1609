// The reader of the shared frame memory, for the preview and for tools and
// tests in other processes. Every call opens the mapping anew, copies what it
// needs and lets go of it again.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/vcam/frame_mapping.h"

namespace vcam {

// One frame copied out of the shared memory; owns its bytes.
struct Frame {
  int32_t number = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t format = 0;
  int64_t stride = 0;      // as the writer's views report it (see view_stride)
  int64_t time_ticks = 0;  // publish time
  std::vector<uint8_t> pixels;
};

// A value or an error text ("cant open file mapping", "cant view file mapping").
template <typename T>
struct Result {
  T value{};
  std::string error;
  bool ok() const { return error.empty(); }
};

class Client {
 public:
  virtual ~Client() = default;
  // When the writer last committed a frame (the header's last_publish).
  virtual Result<std::chrono::system_clock::time_point> LastUpdate() = 0;
  // The newest complete frame, or an empty pointer when there is none: nothing
  // committed yet, a slot whose fields no writer produces, or a copy that the
  // writer overtook. Writes the fetch time into the header either way.
  virtual Result<std::shared_ptr<const Frame>> GetFrame() = 0;
  // The same for a reader that holds frame number `shown` already: while that
  // frame is still the newest, an empty pointer, and no pixel is copied.
  // GetFrame() is GetNewFrame(0), as no committed frame has the number 0.
  virtual Result<std::shared_ptr<const Frame>> GetNewFrame(int32_t shown) = 0;
};

std::shared_ptr<Client> CreateClient(const std::string& name = kFrameMappingName);

}  // namespace vcam

namespace dshow {

class Client : public vcam::Client {
 public:
  explicit Client(std::string name = vcam::kFrameMappingName) : name_(std::move(name)) {}
  vcam::Result<std::chrono::system_clock::time_point> LastUpdate() override;
  vcam::Result<std::shared_ptr<const vcam::Frame>> GetFrame() override { return GetNewFrame(0); }
  vcam::Result<std::shared_ptr<const vcam::Frame>> GetNewFrame(int32_t shown) override;

 private:
  std::string name_;
  // The last copy made, taken again for the next one once no caller holds it,
  // so that a reader of every frame does not allocate and clear a frame's
  // bytes each time. Calls on one Client come one at a time.
  std::shared_ptr<vcam::Frame> spare_;
};

}  // namespace dshow
