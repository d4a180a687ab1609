/*
 * Keeps the people in a frame in view by cropping a moving window around their faces. For each
 * packet, detect refreshes the face boxes at spaced intervals, or at once if a face request is
 * waiting, and crop_and_resize turns them into a window through the framing controller. The result
 * is stamped on the packet and sent on. Settings and requests may come in between frames: mutex_
 * covers the tracker and the current boxes, while a set of named reasons under its own lock
 * decides whether the filter is switched off.
 */
#include "pipeline/cameraman_filter.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "ai/facedetector/default_detector.h"
#include "ai/facedetector/detector.h"
#include "ai/facedetector/person_crop_filter.h"
#include "bus/pubsub.h"
#include "opencl/crop.h"
#include "opencl/image.h"
#include "pipeline/face_requests.h"
#include "pipeline/packet.h"
#include "pipeline/vcam/frame_mapping.h"

namespace {

constexpr float kBuiltScale = 8.0f;  // zoom -70: inactive until the first zoom setting
constexpr double kBuiltStiffness = 3.0;

CameramanFilter::Parts DefaultParts() {
  CameramanFilter::Parts parts;
  // A face model that does not fit switches face detection off, as a missing
  // one does, instead of stopping the backend.
  parts.detector = ai::facedetector::create_default_detector_or_modelless();
  // The crop filter is kept beside the detector because answer_requests later reads from it which
  // part of the frame the detector saw.
  parts.crop = ai::facedetector::append_person_crop_chain(*parts.detector);
  return parts;
}

std::string WindowError(const FramingController::Rect& r, uint32_t width, uint32_t height) {
  char text[160];
  // snprintf cuts the text at the buffer's end, which matters because %f can print hundreds of
  // digits for a huge value.
  std::snprintf(text, sizeof text, "crop window (%f, %f, %f, %f) is not inside the %ux%u frame", r.x1, r.y1, r.x2,
                r.y2, width, height);
  return text;
}

}  // namespace

CameramanFilter::CameramanFilter(std::shared_ptr<pubsub::Interface> bus, std::shared_ptr<opencl::Context>,
                                 std::shared_ptr<opencl::Allocator>)
    : CameramanFilter(std::move(bus), DefaultParts()) {}

CameramanFilter::CameramanFilter(std::shared_ptr<pubsub::Interface> bus, Parts parts)
    : detector_(std::move(parts.detector)),
      crop_(std::move(parts.crop)),
      clock_(parts.clock ? std::move(parts.clock) : platform::base::RealClock::Instance()),
      ticks_(parts.ticks ? std::move(parts.ticks) : std::function<int64_t()>(vcam::now_ticks)),
      tracker_(detector_, clock_),
      framing_(clock_),
      requests_(clock_, kRequestTimeout, "auto-framing stopped") {
  {
    // Nothing else can hold this lock during construction; it is taken because the set is guarded
    // by it.
    platform::MutexLock lock(reasons_mutex_);
    // Switched off until the user's setting enables it.
    disable_reasons_.insert("toggle");
    disabled_.store(true);
  }
  if (bus) {
    color_correction_ = std::make_shared<pubsub::ColorCorrectionClient>(bus);
    color_correction_status_ = color_correction_->status->subscribe([this](const schema::ColorCorrectionStatus& status) {
      // The framing is not reset when auto-framing comes back this way.
      if (status.enabled.has_value()) set_reason("color_correction", *status.enabled);
    });
  }
  framing_.set_scale(kBuiltScale);
  framing_.set_stiffness(kBuiltStiffness);
  logger_.info("Done cameraman initialization");
}

CameramanFilter::~CameramanFilter() {
  // The request queue, the last member, rejects what still waits.
  log_info("pipeline", "CameramanFilter is destroyed");
}

void CameramanFilter::push(opencl::Queue& upstream, std::shared_ptr<pipeline::Packet> packet) {
  // An exception from the detection leaves through here, and the packet is then not sent on.
  process(upstream, packet);
  emit(upstream, std::move(packet));
}

