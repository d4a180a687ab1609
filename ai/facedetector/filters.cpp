/*
 * Post-processes face detections: one filter thins out overlapping boxes in place, the other
 * rebuilds boxes from keypoints. Both edit the caller's vector, keep the survivors in their order
 * and leave the scores unread.
 */
#include "ai/facedetector/filters.h"

#include <algorithm>
#include <limits>

namespace ai::facedetector {
namespace {

double Area(const FaceBox& b) { return (b.x2 - b.x1) * (b.y2 - b.y1); }

}  // namespace

void MergeOverlappingDetectionsFilter::filter(std::vector<FaceDetection>& detections) {
  size_t a = 0;
  while (a < detections.size()) {
    bool a_removed = false;
    size_t b = a + 1;
    while (b < detections.size()) {
      const FaceBox& A = detections[a].box;
      const FaceBox& B = detections[b].box;
      const double iw = std::min(A.x2, B.x2) - std::max(A.x1, B.x1);
      const double ih = std::min(A.y2, B.y2) - std::max(A.y1, B.y1);
      // The negated test also skips a pair whose overlap is NaN.
      if (!(iw > 0) || !(ih > 0)) {
        ++b;
        continue;
      }
      const double inter = iw * ih;
      // Both areas are above zero here, since a positive overlap needs positive sides, so the
      // divisions below are defined.
      const double area_a = Area(A), area_b = Area(B);
      if (inter / area_a < 0.5 && inter / area_b < 0.5) {
        ++b;
        continue;
      }
      if (area_a < area_b) {
        // The one after a becomes the new a, its partners starting after it.
        detections.erase(detections.begin() + static_cast<std::ptrdiff_t>(a));
        a_removed = true;
        break;
      }
      // b stays put, because the next box has moved into its slot.
      detections.erase(detections.begin() + static_cast<std::ptrdiff_t>(b));
    }
    if (!a_removed) ++a;
  }
}

void KeypointsToFaceBoxFilter::filter(std::vector<FaceDetection>& detections) {
  // The starting corners are the largest finite and the smallest positive
  // normal float, so a lone keypoint at (0, 0) still spans a (tiny) box.
  constexpr double kLow = std::numeric_limits<float>::max();
  constexpr double kHigh = std::numeric_limits<float>::min();
  std::vector<FaceDetection> kept;
  kept.reserve(detections.size());
  for (FaceDetection& d : detections) {
    FaceBox box{kLow, kLow, kHigh, kHigh};
    bool any = false;
    for (const FaceKeypoint& k : d.keypoints) {
      if (!k.valid) continue;
      any = true;
      box.x1 = std::min(box.x1, k.x);
      box.y1 = std::min(box.y1, k.y);
      box.x2 = std::max(box.x2, k.x);
      box.y2 = std::max(box.y2, k.y);
    }
    // A lone point at (0.3, 0.4) gives x1 = x2 = 0.3 and is dropped here, before its old box is
    // replaced.
    if (!any || !(box.x2 - box.x1 > 0) || !(box.y2 - box.y1 > 0)) continue;
    d.box = box;
    kept.push_back(d);
  }
  detections = std::move(kept);
}

}  // namespace ai::facedetector
