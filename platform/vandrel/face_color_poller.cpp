// The face-colour poller: what the services library does for colour
// correction's face-luma tuner. While a colour-correction run is started it
// asks the backend for the face colours about every 500 ms, never with two
// calls in flight, and hands each answer to the program as the event
// ("rpc_result", "cameraman.get_face_color").
//
// It runs on the program's own polls: every vandrel_poll_rpc gives it the
// chance to queue the next call, so it needs no thread of its own.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/base/mutex.h"
#include "platform/vandrel/json_text.h"
#include "platform/vandrel/router.h"

namespace platform::vandrel {
namespace {

constexpr int64_t kIntervalMs = 500;
constexpr const char* kMethod = "cameraman.get_face_color";

class FaceColorPoller : public Router {
 public:
  // The status records as the colour-correction node publishes them: a record
  // carrying "started" decides; one without it ({"enabled": ...} or a
  // progress) leaves the run as it was.
  void on_publish(const testing::Event& event) override {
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
      const int64_t now = now_ms();
      if (has_called_ && now - last_call_ms_ < kIntervalMs) return;
      has_called_ = true;
      last_call_ms_ = now;
      outstanding_ = next_request_id();
      queue_rpc(testing::Rpc{outstanding_, kMethod, "null", "", ""});
    }
  }

  bool on_send_rpc(const testing::Rpc& message) override {
    if (!message.method.empty()) return false;
    {
      platform::MutexLock lock(mutex_);
      if (outstanding_ == 0 || message.id != outstanding_) return false;
      outstanding_ = 0;
    }
    // A rejected call (no node, a time-out) gives no report.
    const nlohmann::json result = parse_or_null(message.result);
    if (result.is_array()) queue_event("rpc_result", kMethod, text_of(result));
    return true;
  }

  void on_reset() override {
    platform::MutexLock lock(mutex_);
    started_ = forced_ = has_called_ = false;
    outstanding_ = 0;
    fake_now_ms_ = -1;
  }

  void set_forced(bool on) {
    platform::MutexLock lock(mutex_);
    forced_ = on;
  }
  void set_time(int64_t ms) {
    platform::MutexLock lock(mutex_);
    fake_now_ms_ = ms;
  }

 private:
  int64_t now_ms() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    if (fake_now_ms_ >= 0) return fake_now_ms_;
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  platform::Mutex mutex_;
  bool started_ ABSL_GUARDED_BY(mutex_) = false;
  bool forced_ ABSL_GUARDED_BY(mutex_) = false;
  bool has_called_ ABSL_GUARDED_BY(mutex_) = false;
  int64_t last_call_ms_ ABSL_GUARDED_BY(mutex_) = 0;
  uint64_t outstanding_ ABSL_GUARDED_BY(mutex_) = 0;
  int64_t fake_now_ms_ ABSL_GUARDED_BY(mutex_) = -1;
};

FaceColorPoller& poller() {
  static const std::shared_ptr<FaceColorPoller>* instance = [] {
    auto* p = new std::shared_ptr<FaceColorPoller>(std::make_shared<FaceColorPoller>());
    add_router(*p);
    return p;
  }();
  return **instance;
}

const bool registered = (poller(), true);

}  // namespace

namespace testing {

void set_face_color_polling(bool on) { poller().set_forced(on); }
void set_face_color_poller_time(int64_t ms) { poller().set_time(ms); }

}  // namespace testing
}  // namespace platform::vandrel
