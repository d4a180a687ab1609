// The last node of the frame pipeline: converts each finished RGB frame to
// NV12 on the GPU, reads it back straight into the next slot of the shared
// frame memory and publishes it; logs the pipeline's latency every 150 frames.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bus/promise.h"
#include "pipeline/counter.h"
#include "pipeline/node.h"
#include "pipeline/vcam/frame_mapping.h"
#include "platform/base/clock.h"

namespace dshow {
class Server;
}

// Camera-to-commit latency in 100-ns ticks; INFO "frame latency: min/ave/max
// (µs): %i/%i/%i" on the tag "pipeline" every 150 frames.
class TimestampCounter : public counter::Counter<vcam::Ticks> {
 public:
  TimestampCounter() : counter::Counter<vcam::Ticks>(150) {}
  void report(vcam::Ticks minimum, vcam::Ticks maximum, vcam::Ticks average) override;
};

class VirtualCameraNode : public BufferNode {
 public:
  // One worker, "VirtualCameraNode"; makes the shared frame memory's writer
  // under `mapping_name` (tests and tools pass their own). `clock` spaces the
  // lines about the memory being changed by other processes.
  VirtualCameraNode(std::shared_ptr<opencl::Context> context,
                    std::shared_ptr<opencl::Allocator> allocator,
                    const std::string& mapping_name = vcam::kFrameMappingName,
                    std::shared_ptr<platform::base::Clock> clock =
                        platform::base::RealClock::Instance());
  ~VirtualCameraNode() override;

  void process(const Ticket& ticket, opencl::Queue& queue,
               std::shared_ptr<pipeline::Packet> packet) override;

  // "vcam.start" / "vcam.stop": no effect on the output, always true. They hide
  // BufferNode::start, which the pipeline owner calls by its qualified name.
  bool start();
  bool stop();
  // Resolves with the time any reader last fetched a frame.
  void last_update(
      const std::shared_ptr<promise::Promise<std::chrono::system_clock::time_point, std::string>>&
          promise);
  // Called on the worker after each published frame; set before the workers start.
  void set_on_output(std::function<void()> callback);

  const TimestampCounter& latency() const { return latency_; }

 private:
  // One line at most a minute, however often other processes change the
  // memory; it counts the changes since the line before. On the worker.
  void report_renewals();

  std::shared_ptr<dshow::Server> server_;
  std::shared_ptr<platform::base::Clock> clock_;
  uint64_t renewals_reported_ = 0;
  std::optional<platform::base::Clock::TimePoint> last_renewal_line_;
  TimestampCounter latency_;
  std::function<void()> on_output_;
  int32_t refused_width_ = 0;  // size of the last frame refused, for one log line per run
  int32_t refused_height_ = 0;
};
