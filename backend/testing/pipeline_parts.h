// For tests and benchmarks of the pipeline owner and of what is built on it:
// its nodes, context, allocator, watchdogs and capture state, its tables of
// RPC methods and event handlers, and the handlers that the bus and the nodes
// call, none of which the program reaches from outside.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backend/pipeline.h"

namespace backend::testing {

class PipelineParts {
 public:
  static const std::shared_ptr<opencl::Context>& context(Pipeline& p) { return p.context; }
  static const std::shared_ptr<opencl::Allocator>& allocator(Pipeline& p) { return p.allocator; }
  static PipelineWatchdog& pipeline_watchdog(Pipeline& p) { return p.pipeline_watchdog; }
  static RawCameraWatchdog& raw_camera_watchdog(Pipeline& p) { return p.raw_camera_watchdog; }

  // The nodes in the chain's order.
  static const std::shared_ptr<CameraNode>& camera(Pipeline& p) { return p.camera; }
  static const std::shared_ptr<CameramanFilter>& cameraman(Pipeline& p) { return p.cameraman; }
  static const std::shared_ptr<BlurNode>& blur(Pipeline& p) { return p.blur; }
  static const std::shared_ptr<ColorCorrectionNode>& color_correction(Pipeline& p) { return p.color_correction; }
  static const std::shared_ptr<ColorGradingNode>& color_grading(Pipeline& p) { return p.color_grading; }
  static const std::shared_ptr<OverlayNode>& overlay(Pipeline& p) { return p.overlay; }
  static const std::shared_ptr<Animation>& animation(Pipeline& p) { return p.animation; }
  static const std::shared_ptr<VirtualCameraNode>& virtual_camera(Pipeline& p) { return p.virtual_camera; }

  static int64_t last_moving_time(const Pipeline& p) { return p.last_moving_time; }
  static bool capturing(const Pipeline& p) { return p.capturing.load(); }

  static const std::vector<std::string>& method_names() { return Pipeline::method_names(); }
  static const std::vector<std::pair<std::string, std::string>>& event_names() { return Pipeline::event_names(); }
  static bool on_raw_capture(Pipeline& p, const Event::EventPtr& event) { return p.on_raw_capture(event); }
  static void on_virtual_camera_output(Pipeline& p) { p.on_virtual_camera_output(); }
};

}  // namespace backend::testing
