/*
 * Plays the bus around a controller inside a test. inject() publishes as the peer and then
 * settles, which alternates the service's poll with drainPeer() until the peer has nothing left to
 * answer. drainPeer() writes what "qt_app" published into one trace and answers RPC requests from
 * the table respond() fills, so a reply must be set before the request is drained. Signals of
 * watched objects reach the same trace through hit().
 */
#include "controllers/testing/scripted_bus.h"

#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>

namespace Tessik::Controls::testing {

std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Both endpoints and the service exist before the center is marked as started and dispatches.
ScriptedBus::ScriptedBus() {
  auto center = Event::Center::instance();
  qt_ = Event::Endpoint::create("qt_app");
  peer_ = Event::Endpoint::create("peer");
  service_ = std::make_unique<Tessik::Pubsub::Service>(qt_, nullptr);
  center->started.store(true);
  center->dispatch();
}

ScriptedBus::~ScriptedBus() {
  service_.reset();
  Event::Center::instance()->started.store(false);
}

// The old service goes before the queues are emptied, so nothing it still publishes can reach the
// new one's trace. Replies and watched objects are kept.
void ScriptedBus::renewService() {
  service_.reset();
  Event::EventPtr event;
  while (qt_->queue()->pop(event)) {
  }
  while (peer_->queue()->pop(event)) {
  }
  trace_.clear();
  service_ = std::make_unique<Tessik::Pubsub::Service>(qt_, nullptr);
}

void ScriptedBus::inject(const std::string& name, const nlohmann::json& data) {
  const auto dot = name.find('.');
  // Splits at the first dot: "uvc.uvc_info" gives topic "uvc" and event "uvc_info". A name without
  // a dot is all topic, with an empty event.
  Event::publish("peer", name.substr(0, dot), dot == std::string::npos ? "" : name.substr(dot + 1), data);
  settle();
}

void ScriptedBus::respond(const std::string& method, Reply reply, nlohmann::json value) {
  replies_[method] = {reply, std::move(value)};
}

void ScriptedBus::settle() {
  // Each round delivers what is queued; answers take one more round. A
  // generous bound keeps a handler that keeps calling from looping for ever.
  for (int round = 0; round < 20; ++round) {
    if (service_) QMetaObject::invokeMethod(service_.get(), "poll", Qt::DirectConnection);
    if (!drainPeer()) break;
  }
}

bool ScriptedBus::drainPeer() {
  bool answered = false;
  Event::EventPtr event;
  while (peer_->queue()->pop(event)) {
    // The peer's own publications are neither traced nor answered.
    if (event->source != qt_->name()) continue;
    trace_ << QString::fromStdString("> " + event->topic + "." + event->event + " " + compact(event->data));
    if (event->topic != "rpc") continue;
    auto it = replies_.find(event->event);
    if (it == replies_.end() || it->second.first == Reply::Silent) continue;
    const bool ok = it->second.first == Reply::Answer;
    // The response carries both fields, with null in the one that does not apply. Returning true
    // makes settle() poll once more, so the service gets to see it.
    Event::publish("peer", "rpc_response", "",
                   {{"method", event->event},
                    {"result", ok ? it->second.second : nlohmann::json()},
                    {"error", ok ? nlohmann::json() : it->second.second}});
    answered = true;
  }
  return answered;
}

void ScriptedBus::watch(QObject* object, const QString& prefix) {
  prefixes_.insert(object, prefix);
  // Tests that make fresh controllers per case would otherwise find a dead
  // object's entry at a reused address and skip watching the new one.
  connect(object, &QObject::destroyed, this, [this, object] { prefixes_.remove(object); });
  const QMetaObject* meta = object->metaObject();
  const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("hit()"));
  // Starting past QObject's own methods leaves out destroyed(), which also exists without
  // arguments.
  for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
    const QMetaMethod method = meta->method(i);
    if (method.methodType() == QMetaMethod::Signal && method.parameterCount() == 0)
      connect(object, method, this, slot, Qt::DirectConnection);
  }
  for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
    const QMetaProperty property = meta->property(i);
    QObject* child = property.read(object).value<QObject*>();
    // The check ends the recursion when objects name each other, and keeps a shared child from
    // being connected twice.
    if (child != nullptr && child != object && !prefixes_.contains(child))
      watch(child, prefix + QString::fromLatin1(property.name()) + ".");
  }
}

void ScriptedBus::hit() {
  drainPeer();  // what was published before this signal comes first
  QObject* from = sender();
  const QMetaMethod signal = from->metaObject()->method(senderSignalIndex());
  trace_ << prefixes_.value(from) + QString::fromLatin1(signal.name());
}

QStringList ScriptedBus::takeTrace() {
  drainPeer();
  return std::exchange(trace_, {});
}

}  // namespace Tessik::Controls::testing
