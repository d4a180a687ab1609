// Output filters of the face detector that need nothing but the detections.
#pragma once

#include <vector>

#include "ai/facedetector/detector.h"

namespace ai::facedetector {

// Of each pair of boxes where the overlap covers at least half of either box,
// removes the smaller one (the later one at equal areas); scores play no part.
class MergeOverlappingDetectionsFilter : public OutputFilter {
 public:
  void filter(std::vector<FaceDetection>& detections) override;
};

// Replaces each box by the tight box around the face's valid keypoints; a face
// without valid keypoints, or whose keypoints span no width or no height, goes.
class KeypointsToFaceBoxFilter : public OutputFilter {
 public:
  void filter(std::vector<FaceDetection>& detections) override;
};

}  // namespace ai::facedetector
