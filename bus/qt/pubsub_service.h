// The user interface's access to the event bus: an endpoint drained on the GUI
// thread every 16 ms with handlers keyed "topic.event" (EventService), RPC calls
// that travel as the bus topics "rpc" out and "rpc_response" back with at most
// one call per method in flight (RpcService), and the QML singleton "Pubsub"
// with its broadcast (Service). Everything here runs on the GUI thread.
#pragma once

#include <QJSValue>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "bus/event.h"
#include "bus/promise.h"
#include "bus/pubsub.h"
#include "bus/subscription.h"

namespace Tessik::Pubsub {

using Json = nlohmann::json;
using JsonPromise = promise::Promise<Json, Json>;

class EventService : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(const Event::EventPtr&)>;

  EventService(std::shared_ptr<Event::Endpoint> endpoint, QObject* parent);
  ~EventService() override;

  // Adds a handler under the key exactly as given ("topic.event"); it stays
  // until the handle goes (bus/subscription.h).
  bus::Subscription subscribe(const std::string& key, Handler handler);
  bus::Subscription subscribeEvent(const std::string& topic, const std::string& event, Handler handler);
  // Splits "topic.event" at the first dot and publishes; a name without a dot
  // raises std::runtime_error and publishes nothing.
  void publish(const std::string& name, const Json& data);
  void publishEvent(const std::string& topic, const std::string& event, const Json& data);

  const std::shared_ptr<Event::Endpoint>& endpoint() const { return endpoint_; }

 private Q_SLOTS:
  // Drains the queue: every event but our own goes to the handlers of its key.
  void poll();

 private:
  std::shared_ptr<Event::Endpoint> endpoint_;
  QTimer* timer_;
  bus::HandlerTable<void(const Event::EventPtr&)> handlers_;
};

class RpcService : public EventService {
 public:
  RpcService(std::shared_ptr<Event::Endpoint> endpoint, QObject* parent);
  ~RpcService() override;

  // Sends one request; a second call of a method whose reply is still pending
  // is rejected at once with "cannot send multiple RPC request". A call left
  // unanswered for the time-out is rejected with "rpc timed out" and its
  // method is free again, so one lost reply cannot block a method for the run.
  void call(const std::shared_ptr<JsonPromise>& promise, const std::string& method, const Json& params);
  // Settles the pending call that a reply names; a reply for no pending call
  // (one that came after its time-out) is logged and dropped.
  void onResponse(const Event::EventPtr& event);

  // Applies to calls made from now on; 30 s unless set.
  void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  struct Pending {
    std::shared_ptr<JsonPromise> promise;
    QTimer* timer;  // owned by this object; deleted when the call settles
  };
  // Takes the call out of the pending map (freeing the method) and stops its timer.
  std::shared_ptr<JsonPromise> take(const std::string& method);
  void onTimeout(const std::string& method, QTimer* timer);

  std::unordered_map<std::string, Pending> pending_;
  std::chrono::milliseconds timeout_{std::chrono::seconds(30)};
  bus::Subscription responses_;
};

class Service : public RpcService {
  Q_OBJECT
 public:
  // Also registers this object as the QML singleton "Pubsub" of the module
  // "Tessik.Pubsub.Service" 0.1.
  Service(std::shared_ptr<Event::Endpoint> endpoint, QObject* parent);

  Q_INVOKABLE void broadcast(const QString& topic, const QString& event, const QJSValue& data);
};

// undefined gives null; any other value goes through the engine's JSON.stringify
// and a strict parse (which throws for a value that has no JSON form).
Json jsValueToJson(const QJSValue& value);

// The UI side's pubsub::Interface: typed clients run over the service.
class Interface final : public pubsub::Interface {
 public:
  explicit Interface(Service* service);
  ~Interface();

  bus::Subscription subscribe(const std::string& topic, const std::string& event, EventHandler handler) override;
  void publish(const std::string& topic, const std::string& event, const Json& data) override;
  // The user interface serves no RPC methods.
  void assign(const std::string& method, RequestHandler handler) override;
  void call(const std::string& method, const std::shared_ptr<pubsub::JsonPromise>& promise,
            const Json& params) override;

 private:
  Service* service_;  // outlives this object
};

}  // namespace Tessik::Pubsub