void CameramanFilter::process(opencl::Queue& queue, const std::shared_ptr<pipeline::Packet>& packet) {
  std::shared_ptr<opencl::Image> image = packet->image;
  std::vector<FaceBox> boxes = detect(queue, image);
  image = crop_and_resize(queue, std::move(image), std::move(boxes));
  // Stamped even when the filter is inactive; the image is then the one that came in.
  packet->stamp("cameraman", std::move(image));
}

// Returns the boxes of the newest detection, which may be from an earlier frame when this one ran
// none.
std::vector<FaceBox> CameramanFilter::detect(opencl::Queue& queue, const std::shared_ptr<opencl::Image>& image) {
  std::vector<face_requests::Reply> replies;
  std::vector<FaceBox> boxes;
  {
    platform::MutexLock lock(mutex_);
    const int64_t now = ticks_();
    // Taken now: a request that comes during this run waits for the next frame.
    std::vector<face_requests::Waiting> batch = requests_.take();
    const bool waiting = !batch.empty();
    // A waiting request forces a run even while the filter is off or the last run was too recent.
    // Without one, both the spacing and is_active() must allow it.
    if (waiting || (now - last_detection_ > kDetectionSpacingTicks && is_active())) {
      // Set before the run, so a failing detector is also held to the spacing and not tried on
      // every frame, unless a request is waiting.
      last_detection_ = now;
      try {
        tracker_.update(queue, image);
      } catch (...) {
        // Tried again on the next frame, or timed out.
        requests_.put_back(std::move(batch));
        throw;
      }
      // Done under the same lock as the update, so the tensor and detections in the replies belong
      // to this very run.
      if (waiting) replies = answer_requests(std::move(batch));
      current_boxes_ = tracker_.face_boxes();
    }
    boxes = current_boxes_;
  }
  // Settled outside the lock: a callback may well ask the node something.
  face_requests::settle(replies);
  return boxes;
}

std::shared_ptr<opencl::Image> CameramanFilter::crop_and_resize(opencl::Queue& queue,
                                                                std::shared_ptr<opencl::Image> image,
                                                                std::vector<FaceBox> boxes) {
  // The zoom or the switch may have changed since detect, so activity is checked afresh. An
  // inactive filter does not advance the framing.
  if (!is_active() || !image) return image;
  // Once a face has been seen, the framing follows the last faces until new ones come.
  if (!boxes.empty()) {
    last_faces_ = boxes;
  } else {
    boxes = last_faces_;
  }
  const uint32_t width = image->width(), height = image->height();
  const FramingController::Rect rect =
      framing_.step(boxes, {0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)});
  is_moving_.store(framing_.is_moving());
  last_updated_.store(ticks_());
  try {
    // A window that is not finite, or leaves the frame, has no integer
    // rectangle: converting it would be undefined.
    const bool finite = std::isfinite(rect.x1) && std::isfinite(rect.y1) && std::isfinite(rect.x2) &&
                        std::isfinite(rect.y2);
    // The right and bottom limits leave room for the fraction that the cast drops: in a 1280 wide
    // frame, 1280.9 becomes 1280 and is accepted, while 1281.0 is refused.
    if (!finite || rect.x1 < 0.0 || rect.y1 < 0.0 || rect.x2 >= width + 1.0 || rect.y2 >= height + 1.0) {
      throw std::runtime_error(WindowError(rect, width, height));
    }
    const opencl::CropRect crop{static_cast<uint32_t>(rect.x1), static_cast<uint32_t>(rect.y1),
                                static_cast<uint32_t>(rect.x2), static_cast<uint32_t>(rect.y2)};
    return opencl::Roi8(queue, image, crop, width, height);
  } catch (const std::runtime_error& e) {
    logger_.warn("cameraman crop and resize is failed, forced to reset, reason: %s", e.what());
    reset();
    return image;
  }
}

void CameramanFilter::reset() {
  platform::MutexLock lock(mutex_);
  framing_.reset();
  framing_resets_.fetch_add(1);
  tracker_.clear();
  // Copied again after the clear, so that face_boxes() and frames without a new detection do not
  // return the old faces.
  current_boxes_ = tracker_.face_boxes();
}

