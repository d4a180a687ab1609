// The device relays: camera settings the program publishes as events become
// the backend's requests. ("uvc", "uvc_set") sends one "uvc.set" [key, value]
// per member of the record (members in sorted key order); ("sonix", "awb_gain")
// sends the record to "sonix.awb_gain". The answers are the relay's own and
// never reach the program's events; a record that is not an object is dropped.
#include <cstdint>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/base/mutex.h"
#include "platform/vandrel/router.h"

namespace platform::vandrel {
namespace {

class DeviceRelay : public Router {
 public:
  void on_publish(const testing::Event& event) override {
    if (event.topic == "uvc" && event.event == "uvc_set") {
      nlohmann::json record = parse(event.data);
      if (!record.is_object()) return;
      for (auto it = record.begin(); it != record.end(); ++it) {
        send("uvc.set", nlohmann::json::array({it.key(), it.value()}).dump());
      }
    } else if (event.topic == "sonix" && event.event == "awb_gain") {
      nlohmann::json record = parse(event.data);
      if (!record.is_object()) return;
      send("sonix.awb_gain", record.dump());
    }
  }

  bool on_send_rpc(const testing::Rpc& message) override {
    if (!message.method.empty()) return false;
    platform::MutexLock lock(mutex_);
    return in_flight_.erase(message.id) != 0;
  }

 private:
  static nlohmann::json parse(const std::string& text) {
    return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  }

  void send(const std::string& method, const std::string& params) {
    const uint64_t id = next_request_id();
    {
      platform::MutexLock lock(mutex_);
      in_flight_.insert(id);
    }
    queue_rpc(testing::Rpc{id, method, params, "", ""});
  }

  platform::Mutex mutex_;
  std::set<uint64_t> in_flight_ ABSL_GUARDED_BY(mutex_);
};

const bool registered = [] {
  add_router(std::make_shared<DeviceRelay>());
  return true;
}();

}  // namespace
}  // namespace platform::vandrel
