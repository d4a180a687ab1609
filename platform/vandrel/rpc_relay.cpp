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
#include "platform/vandrel/service_list.h"

namespace platform::vandrel {
namespace {

void queue_response(Host& host, const std::string& method, Json result, Json error) {
  Json reply = {{"method", method}, {"result", std::move(result)}, {"error", std::move(error)}};
  host.queue_event("rpc_response", "", text_of(reply));
}

class RpcRelay : public Router {
 public:
  using Router::Router;

  void on_publish(const Event& event) override {
    if (event.topic != "rpc") return;
    if (event.event.empty()) {
      // An empty method cannot travel as a request; answer as the backend would.
      queue_response(host(), "", nullptr, "rpc: unknown method: ");
      return;
    }
    const uint64_t id = host().next_request_id();
    {
      platform::MutexLock lock(mutex_);
      in_flight_[id] = event.event;
    }
    host().queue_rpc(Rpc{id, event.event, event.data.empty() ? "null" : event.data, "", ""});
  }

  // Responses may come from worker threads of the program.
  bool on_send_rpc(const Rpc& message) override {
    if (!message.method.empty()) return false;
    std::string method;
    {
      platform::MutexLock lock(mutex_);
      auto it = in_flight_.find(message.id);
      if (it == in_flight_.end()) return false;
      method = std::move(it->second);
      in_flight_.erase(it);
    }
    queue_response(host(), method, parse_or_null(message.result), parse_or_null(message.error));
    return true;
  }

 private:
  platform::Mutex mutex_;
  std::map<uint64_t, std::string> in_flight_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace

std::shared_ptr<Router> make_rpc_relay(Host& host) { return std::make_shared<RpcRelay>(host); }

}  // namespace platform::vandrel
