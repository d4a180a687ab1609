// Keeps the faces seen during the last 2.5 seconds. Each update runs the face
// detector on one camera image, pairs the fresh detections with the kept
// tracks by the distance between box centres, refreshes the paired tracks,
// starts a track for every detection left over and drops the tracks that were
// not refreshed for 2.5 s.
//
// Threads: update, face_boxes, detections, clear and expire may be called from
// different threads; each holds the tracker's mutex while it reads or changes
// the tracks. The detector runs outside the mutex, and only one update may
// run at a time (the detector has one interpreter).
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ai/facedetector/detector.h"
#include "opencl/image.h"
#include "opencl/queue.h"
#include "platform/base/clock.h"
#include "platform/base/mutex.h"

// Pairs rows with columns of a cost matrix: reduce rows and columns, then
// take zero cells row by row, each tie going to the lower input cost and then
// to the lower index; repeated until min(rows, columns) pairs exist. The
// input is never changed. Returns (row, column) pairs in the order made.
std::vector<std::pair<size_t, size_t>> solve_assignment(const Eigen::MatrixXf& costs);

class FaceTracker {
 public:
  struct Track {
    FaceDetection detection;  // the last detection paired with this track
    int64_t expires_at = 0;   // steady-clock ns; the track is dropped from then on
  };
  static constexpr int64_t kLifetimeNs = 2'500'000'000;

  // The detector may be empty: then updates do nothing.
  explicit FaceTracker(std::shared_ptr<ai::facedetector::Detector> detector,
                       std::shared_ptr<platform::base::Clock> clock = platform::base::RealClock::Instance());

  // One detection on `image` and the tracks updated from it. The caller's
  // image reference is left alone even when an input filter replaces the
  // frame it detects on. Exceptions of the detector pass to the caller with
  // the tracks untouched.
  void update(opencl::Queue& queue, std::shared_ptr<opencl::Image> image);

  // The tracks' boxes and detections, in track order.
  std::vector<FaceBox> face_boxes() const;
  std::vector<FaceDetection> detections() const;
  void clear();

  // Drops the expired tracks, then pairs the remaining ones (rows) with the
  // given detections (columns) by centre distance.
  std::vector<std::pair<size_t, size_t>> match(const std::vector<FaceDetection>& detections);
  // Keeps exactly the tracks whose expiry is later than now.
  void expire();

 private:
  int64_t now_ns() const;
  void expire_locked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  std::vector<std::pair<size_t, size_t>> match_locked(const std::vector<FaceDetection>& detections)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  std::shared_ptr<ai::facedetector::Detector> detector_;
  std::shared_ptr<platform::base::Clock> clock_;
  mutable platform::Mutex mutex_;
  std::vector<Track> tracks_ ABSL_GUARDED_BY(mutex_);
};
