// What other programs receive from tessik_studio: the frames of its shared
// frame memory, searched for the face by a detector of the test's own (the
// one auto-framing uses), and how much detail the face and the background
// keep.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <QImage>
#include <opencv2/core/mat.hpp>

namespace desktop_e2e {

// One frame and the face found in it, in the frame's pixels.
struct FramedFace {
  cv::Mat bgr;
  cv::Rect2d face;
  // The frame's width and height taken as 1.
  double centreX() const { return (face.x + face.width / 2) / bgr.cols; }
  double side() const { return std::max(face.width / bgr.cols, face.height / bgr.rows); }
  // The mean squared Laplacian of the luma over the middle of the face box,
  // and over the two upper corners of the frame beside it, a fifth of the
  // frame wide and a third of it high, where the person is not.
  double faceDetail() const;
  double backgroundDetail() const;
  QImage picture() const;
};

class OutputFrames {
 public:
  explicit OutputFrames(std::string mapping);
  ~OutputFrames();
  // Whether the face model was found (models/, from scripts/setup).
  bool ready() const;
  // The next frame published after the last one taken, with its face; a frame
  // without one is kept as `bgr` with an empty face box. Empty when no new
  // frame comes within `limit`.
  std::optional<FramedFace> next(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The next frame that has a face, within `limit`.
  std::optional<FramedFace> nextWithFace(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // The last frame taken, with or without a face.
  const FramedFace& last() const { return last_; }
  // The face the detector finds in a picture of one's own.
  FramedFace search(cv::Mat bgr);

 private:
  struct State;
  std::string mapping_;
  std::unique_ptr<State> state_;
  FramedFace last_;
};

}  // namespace desktop_e2e
