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

// The same for an owner that must run on without faces: when the face model
// loads but does not fit (another input size or shape, other outputs), one
// ERROR line with tag "facedetector" says why, and the detector returned holds
// no model, as when the file is missing: every detect returns false.
std::shared_ptr<Detector> create_default_detector_or_modelless();

}  // namespace ai::facedetector
