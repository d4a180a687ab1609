// Test support for the controllers: the real hub with the Qt bus service on
// "qt_app" and a peer endpoint that plays the rest of the bus. The peer injects
// events, records what "qt_app" publishes (compact JSON, in order) and answers
// RPC requests as told: with a result, with an error, or not at all.
//
// Watched objects' argument-less signals go into the same trace as the
// publications, so a test sees in which order they happened:
//   "zoomChanged", "zoomRange.minChanged", "> uvc.uvc_set {\"zoom\":38}".
// A signal is entered once the slots connected before the watch have run: what
// the object does on its own signal (a publish on FromQml, a property that
// follows its range) comes just before the signal's entry.
// One per process (the hub's endpoints must exist before it starts), on the
// GUI thread.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bus/event.h"
#include "bus/qt/pubsub_service.h"

namespace Tessik::Controls::testing {

class ScriptedBus : public QObject {
  Q_OBJECT
 public:
  enum class Reply { Answer, Fail, Silent };

  ScriptedBus();
  ~ScriptedBus() override;

  Tessik::Pubsub::Service* service() { return service_.get(); }
  // Destroys the service, as the application does at its end; guarded
  // pointers to it read null from then on.
  void dropService() { service_.reset(); }
  // A fresh service on the same endpoint, for tests that build fresh
  // controllers per case: the old service goes with its subscriptions, and
  // what was queued for either side and the trace are dropped.
  void renewService();

  // Publishes "topic.event" from the peer and lets the service handle it.
  void inject(const std::string& name, const nlohmann::json& data);
  // How the peer treats requests of a method from now on; Silent by default.
  void respond(const std::string& method, Reply reply, nlohmann::json value = nullptr);
  // Lets the service drain its queue and the peer answer, until nothing moves
  // (only the peer's side once the service is gone).
  void settle();

  // Records every argument-less signal of the object under the prefix, and
  // those of the SliderRange objects its properties name as "<property>.".
  void watch(QObject* object, const QString& prefix = QString());
  // The trace since the last call, then empties it.
  QStringList takeTrace();

 private Q_SLOTS:
  void hit();

 private:
  // Moves what "qt_app" published into the trace; true when it answered a request.
  bool drainPeer();

  std::shared_ptr<Event::Endpoint> qt_;
  std::shared_ptr<Event::Endpoint> peer_;
  std::unique_ptr<Tessik::Pubsub::Service> service_;
  std::map<std::string, std::pair<Reply, nlohmann::json>> replies_;
  QHash<QObject*, QString> prefixes_;
  QStringList trace_;
};

// Compact JSON, keys in ascending order, UTF-8 unescaped.
std::string compact(const nlohmann::json& value);

}  // namespace Tessik::Controls::testing
