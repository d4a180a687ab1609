// For tests of the readers of the auto-framing node's state (the pipeline's
// status request): puts the state as a framing step and a tracker run would
// leave it, with no frame and no face model.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "pipeline/cameraman_filter.h"

namespace pipeline::testing {

class CameramanState {
 public:
  static void set_framing(CameramanFilter& node, bool moving, int64_t step_ticks) {
    node.is_moving_.store(moving);
    node.last_updated_.store(step_ticks);
  }
  static void set_face_boxes(CameramanFilter& node, std::vector<FaceBox> boxes) {
    platform::MutexLock lock(node.mutex_);
    node.current_boxes_ = std::move(boxes);
  }
};

}  // namespace pipeline::testing
