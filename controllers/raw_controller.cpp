#include "controllers/raw_controller.h"

#include <QQmlEngine>

#include "controllers/assign.h"

namespace Tessik::System {

RawController::RawController(QObject* parent) : QObject(parent) {
  qmlRegisterSingletonInstance("Tessik.System.RawController", 0, 1, "RawController", this);
}

void RawController::initPubsub(QPointer<Tessik::Pubsub::Service> service) { service_ = std::move(service); }
void RawController::setSonixController(QPointer<SonixController> sonix) { sonix_ = std::move(sonix); }
void RawController::setIsConnect(bool value) { storeIfChanged(isConnect_, value); }

}  // namespace Tessik::System
