#include "pipeline/cameraman_filter.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "platform/log/logger.h"

CameramanFilter::CameramanFilter(std::shared_ptr<pubsub::Interface>, std::shared_ptr<opencl::Context>,
                                 std::shared_ptr<opencl::Allocator>) {
  platform::MutexLock lock(mutex_);
  // Auto-framing starts switched off until the user's setting enables it.
  disable_reasons_.insert("toggle");
  disabled_.store(true);
}

CameramanFilter::~CameramanFilter() { log_info("pipeline", "CameramanFilter is destroyed"); }

void CameramanFilter::push(opencl::Queue& upstream, std::shared_ptr<pipeline::Packet> packet) {
  std::shared_ptr<JsonPromise> request;
  while (requests_.pop(request)) request->resolve(nlohmann::json::array());
  emit(upstream, std::move(packet));
}

bool CameramanFilter::is_active() const { return !disabled_.load() && scale_.load() < 1.0f; }

void CameramanFilter::set_enabled(bool enabled) { set_reason("toggle", !enabled); }

void CameramanFilter::set_reason(const std::string& reason, bool present) {
  platform::MutexLock lock(mutex_);
  const bool has = disable_reasons_.count(reason) != 0;
  if (has == present) return;
  if (present) {
    disable_reasons_.insert(reason);
  } else {
    disable_reasons_.erase(reason);
  }
  disabled_.store(!disable_reasons_.empty());
}

std::set<std::string> CameramanFilter::disable_reasons() const {
  platform::MutexLock lock(mutex_);
  return disable_reasons_;
}

void CameramanFilter::set_zoom(float zoom) {
  const bool was_active = is_active();
  scale_.store(static_cast<float>(1.0 - static_cast<double>(zoom) / 10.0));
  if (!was_active && is_active()) framing_.reset();
}

void CameramanFilter::set_framing_state(bool moving, int64_t step_ticks) {
  is_moving_.store(moving);
  last_updated_.store(step_ticks);
}

std::vector<FaceBox> CameramanFilter::face_boxes() const {
  platform::MutexLock lock(mutex_);
  return current_boxes_;
}

void CameramanFilter::set_face_boxes(std::vector<FaceBox> boxes) {
  platform::MutexLock lock(mutex_);
  current_boxes_ = std::move(boxes);
}

void CameramanFilter::face_analysis(const std::shared_ptr<JsonPromise>& promise) { requests_.push(promise); }

void CameramanFilter::get_face_color(const std::shared_ptr<JsonPromise>& promise) { requests_.push(promise); }
