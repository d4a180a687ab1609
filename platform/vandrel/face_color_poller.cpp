// The face-colour poller: what the services library does for colour
// correction's face-luma tuner. While a colour-correction run is started it
// asks the backend for the face colours about every 500 ms, never with two
// calls in flight, and hands each answer to the program as the event
// ("rpc_result", "cameraman.get_face_color").
//
// It runs on the program's own polls: every vandrel_poll_rpc gives it the
// chance to queue the next call, so it needs no thread of its own.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/mutex.h"
#include "platform/vandrel/service_list.h"

namespace platform::vandrel {
namespace {

class FaceColorPollerService final : public FaceColorPoller {
 public:
  using FaceColorPoller::FaceColorPoller;

  // The status records as the colour-correction node publishes them: a record
  // carrying "started" decides; one without it ({"enabled": ...} or a
  // progress) leaves the run as it was.
  void on_publish(const Event& event) override {
    if (event.topic != "color_correction" || event.event != "status") return;
    const nlohmann::json data = parse_or_null(event.data);
    if (!data.is_object()) return;
    auto it = data.find("started");
    if (it == data.end() || !it->is_boolean()) return;
    platform::MutexLock lock(mutex_);
    started_ = it->get<bool>();
  }

  void on_poll() override {
    {
      platform::MutexLock lock(mutex_);
      if (!(started_ || forced_) || outstanding_ != 0) return;
      const int64_t now = milliseconds_of(*host().clock());
      if (has_called_ && now - last_call_ms_ < kIntervalMs) return;
      has_called_ = true;
      last_call_ms_ = now;
      outstanding_ = host().next_request_id();
      host().queue_rpc(Rpc{outstanding_, kMethod, "null", "", ""});
    }
  }

  bool on_send_rpc(const Rpc& message) override {
    if (!message.method.empty()) return false;
    {
      platform::MutexLock lock(mutex_);
      if (outstanding_ == 0 || message.id != outstanding_) return false;
      outstanding_ = 0;
    }
    // A rejected call (no node, a time-out) gives no report.
    const nlohmann::json result = parse_or_null(message.result);
    if (result.is_array()) host().queue_event("rpc_result", kMethod, text_of(result));
    return true;
  }

  void on_reset() override {
    platform::MutexLock lock(mutex_);
    started_ = forced_ = has_called_ = false;
    outstanding_ = 0;
  }

  void set_forced(bool on) override {
    platform::MutexLock lock(mutex_);
    forced_ = on;
  }

 private:
  static constexpr int64_t kIntervalMs = 500;
  static constexpr const char* kMethod = "cameraman.get_face_color";

  platform::Mutex mutex_;
  bool started_ ABSL_GUARDED_BY(mutex_) = false;
  bool forced_ ABSL_GUARDED_BY(mutex_) = false;
  bool has_called_ ABSL_GUARDED_BY(mutex_) = false;
  int64_t last_call_ms_ ABSL_GUARDED_BY(mutex_) = 0;
  uint64_t outstanding_ ABSL_GUARDED_BY(mutex_) = 0;
};

}  // namespace

std::shared_ptr<FaceColorPoller> make_face_color_poller(Host& host) {
  return std::make_shared<FaceColorPollerService>(host);
}

}  // namespace platform::vandrel