// Scale 1 shows the whole frame, so there is nothing to crop: zoom 0 is inactive, and so is any
// negative zoom, while zoom 3 gives 0.7 and is active.
bool CameramanFilter::is_active() const { return !disabled_.load() && framing_.scale() < 1.0f; }

void CameramanFilter::set_enabled(bool enabled) { set_reason("toggle", !enabled); }

// Reasons are kept by name, so setting one twice counts once and removing one leaves the others in
// force. The flag is written under the lock to match the set, and is_active() can then read it
// without locking.
void CameramanFilter::set_reason(const std::string& reason, bool present) {
  platform::MutexLock lock(reasons_mutex_);
  if (present) {
    disable_reasons_.insert(reason);
  } else {
    disable_reasons_.erase(reason);
  }
  disabled_.store(!disable_reasons_.empty());
}

std::set<std::string> CameramanFilter::disable_reasons() const {
  platform::MutexLock lock(reasons_mutex_);
  return disable_reasons_;
}

void CameramanFilter::set_zoom(float zoom) {
  const bool was_active = is_active();
  framing_.set_scale(static_cast<float>(static_cast<double>(zoom) / -10.0 + 1.0));
  // Only the step from inactive to active starts the framing afresh; a change from zoom 3 to 5
  // carries on from the present window. While a reason keeps the filter off, no zoom value resets
  // it.
  if (!was_active && is_active()) {
    framing_.reset();
    framing_resets_.fetch_add(1);
  }
}

void CameramanFilter::set_speed(float speed) { framing_.set_stiffness(speed); }
// The setting is ten times the framing's own value: 5 is stored as 0.5, and offset_x() multiplies
// it back.
void CameramanFilter::set_offset_x(float value) { framing_.set_offset_x(value / 10.0f); }
void CameramanFilter::set_offset_y(float value) { framing_.set_offset_y(value / 10.0f); }

float CameramanFilter::scale() const { return framing_.scale(); }
double CameramanFilter::offset_x_value() const { return framing_.offset_x(); }
double CameramanFilter::offset_y_value() const { return framing_.offset_y(); }
// The inverse of set_zoom: scale 0.7 gives about 3, with a small rounding error because the scale
// is a float.
double CameramanFilter::zoom() const { return (1.0 - static_cast<double>(framing_.scale())) * 10.0; }
double CameramanFilter::speed() const { return framing_.stiffness(); }
double CameramanFilter::offset_x() const { return framing_.offset_x() * 10.0; }
double CameramanFilter::offset_y() const { return framing_.offset_y() * 10.0; }

std::vector<FaceBox> CameramanFilter::face_boxes() const {
  platform::MutexLock lock(mutex_);
  return current_boxes_;
}

void CameramanFilter::face_analysis(const std::shared_ptr<JsonPromise>& promise) {
  request("face_analysis", promise);
}

void CameramanFilter::get_face_color(const std::shared_ptr<JsonPromise>& promise) {
  request("get_face_color", promise);
}

void CameramanFilter::request(const std::string& method, const std::shared_ptr<JsonPromise>& promise) {
  // Only queues the promise. The answer comes with the next frame that passes through detect, so
  // without frames the request waits until it times out.
  requests_.push(method, promise);
}

// Must be called with mutex_ held and right after tracker_.update, as detect does. Without a
// detector the tensor is null, and without a crop filter the mapping keeps its default values.
std::vector<face_requests::Reply> CameramanFilter::answer_requests(std::vector<face_requests::Waiting> batch) {
  const std::shared_ptr<image::Tensor> tensor = detector_ ? detector_->input_tensor() : nullptr;
  face_requests::FaceInputMapping mapping;
  if (crop_) {
    mapping.frame_width = crop_->frame_width();
    mapping.frame_height = crop_->frame_height();
    mapping.left = crop_->corners().top_left.x;
    mapping.top = crop_->corners().top_left.y;
    mapping.right = crop_->corners().bottom_right.x;
    mapping.bottom = crop_->corners().bottom_right.y;
  }
  return face_requests::answer(std::move(batch), tracker_.detections(), tensor.get(), mapping);
}
