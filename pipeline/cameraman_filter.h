// Stand-in for the auto-framing node until face detection runs here: an
// unbuffered node after the camera node that passes every frame on untouched,
// on the camera's frame thread and queue. It keeps the settings and the state
// that the pipeline's setting events and status requests use, so those can be
// served and tested now; a face request is answered with no faces at the next
// frame that passes.
//
// Threads: push on the camera's frame thread; the setters, the requests and
// the readers on the backend loop. Settings are single atomics, the reasons
// a set under a mutex whose emptiness is mirrored in an atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "bus/lists.h"
#include "bus/promise.h"
#include "pipeline/node.h"
#include "platform/base/mutex.h"

namespace pubsub {
class Interface;
}

// A face rectangle normalised to the frame.
struct FaceBox {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// The framing state; the stand-in only counts its resets.
class FramingController {
 public:
  // Puts the framing back to its uninitialised start.
  void reset() { resets_.fetch_add(1); }
  int64_t resets() const { return resets_.load(); }

 private:
  std::atomic<int64_t> resets_{0};
};

class CameramanFilter : public pipeline::NodeIn, public pipeline::NodeOut {
 public:
  using JsonPromise = promise::Promise<nlohmann::json, nlohmann::json>;

  // The real node serves its colour-correction status over `bus` and keeps
  // neither the context nor the allocator; the stand-in keeps nothing.
  CameramanFilter(std::shared_ptr<pubsub::Interface> bus, std::shared_ptr<opencl::Context> context,
                  std::shared_ptr<opencl::Allocator> allocator);
  ~CameramanFilter() override;

  // Answers the waiting requests, then hands the packet on unchanged.
  void push(opencl::Queue& upstream, std::shared_ptr<pipeline::Packet> packet) override;

  // No disable reason and a zoom scale below 1.0.
  bool is_active() const;
  // true removes the reason "toggle", false adds it.
  void set_enabled(bool enabled);
  // Any named reason; the real node adds "color_correction" itself.
  void set_reason(const std::string& reason, bool present);
  std::set<std::string> disable_reasons() const;

  // scale = 1 - zoom / 10 (in double, stored as float); a zoom that makes the
  // filter active when it was not resets the framing.
  void set_zoom(float zoom);
  void set_speed(float speed) { speed_.store(speed); }
  // offset = value / 10 in single precision, kept as double.
  void set_offset_x(float value) { offset_x_.store(value / 10.0f); }
  void set_offset_y(float value) { offset_y_.store(value / 10.0f); }

  float scale() const { return scale_.load(); }
  double offset_x_value() const { return offset_x_.load(); }
  double offset_y_value() const { return offset_y_.load(); }
  // In the settings' units: (1 - scale) x 10, speed, offset x 10.
  double zoom() const { return (1.0 - static_cast<double>(scale_.load())) * 10.0; }
  double speed() const { return speed_.load(); }
  double offset_x() const { return offset_x_.load() * 10.0; }
  double offset_y() const { return offset_y_.load() * 10.0; }

  // The state of the last framing step; set by the framing (tests, here).
  bool is_moving() const { return is_moving_.load(); }
  int64_t last_updated() const { return last_updated_.load(); }  // 100-ns ticks, 0: none
  void set_framing_state(bool moving, int64_t step_ticks);
  std::vector<FaceBox> face_boxes() const;
  void set_face_boxes(std::vector<FaceBox> boxes);

  // Queued; settled at the next frame that passes, with the tracked faces
  // (none here: []). Nothing settles them while no frames flow.
  void face_analysis(const std::shared_ptr<JsonPromise>& promise);
  void get_face_color(const std::shared_ptr<JsonPromise>& promise);

  FramingController& framing() { return framing_; }

 private:
  mutable platform::Mutex mutex_;
  std::vector<FaceBox> current_boxes_ ABSL_GUARDED_BY(mutex_);
  std::set<std::string> disable_reasons_ ABSL_GUARDED_BY(mutex_);
  std::atomic<bool> disabled_{true};  // !disable_reasons_.empty(), written under mutex_
  std::atomic<float> scale_{8.0f};
  std::atomic<double> speed_{3.0};
  std::atomic<double> offset_x_{0.0};
  std::atomic<double> offset_y_{-0.2};
  std::atomic<bool> is_moving_{false};
  std::atomic<int64_t> last_updated_{0};
  FramingController framing_;
  // Pushed on the backend loop, taken on the frame thread.
  lists::queue<std::shared_ptr<JsonPromise>> requests_;
};
