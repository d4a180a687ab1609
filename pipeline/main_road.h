// The main road of a frame, wired by hand: camera capture -> CameraNode ->
// VirtualCameraNode -> shared frame memory. Used by its own program
// (pipeline/road_main.cpp), its end-to-end test and the benchmarks; the
// program itself has the pipeline owner wire the full chain.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "pipeline/vcam/frame_mapping.h"

namespace capture {
class Delegate;
class Session;
}  // namespace capture
namespace opencl {
class Allocator;
class Context;
}  // namespace opencl
class CameraNode;
class VirtualCameraNode;

namespace pipeline {

struct RoadOptions {
  int width = 1920;
  int height = 1080;
  std::string mapping_name = vcam::kFrameMappingName;
};

class MainRoad {
 public:
  // Builds the nodes, opens the first camera whose name holds "Tessik Camera -
  // Raw" (else the first camera found) at the requested size and starts it.
  static absl::StatusOr<std::unique_ptr<MainRoad>> Open(const RoadOptions& options);
  // Shuts the camera node and the output's queue, stops the camera, then lets
  // the chain go from the camera downstream.
  ~MainRoad();

  const std::string& camera_name() const { return camera_name_; }
  uint64_t frames_in() const { return counters_->in.load(); }
  uint64_t frames_out() const { return counters_->out.load(); }

 private:
  struct Counters {
    std::atomic<uint64_t> in{0};
    std::atomic<uint64_t> out{0};
  };
  MainRoad() = default;

  std::shared_ptr<Counters> counters_ = std::make_shared<Counters>();
  std::shared_ptr<opencl::Context> context_;
  std::shared_ptr<opencl::Allocator> allocator_;
  std::shared_ptr<CameraNode> camera_;
  std::shared_ptr<VirtualCameraNode> output_;
  std::shared_ptr<capture::Delegate> delegate_;  // the session holds it only weakly
  std::shared_ptr<capture::Session> session_;
  std::string camera_name_;
};

}  // namespace pipeline
