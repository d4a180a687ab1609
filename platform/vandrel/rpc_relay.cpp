// The "rpc" relay: an event with topic "rpc" that the program publishes (event
// name = method, data = params) becomes a request to the backend; its response
// comes back to the program as the event ("rpc_response", "") carrying
// {"method", "result", "error"}.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/base/mutex.h"
#include "platform/vandrel/json_text.h"
#include "platform/vandrel/router.h"

namespace platform::vandrel {
namespace {

void queue_response(const std::string& method, nlohmann::json result, nlohmann::json error) {
  nlohmann::json reply = {{"method", method}, {"result", std::move(result)}, {"error", std::move(error)}};
  queue_event("rpc_response", "", text_of(reply));
}

class RpcRelay : public Router {
 public:
  void on_publish(const testing::Event& event) override {
    if (event.topic != "rpc") return;
    if (event.event.empty()) {
      // An empty method cannot travel as a request; answer as the backend would.
      queue_response("", nullptr, "rpc: unknown method: ");
      return;
    }
    const uint64_t id = next_request_id();
    {
      platform::MutexLock lock(mutex_);
      in_flight_[id] = event.event;
    }
    queue_rpc(testing::Rpc{id, event.event, event.data.empty() ? "null" : event.data, "", ""});
  }

  // Responses may come from worker threads of the program.
  bool on_send_rpc(const testing::Rpc& message) override {
    if (!message.method.empty()) return false;
    std::string method;
    {
      platform::MutexLock lock(mutex_);
      auto it = in_flight_.find(message.id);
      if (it == in_flight_.end()) return false;
      method = std::move(it->second);
      in_flight_.erase(it);
    }
    queue_response(method, parse_or_null(message.result), parse_or_null(message.error));
    return true;
  }

 private:
  platform::Mutex mutex_;
  std::map<uint64_t, std::string> in_flight_ ABSL_GUARDED_BY(mutex_);
};

const bool registered = [] {
  add_router(std::make_shared<RpcRelay>());
  return true;
}();

}  // namespace
}  // namespace platform::vandrel
