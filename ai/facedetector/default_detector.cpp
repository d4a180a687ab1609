/*
 * Builds a BlazeFace detector that merges overlapping detections, in two forms: one lets
 * construction errors out, the other catches them, logs the reason and builds again on a null
 * model.
 */
#include "ai/facedetector/default_detector.h"

#include <stdexcept>

#include "ai/facedetector/blazeface.h"
#include "ai/facedetector/filters.h"
#include "platform/log/logger.h"

namespace ai::facedetector {

std::shared_ptr<Detector> create_default_detector() {
  std::shared_ptr<BlazeFaceDetector> detector = std::make_shared<BlazeFaceDetector>(BlazeFaceDetector::Options{});
  if (!detector) throw std::runtime_error("failed to create a new default face detector");
  detector->output_filters.push_back(std::make_shared<MergeOverlappingDetectionsFilter>());
  return detector;
}

std::shared_ptr<Detector> create_default_detector_or_modelless() {
  try {
    return create_default_detector();
  } catch (const std::exception& e) {
    log_error("facedetector", "face detection is off: the face model does not fit (%s)", e.what());
  }
  // With a null model the detector is not runnable, so the constructors skip the shape checks that
  // may have thrown above.
  std::shared_ptr<BlazeFaceDetector> detector =
      std::make_shared<BlazeFaceDetector>(nullptr, ai::runtime::BuiltinOpResolver());
  detector->output_filters.push_back(std::make_shared<MergeOverlappingDetectionsFilter>());
  return detector;
}

}  // namespace ai::facedetector
