// The replies of the face requests ("cameraman.face_analysis" and
// "cameraman.get_face_color"), computed from the tracked faces and the image
// the face model last saw. Faces are normalised to the camera frame; the
// model's input may be a crop of it (the person crop), so every point is
// first carried into that input through a FaceInputMapping.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "ai/facedetector/detector.h"
#include "image/image.h"

namespace face_requests {

using Json = nlohmann::json;

// From frame-normalised points to points normalised to the model's input:
// q = (p * frame_size - top_left) / (bottom_right - top_left), held to [0, 1].
// The default (and any degenerate crop) is the identity, still held to [0, 1].
struct FaceInputMapping {
  double frame_width = 0, frame_height = 0;
  double left = 0, top = 0, right = 0, bottom = 0;  // the crop in frame pixels

  double x(double p) const;
  double y(double p) const;
};

// {"r", "g", "b"} as unsigned integers: the pixel under (x, y) of an RGB float
// image (values 0..1, each times 255 and truncated; values outside 0..1 are
// held to 0..255). Points are normalised to the image; the last column and
// row take x = 1 and y = 1.
Json pixel_color(const image::Image& image, double x, double y);
Json region_json(const FaceBox& box);
Json point_json(double x, double y);

// One face of "face_analysis": the box, the six keypoints (the box centre for
// an invalid one) and the colour at the nose tip, all but the colour in frame
// coordinates. image may be null (no runnable model): the colour is then black.
Json face_analysis(const FaceDetection& face, const image::Image* image, const FaceInputMapping& mapping);

// One face of "get_face_color": the mean colour (0..255, doubles) of the
// region spanned by the eyes and the mouth (the box centre for an invalid
// one); {"r": 0, "g": 0, "b": 0} for an empty region or without an image.
// Writes one INFO line under the tag "face color".
Json face_color(const FaceDetection& face, const image::Image* image, const FaceInputMapping& mapping);

}  // namespace face_requests
