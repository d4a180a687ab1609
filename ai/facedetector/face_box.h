// A face rectangle normalised to the camera frame: 0 is the left or top edge,
// 1 the right or bottom edge, y grows downwards. The tracker, the framing and
// the auto-framing node pass faces around as these.
#pragma once

struct FaceBox {
  double x1 = 0.0;
  double y1 = 0.0;
  double x2 = 0.0;
  double y2 = 0.0;

  bool operator==(const FaceBox&) const = default;
};
