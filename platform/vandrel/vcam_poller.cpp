// The companion service's watch on the virtual camera: every second it asks
// the backend when a reader last fetched a frame ("vcam.lastfetch", one call at
// a time) and tells the program "image_pipe.vcam_used" (a fetch within the last
// 2 s) and "image_pipe.vcam_user_info" {"names": [...]}, each when it changes
// (and once at the first answer). This system cannot tell which programs read
// the frame memory, so the names come only from the test API. Its work runs on
// the program's polls, only while the companion is on.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/mutex.h"
#include "platform/vandrel/request_table.h"
#include "platform/vandrel/service_list.h"

namespace platform::vandrel {
namespace {

class VcamPollerService final : public VcamPoller {
 public:
  using VcamPoller::VcamPoller;

  void on_poll() override {
    if (!host().companion_on()) return;
    const int64_t now = milliseconds_of(*host().wall_clock());
    {
      platform::MutexLock lock(mutex_);
      if (in_flight_) return;
      if (asked_ && now - last_ask_ms_ < kIntervalMs && now >= last_ask_ms_) return;
      in_flight_ = asked_ = true;
      last_ask_ms_ = now;
    }
    requests_.send("vcam.lastfetch", "null", 0);
  }

  bool on_send_rpc(const Rpc& message) override {
    if (!requests_.take(message)) return false;
    const Json result = parse_or_null(message.result);
    const Json error = parse_or_null(message.error);
    const int64_t now_us = milliseconds_of(*host().wall_clock()) * 1000;
    std::optional<bool> used;
    std::optional<Json> names;
    std::string failure;
    {
      platform::MutexLock lock(mutex_);
      in_flight_ = false;
      if (!error.is_null()) {
        const std::string text = text_of(error);
        if (text != last_error_) failure = text;
        last_error_ = text;
      } else {
        last_error_.clear();
        // 0: nobody fetched yet. A time ahead of ours (clocks of two
        // processes) counts as just now.
        const bool now_used = result.is_number_integer() && result.get<int64_t>() > 0 &&
                              now_us - result.get<int64_t>() < kFreshUs;
        if (used_ != now_used) used = used_ = now_used;
        Json current = Json::array();
        for (const auto& name : user_names_) current.push_back(name);
        if (sent_names_ != current) names = sent_names_ = current;
      }
    }
    if (!failure.empty()) log(1, "vcam.lastfetch failed: " + failure);
    if (used) host().queue_event("image_pipe", "vcam_used", *used ? "true" : "false");
    if (names) host().queue_event("image_pipe", "vcam_user_info", Json{{"names", *names}}.dump());
    return true;
  }

  void on_reset() override {
    platform::MutexLock lock(mutex_);
    in_flight_ = asked_ = false;
    used_ = std::nullopt;
    sent_names_ = std::nullopt;
    user_names_.clear();
    last_error_.clear();
    requests_.clear();
  }

  void set_user_names(std::vector<std::string> names) override {
    platform::MutexLock lock(mutex_);
    user_names_ = std::move(names);
  }

 private:
  static constexpr int64_t kIntervalMs = 1000;
  static constexpr int64_t kFreshUs = 2'000'000;

  RequestTable<int> requests_{host()};
  platform::Mutex mutex_;
  bool in_flight_ ABSL_GUARDED_BY(mutex_) = false;
  bool asked_ ABSL_GUARDED_BY(mutex_) = false;
  int64_t last_ask_ms_ ABSL_GUARDED_BY(mutex_) = 0;
  std::optional<bool> used_ ABSL_GUARDED_BY(mutex_);
  std::optional<Json> sent_names_ ABSL_GUARDED_BY(mutex_);
  std::vector<std::string> user_names_ ABSL_GUARDED_BY(mutex_);
  std::string last_error_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace

std::shared_ptr<VcamPoller> make_vcam_poller(Host& host) {
  return std::make_shared<VcamPollerService>(host);
}

}  // namespace platform::vandrel
