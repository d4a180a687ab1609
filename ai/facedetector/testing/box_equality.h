// Test support: face boxes compared and printed whole in test assertions.
#pragma once

#include <ostream>

#include "ai/facedetector/detector.h"

inline bool operator==(const FaceBox& a, const FaceBox& b) {
  return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

inline void PrintTo(const FaceBox& b, std::ostream* out) {
  *out << "(" << b.x1 << ", " << b.y1 << ", " << b.x2 << ", " << b.y2 << ")";
}
