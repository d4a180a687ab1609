#include "controllers/preview_controller.h"

#include <QQmlEngine>

#include "controllers/assign.h"

namespace Tessik::Preview {

PreviewController::PreviewController(QObject* parent) : QObject(parent) {
  qmlRegisterSingletonInstance("Tessik.Preview.PreviewController", 0, 1, "PreviewController", this);
}

void PreviewController::setAuthController(QPointer<AuthController> auth) { auth_ = std::move(auth); }
void PreviewController::setConfigController(QPointer<ConfigController> config) { config_ = std::move(config); }
void PreviewController::setSonixController(QPointer<Tessik::System::SonixController> sonix) {
  sonix_ = std::move(sonix);
}
void PreviewController::initPubsub(QPointer<Tessik::Pubsub::Service> service) { service_ = std::move(service); }
void PreviewController::setOpened(bool value) { storeIfChanged(opened_, value); }

}  // namespace Tessik::Preview
