// The auto-framing node: right after the camera node, on the camera's frame
// thread, it tracks the faces (at most every 200 ms while it frames, at once
// when face requests wait), asks the framing controller for a crop window
// around them, cuts that window out of the frame and scales it back to the
// frame's size, stamps the packet "cameraman" and hands it on. It answers the
// face-analysis and face-colour requests from the tracker run they trigger,
// takes the "image_pipe.set_cameraman" settings and stands aside while colour
// correction is enabled.
//
// Threads: push (process, detect, crop_and_resize, reset after a failed crop)
// on the camera's frame thread; the settings, the colour-correction status
// handler, the requests and the readers on the backend loop. The node's mutex
// guards the current boxes, the detection time, every tracker call and the
// answering of requests; lock order: the node's mutex, then the tracker's or
// the framing controller's, never the other way round. The settings live in
// the framing controller's atomics; the disable reasons are a set under their
// own lock, mirrored in an atomic that the frame thread reads.
//
// Face requests wait in the face-request queue at most kRequestTimeout for a
// frame; one still waiting then, or when the node goes, is rejected.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ai/facedetector/face_tracker.h"
#include "ai/facedetector/framing_controller.h"
#include "bus/promise.h"
#include "bus/subscription.h"
#include "pipeline/face_requests.h"
#include "pipeline/node.h"
#include "platform/base/clock.h"
#include "platform/base/mutex.h"
#include "platform/log/logger.h"

namespace ai::facedetector {
class Detector;
class PersonSegmentCropFilter;
}  // namespace ai::facedetector
namespace opencl {
class Image;
}
namespace pubsub {
class Interface;
struct ColorCorrectionClient;
}  // namespace pubsub
namespace pipeline::testing {
class CameramanState;
}

class CameramanFilter : public pipeline::NodeIn, public pipeline::NodeOut {
 public:
  using JsonPromise = face_requests::JsonPromise;

  // The tracker runs again once more than this many 100-ns ticks have passed.
  static constexpr int64_t kDetectionSpacingTicks = 2'000'000;
  static constexpr std::chrono::milliseconds kRequestTimeout{2000};

  // What the node is built from; tests hand in a scripted detector and clocks.
  struct Parts {
    // The face detector with its filter chains installed.
    std::shared_ptr<ai::facedetector::Detector> detector;
    // The detector's person crop, whose corners carry face points into the
    // model's input; none when the detector has no crop.
    std::shared_ptr<const ai::facedetector::PersonSegmentCropFilter> crop;
    // Steady time: tracker lifetimes, the framing's filters, request time-outs.
    std::shared_ptr<platform::base::Clock> clock = platform::base::RealClock::Instance();
    // System time in 100-ns ticks since 1970: detection spacing, last_updated.
    std::function<int64_t()> ticks;
  };

  // The default detector with the person crop chain; the context and the
  // allocator are not kept. Construction fails as the detector's does.
  CameramanFilter(std::shared_ptr<pubsub::Interface> bus, std::shared_ptr<opencl::Context> context,
                  std::shared_ptr<opencl::Allocator> allocator);
  // bus may be empty: then no colour-correction status reaches the node.
  CameramanFilter(std::shared_ptr<pubsub::Interface> bus, Parts parts);
  ~CameramanFilter() override;
  CameramanFilter(const CameramanFilter&) = delete;
  CameramanFilter& operator=(const CameramanFilter&) = delete;

  // The node's work on one frame (process), then the next node's push.
  void push(opencl::Queue& upstream, std::shared_ptr<pipeline::Packet> packet) override;
  void process(opencl::Queue& queue, const std::shared_ptr<pipeline::Packet>& packet);

  // The tracked boxes, after a tracker run when one is due.
  std::vector<FaceBox> detect(opencl::Queue& queue, const std::shared_ptr<opencl::Image>& image);
  // The frame unchanged while inactive; otherwise the framing's window scaled
  // to the frame's size. A window the crop refuses (or one not finite or
  // outside the frame) is logged, resets the framing and the tracker, and
  // leaves the frame uncropped. OpenCL errors pass to the caller.
  std::shared_ptr<opencl::Image> crop_and_resize(opencl::Queue& queue, std::shared_ptr<opencl::Image> image,
                                                 std::vector<FaceBox> boxes);
  // Restarts the framing and forgets the tracked faces.
  void reset();

  // No disable reason and a zoom scale below 1.0.
  bool is_active() const;

  // Settings ("image_pipe.set_cameraman").
  // true removes the reason "toggle", false adds it.
  void set_enabled(bool enabled);
  // scale = 1 - zoom / 10 (in double, stored as float); a zoom that makes the
  // node active when it was not resets the framing.
  void set_zoom(float zoom);
  void set_speed(float speed);
  // offset = value / 10 in single precision, kept as double.
  void set_offset_x(float value);
  void set_offset_y(float value);
  // Adds or removes any named reason ("toggle", "color_correction").
  void set_reason(const std::string& reason, bool present);
  std::set<std::string> disable_reasons() const;

  float scale() const;
  double offset_x_value() const;
  double offset_y_value() const;
  // In the settings' units: (1 - scale) x 10, the stiffness, offsets x 10.
  double zoom() const;
  double speed() const;
  double offset_x() const;
  double offset_y() const;

  // State of the last framing step and the tracker's boxes.
  bool is_moving() const { return is_moving_.load(); }
  int64_t last_updated() const { return last_updated_.load(); }  // 100-ns ticks, 0: none
  std::vector<FaceBox> face_boxes() const;
  // How often a zoom setting or a failed crop restarted the framing.
  int64_t framing_resets() const { return framing_resets_.load(); }

  // Face requests: queued, answered on the next frame from a fresh tracker run.
  void face_analysis(const std::shared_ptr<JsonPromise>& promise);
  void get_face_color(const std::shared_ptr<JsonPromise>& promise);
  // Queues a request by method name; a name other than the two above is
  // rejected with "unknown method" when it is answered.
  void request(const std::string& method, const std::shared_ptr<JsonPromise>& promise);

 private:
  // Tests put state as a framing step and a tracker run would leave it.
  friend class pipeline::testing::CameramanState;

  std::vector<face_requests::Reply> answer_requests(std::vector<face_requests::Waiting> batch)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  std::shared_ptr<ai::facedetector::Detector> detector_;
  std::shared_ptr<const ai::facedetector::PersonSegmentCropFilter> crop_;
  std::shared_ptr<platform::base::Clock> clock_;
  std::function<int64_t()> ticks_;
  FaceTracker tracker_;
  Logger logger_{"cameraman"};

  mutable platform::Mutex mutex_;
  int64_t last_detection_ ABSL_GUARDED_BY(mutex_) = 0;
  std::vector<FaceBox> current_boxes_ ABSL_GUARDED_BY(mutex_);
  // Frame thread only.
  std::vector<FaceBox> last_faces_;

  mutable platform::Mutex reasons_mutex_;
  std::set<std::string> disable_reasons_ ABSL_GUARDED_BY(reasons_mutex_);
  std::atomic<bool> disabled_{true};  // !disable_reasons_.empty(), written under reasons_mutex_

  FramingController framing_;
  std::atomic<bool> is_moving_{false};
  std::atomic<int64_t> last_updated_{0};
  std::atomic<int64_t> framing_resets_{0};

  std::shared_ptr<pubsub::ColorCorrectionClient> color_correction_;
  bus::Subscription color_correction_status_;  // ends before the state it sets goes
  // Last: its thread stops, and what still waits is rejected, before anything else goes.
  face_requests::Queue requests_;
};
