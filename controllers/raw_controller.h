// The raw camera's connection as the windows read it. Stand-in: tests set the
// value; the bus handlers of the real controller are not here. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProperty>

#include "bus/qt/pubsub_service.h"
#include "controllers/sonix_controller.h"

namespace Tessik::System {

class RawController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isConnect READ isConnect NOTIFY isConnectChanged BINDABLE bindableIsConnect)
 public:
  // Registers this object as the QML singleton "RawController" (module
  // "Tessik.System.RawController" 0.1).
  explicit RawController(QObject* parent);

  void initPubsub(QPointer<Tessik::Pubsub::Service> service);
  void setSonixController(QPointer<SonixController> sonix);

  // The raw camera is connected.
  bool isConnect() const { return isConnect_.value(); }
  QBindable<bool> bindableIsConnect() { return &isConnect_; }
  void setIsConnect(bool value);

 Q_SIGNALS:
  void isConnectChanged();

 private:
  QPointer<Tessik::Pubsub::Service> service_;
  QPointer<SonixController> sonix_;
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(RawController, bool, isConnect_, false, &RawController::isConnectChanged)
};

}  // namespace Tessik::System
