// The backend's bus access for typed clients: subscribes and publishes through
// the backend's Event::Subscriber and serves methods through its method table.
// Calls from the backend are not supported and are rejected with "unimplemented".
#pragma once

#include <string>

#include "bus/pubsub.h"
#include "bus/rpc.h"
#include "bus/subscriber.h"

namespace backend {

class PubsubInterface final : public pubsub::Interface {
 public:
  // Neither is owned; both must outlive the interface (typically one object,
  // the backend component that creates the interface over itself).
  PubsubInterface(Event::Subscriber* subscriber, rpc::LookupHandler* methods);

  bus::Subscription subscribe(const std::string& topic, const std::string& event, EventHandler handler) override;
  void publish(const std::string& topic, const std::string& event, const pubsub::Json& data) override;
  void assign(const std::string& method, RequestHandler handler) override;
  void call(const std::string& method, const std::shared_ptr<pubsub::JsonPromise>& promise,
            const pubsub::Json& params) override;

 private:
  Event::Subscriber* subscriber_;
  rpc::LookupHandler* methods_;
};

}  // namespace backend
