// The face detector the rest of the program uses.
#pragma once

#include <memory>

#include "ai/facedetector/detector.h"

namespace ai::facedetector {

// A BlazeFace detector with default options whose only output filter merges
// overlapping detections; no input filters. Callers append theirs before the
// first detect. std::runtime_error "failed to create a new default face
// detector" when no detector results, or the detector's own construction error.
std::shared_ptr<Detector> create_default_detector();

}  // namespace ai::facedetector
