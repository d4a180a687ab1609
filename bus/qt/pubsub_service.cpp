/*
 * Connects Qt code and QML to the event bus. A timer drains the endpoint's queue and hands foreign
 * events to the handlers of their "topic.event" key, and RPC is laid over that same path: a call
 * waits in a map under its method name until a reply event or its timer takes it out, and only
 * then is the promise settled. Interface passes the typed clients' traffic on to the service. No
 * locks guard the handlers or the map, so calls, polling and time-outs must share one thread with
 * a running event loop.
 */
#include "bus/qt/pubsub_service.h"

#include <QQmlEngine>
#include <exception>
#include <stdexcept>

#include "platform/log/logger.h"
#include "bus/qt/qml_engine.h"
#include "bus/subscriber.h"

namespace Tessik::Pubsub {

namespace {
constexpr int kPollIntervalMs = 16;
const char* const kTag = "qt";
}  // namespace

EventService::EventService(std::shared_ptr<Event::Endpoint> endpoint, QObject* parent)
    : QObject(parent), endpoint_(std::move(endpoint)), timer_(new QTimer(this)) {
  connect(timer_, &QTimer::timeout, this, &EventService::poll);
  timer_->start(kPollIntervalMs);
}

EventService::~EventService() {
  // Drops the handlers while the other members still exist, since destroying a handler also
  // destroys whatever it captured.
  handlers_.clear();
  timer_->stop();
}

bus::Subscription EventService::subscribe(const std::string& key, Handler handler) {
  return handlers_.add(key, std::move(handler));
}

bus::Subscription EventService::subscribeEvent(const std::string& topic, const std::string& event,
                                               Handler handler) {
  return subscribe(topic + "." + event, std::move(handler));
}

void EventService::publish(const std::string& name, const Json& data) {
  const auto dot = name.find('.');
  if (dot == std::string::npos) {
    throw std::runtime_error(name + " is not a doman-name style `topic.event` string");
  }
  // For "a.b.c" the dot is at 1, which gives the topic "a" and the event "b.c"; later dots stay in
  // the event.
  publishEvent(name.substr(0, dot), name.substr(dot + 1), data);
}

void EventService::publishEvent(const std::string& topic, const std::string& event, const Json& data) {
  // The endpoint's name goes along as the source, which is what poll() compares to skip our own
  // events.
  Event::publish(endpoint_->name(), topic, event, data);
}

void EventService::poll() {
  const auto& queue = endpoint_->queue();
  if (!queue) return;
  Event::EventPtr event;
  // Empties the queue in one go, so a slow handler holds up the later events and the event loop
  // with them.
  while (queue->pop(event)) {
    // Without this a handler that publishes its own key would set itself off again and again.
    if (event->source == endpoint_->name()) continue;
    const std::string key = event->topic + "." + event->event;
    handlers_.each(key, [&](const Handler& handler) {
      // A failing handler must not take the event loop down, nor keep the
      // other handlers of the event from running.
      try {
        handler(event);
      } catch (const std::exception& e) {
        log_error(kTag, "handler of %s failed: %s", key.c_str(), e.what());
      } catch (...) {
        log_error(kTag, "handler of %s failed", key.c_str());
      }
      // Asks for the next handler, also after a failure.
      return true;
    });
  }
}

RpcService::RpcService(std::shared_ptr<Event::Endpoint> endpoint, QObject* parent)
    : EventService(std::move(endpoint), parent) {
  // Replies have an empty event name, so the key is "rpc_response." with the trailing dot, just as
  // poll() builds it.
  responses_ = subscribeEvent("rpc_response", "", [this](const Event::EventPtr& event) { onResponse(event); });
}

// Pending promises are dropped unsettled; their timers go with this object.
RpcService::~RpcService() = default;

void RpcService::call(const std::shared_ptr<JsonPromise>& promise, const std::string& method,
                      const Json& params) {
  // A reply names only its method, so two open calls of one method could not be told apart.
  if (pending_.count(method) != 0) {
    promise->reject(Json("cannot send multiple RPC request"));
    return;
  }
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  pending_[method] = Pending{promise, timer};
  try {
    publishEvent("rpc", method, params);
  } catch (...) {
    // The request never went out: the entry is removed so that the method is free again. The
    // promise stays unsettled and the caller gets the exception instead.
    take(method);
    throw;
  }
  // The timer's address goes along as the identity of this call, for onTimeout() to compare.
  connect(timer, &QTimer::timeout, this, [this, method, timer] { onTimeout(method, timer); });
  timer->start(timeout_);
}

std::shared_ptr<JsonPromise> RpcService::take(const std::string& method) {
  auto it = pending_.find(method);
  if (it == pending_.end()) return nullptr;
  std::shared_ptr<JsonPromise> promise = std::move(it->second.promise);
  QTimer* timer = it->second.timer;
  pending_.erase(it);
  timer->stop();
  // Not deleted at once, because onTimeout() comes here from this timer's own signal, and the
  // method name it passes belongs to the lambda connected to that signal.
  timer->deleteLater();
  return promise;
}

void RpcService::onTimeout(const std::string& method, QTimer* timer) {
  auto it = pending_.find(method);
  // Only the timer of the call still pending may end it.
  if (it == pending_.end() || it->second.timer != timer) return;
  log_error(kTag, "rpc %s timed out", method.c_str());
  // Freed first, so that the promise's callbacks may call the method again.
  take(method)->reject(Json("rpc timed out"));
}

void RpcService::onResponse(const Event::EventPtr& event) {
  const Json& reply = event->data;
  // The order matters: indexing a const JSON object by a key it lacks is undefined, so contains()
  // has to come first.
  if (!reply.is_object() || !reply.contains("method") || !reply["method"].is_string()) {
    log_error(kTag, "ignoring an RPC reply without a method name: %s", Event::data_text(reply).c_str());
    return;
  }
  const std::string method = reply["method"].get<std::string>();
  // Removed first, so that the promise's callbacks may call the method again.
  std::shared_ptr<JsonPromise> promise = take(method);
  if (!promise) {
    log_error(kTag, "dropping a reply of %s, which has no call waiting", method.c_str());
    return;
  }
  // A missing error counts as null, hence as success; a missing result then resolves with null.
  const Json error = reply.value("error", Json());
  if (!error.is_null()) {
    promise->reject(error);
  } else {
    promise->resolve(reply.value("result", Json()));
  }
}

Service::Service(std::shared_ptr<Event::Endpoint> endpoint, QObject* parent)
    : RpcService(std::move(endpoint), parent) {
  // The QML engine does not take ownership, so this object must outlive its use from QML.
  qmlRegisterSingletonInstance("Tessik.Pubsub.Service", 0, 1, "Pubsub", this);
}

void Service::broadcast(const QString& topic, const QString& event, const QJSValue& data) {
  try {
    publishEvent(topic.toStdString(), event.toStdString(), jsValueToJson(data));
  } catch (const std::exception& e) {
    // A value without a JSON form (a function, say) publishes nothing.
    log_error(kTag, "broadcast of %s.%s failed: %s", topic.toUtf8().constData(), event.toUtf8().constData(),
              e.what());
  }
}

Json jsValueToJson(const QJSValue& value) {
  // JSON.stringify has no text for undefined, so it is mapped to null before the engine is asked.
  if (value.isUndefined()) return nullptr;
  const QByteArray text = jsonStringify(value).toUtf8();
  return Json::parse(text.constData(), text.constData() + text.size(), nullptr, true, false);
}

Interface::Interface(Service* service) : service_(service) {}

Interface::~Interface() { log_info(kTag, "pubsub interface is destroyed"); }

bus::Subscription Interface::subscribe(const std::string& topic, const std::string& event, EventHandler handler) {
  // An empty handler would throw when called, so nothing is added and the handle is empty.
  if (!handler) return {};
  return service_->subscribeEvent(topic, event,
                                  [handler = std::move(handler)](const Event::EventPtr& e) { handler(e->data); });
}

void Interface::publish(const std::string& topic, const std::string& event, const Json& data) {
  service_->publishEvent(topic, event, data);
}

void Interface::assign(const std::string&, RequestHandler) {}

void Interface::call(const std::string& method, const std::shared_ptr<pubsub::JsonPromise>& promise,
                     const Json& params) {
  service_->call(promise, method, params);
}

}  // namespace Tessik::Pubsub
