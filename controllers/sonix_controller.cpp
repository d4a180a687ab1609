#include "controllers/sonix_controller.h"

#include <QQmlEngine>

#include "controllers/assign.h"

namespace Tessik::System {

SonixController::SonixController(QObject* parent) : QObject(parent) {
  qmlRegisterSingletonInstance("Tessik.System.SonixController", 0, 1, "SonixController", this);
}

void SonixController::initPubsub(QPointer<Tessik::Pubsub::Service> service) { service_ = std::move(service); }
void SonixController::setSerialNumber(const QString& value) { storeIfChanged(serialNumber_, value); }
void SonixController::setFwVersion(const QString& value) { storeIfChanged(fwVersion_, value); }
void SonixController::setCamUsed(bool value) { storeIfChanged(camUsed_, value); }

}  // namespace Tessik::System
