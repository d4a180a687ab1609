/*
 * Adapts the typed pubsub interface to the backend's subscriber and method table by wrapping each
 * handler in a lambda that passes on only what typed code needs: an event's data, or a request's
 * promise and params.
 */
#include "backend/pubsub_interface.h"

#include <utility>

namespace backend {

PubsubInterface::PubsubInterface(Event::Subscriber* subscriber, rpc::LookupHandler* methods)
    : subscriber_(subscriber), methods_(methods) {}

bus::Subscription PubsubInterface::subscribe(const std::string& topic, const std::string& event,
                                             EventHandler handler) {
  // Checked before wrapping: the lambda around an empty handler would itself register as a valid
  // one and fail only when an event arrived.
  if (!handler) return {};
  // A payload the typed layer cannot use is its own error line; the event counts as handled.
  return subscriber_->subscribe(topic, event, [handler = std::move(handler)](const Event::EventPtr& e) {
    handler(e->data);
    return true;
  });
}

void PubsubInterface::publish(const std::string& topic, const std::string& event, const pubsub::Json& data) {
  subscriber_->publish(topic, event, data);
}

void PubsubInterface::assign(const std::string& method, RequestHandler handler) {
  if (!handler) return;
  methods_->assign(method, [handler = std::move(handler)](const rpc::PromisePtr& p, const std::string&,
                                                          const rpc::Json& params) { handler(p, params); });
}

void PubsubInterface::call(const std::string&, const std::shared_ptr<pubsub::JsonPromise>& promise,
                           const pubsub::Json&) {
  // Rejected at once, so the caller's promise does not stay pending.
  promise->reject(pubsub::Json("unimplemented"));
}

}  // namespace backend
