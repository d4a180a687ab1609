#include "controllers/vcam_controller.h"

#include <QQmlEngine>

#include "controllers/assign.h"

namespace Tessik::Controls {

VcamController::VcamController(QObject* parent) : QObject(parent) {
  qmlRegisterSingletonInstance("Tessik.Controls.VcamController", 0, 1, "VcamController", this);
}

void VcamController::initPubsub(QPointer<Tessik::Pubsub::Service> service) { service_ = std::move(service); }
void VcamController::setVcamUsed(bool value) { storeIfChanged(vcamUsed_, value); }

}  // namespace Tessik::Controls
