/*
 * Keeps face tracks alive across frames. An update runs the detector, pairs its detections with
 * the tracks by the distance between box centres, refreshes the paired tracks, starts one for each
 * leftover detection and drops those whose lifetime is over. The mutex guards the track list;
 * functions ending in _locked expect it to be held already.
 */
#include "ai/facedetector/face_tracker.h"

#include <cmath>

// Returns (row, column) pairs in the order they were taken, no row or column twice. A pair once
// taken is not revisited: costs {1, 2} and {2, 9} give (0, 0), then (1, 1) in the next round.
std::vector<std::pair<size_t, size_t>> solve_assignment(const Eigen::MatrixXf& costs) {
  const Eigen::Index rows = costs.rows(), cols = costs.cols();
  std::vector<std::pair<size_t, size_t>> pairs;
  const size_t wanted = static_cast<size_t>(std::min(rows, cols));
  if (wanted == 0) return pairs;
  // Only this copy is reduced; the original costs decide between several zeros.
  Eigen::MatrixXf work = costs;
  Eigen::Matrix<bool, Eigen::Dynamic, Eigen::Dynamic> open =
      Eigen::Matrix<bool, Eigen::Dynamic, Eigen::Dynamic>::Constant(rows, cols, true);

  // Subtracts the smallest open cell of each line from its open cells, when
  // it is positive, so that every line with open cells holds a zero.
  auto reduce = [&](bool by_rows) {
    const Eigen::Index lines = by_rows ? rows : cols, length = by_rows ? cols : rows;
    for (Eigen::Index line = 0; line < lines; ++line) {
      bool any = false;
      float least = 0.0f;
      for (Eigen::Index i = 0; i < length; ++i) {
        const Eigen::Index r = by_rows ? line : i, c = by_rows ? i : line;
        if (!open(r, c)) continue;
        if (!any || work(r, c) < least) least = work(r, c);
        any = true;
      }
      // Skips closed lines and lines that already hold a zero; the negated test also skips a NaN
      // minimum.
      if (!any || !(least > 0.0f)) continue;
      for (Eigen::Index i = 0; i < length; ++i) {
        const Eigen::Index r = by_rows ? line : i, c = by_rows ? i : line;
        if (open(r, c)) work(r, c) -= least;
      }
    }
  };

  while (pairs.size() < wanted) {
    reduce(true);
    reduce(false);
    const size_t before = pairs.size();
    for (Eigen::Index k = 0; k < rows; ++k) {
      Eigen::Index best_col = -1;
      for (Eigen::Index c = 0; c < cols; ++c) {
        if (open(k, c) && work(k, c) == 0.0f && (best_col < 0 || costs(k, c) < costs(k, best_col))) best_col = c;
      }
      // Without an open zero the row waits for the next round, where reducing the remaining cells
      // makes new ones.
      if (best_col < 0) continue;
      // The column goes to its cheapest row, which need not be k; a row that loses it waits for a
      // later round. Row k itself qualifies, so a row is always found.
      Eigen::Index best_row = -1;
      for (Eigen::Index t = 0; t < rows; ++t) {
        if (open(t, best_col) && work(t, best_col) == 0.0f &&
            (best_row < 0 || costs(t, best_col) < costs(best_row, best_col)))
          best_row = t;
      }
      pairs.emplace_back(static_cast<size_t>(best_row), static_cast<size_t>(best_col));
      open.row(best_row).setConstant(false);
      open.col(best_col).setConstant(false);
    }
    // Costs that are not finite can leave no zero to take; the cells left
    // then stay unpaired instead of looping for ever.
    if (pairs.size() == before) break;
  }
  return pairs;
}

FaceTracker::FaceTracker(std::shared_ptr<ai::facedetector::Detector> detector,
                         std::shared_ptr<platform::base::Clock> clock)
    : detector_(std::move(detector)), clock_(std::move(clock)) {}

int64_t FaceTracker::now_ns() const {
  return platform::base::NowNanoseconds(*clock_);
}

// image is held by value, so an input filter that replaces the frame does not change the caller's
// reference.
void FaceTracker::update(opencl::Queue& queue, std::shared_ptr<opencl::Image> image) {
  if (!detector_) return;
  // A failed run leaves this empty: a frame without faces.
  std::vector<FaceDetection> found;
  // Runs before the mutex is taken, so readers of the tracks do not wait for the model.
  detector_->detect(found, queue, image);

  // Pairing and refreshing under one hold of the mutex, so that the indices
  // the pairs name still refer to the same tracks.
  platform::MutexLock lock(mutex_);
  const auto pairs = match_locked(found);
  std::vector<bool> paired(found.size(), false);
  for (const auto& [t, d] : pairs) {
    tracks_[t].detection = found[d];
    tracks_[t].expires_at = now_ns() + kLifetimeNs;
    paired[d] = true;
  }
  // New tracks are appended only after the pairs are used.
  for (size_t d = 0; d < found.size(); ++d) {
    if (!paired[d]) tracks_.push_back({found[d], now_ns() + kLifetimeNs});
  }
  expire_locked();
}

std::vector<FaceBox> FaceTracker::face_boxes() const {
  std::vector<FaceBox> boxes;
  // detections() takes the mutex itself, so it must not be held here.
  for (const FaceDetection& d : detections()) boxes.push_back(d.box);
  return boxes;
}

std::vector<FaceDetection> FaceTracker::detections() const {
  platform::MutexLock lock(mutex_);
  std::vector<FaceDetection> out;
  out.reserve(tracks_.size());
  for (const Track& t : tracks_) out.push_back(t.detection);
  return out;
}

void FaceTracker::clear() {
  platform::MutexLock lock(mutex_);
  tracks_.clear();
}

std::vector<std::pair<size_t, size_t>> FaceTracker::match(const std::vector<FaceDetection>& detections) {
  platform::MutexLock lock(mutex_);
  return match_locked(detections);
}

void FaceTracker::expire() {
  platform::MutexLock lock(mutex_);
  expire_locked();
}

void FaceTracker::expire_locked() {
  const int64_t now = now_ns();
  // A track expires at the very instant expires_at is reached.
  std::erase_if(tracks_, [now](const Track& t) { return !(t.expires_at > now); });
}

std::vector<std::pair<size_t, size_t>> FaceTracker::match_locked(const std::vector<FaceDetection>& detections) {
  // Must come before the matrix is sized, since erasing tracks shifts the indices that its rows
  // stand for.
  expire_locked();
  const Eigen::Index rows = static_cast<Eigen::Index>(tracks_.size());
  const Eigen::Index cols = static_cast<Eigen::Index>(detections.size());
  Eigen::MatrixXf costs(rows, cols);
  for (Eigen::Index t = 0; t < rows; ++t) {
    const FaceBox& a = tracks_[static_cast<size_t>(t)].detection.box;
    for (Eigen::Index d = 0; d < cols; ++d) {
      const FaceBox& b = detections[static_cast<size_t>(d)].box;
      // Centres (0.2, 0.2) and (0.5, 0.6) cost 0.5. Box size does not count, and no distance is
      // too great to pair.
      costs(t, d) = static_cast<float>(std::hypot((a.x1 + a.x2) / 2 - (b.x1 + b.x2) / 2,
                                                   (a.y1 + a.y2) / 2 - (b.y1 + b.y2) / 2));
    }
  }
  return solve_assignment(costs);
}
