#include "controllers/ux_controller.h"

#include <QQmlEngine>

#include <nlohmann/json.hpp>

#include "controllers/assign.h"
#include "platform/log/logger.h"

namespace Tessik::Ux {

using Json = nlohmann::json;

UxController::UxController() : QObject(nullptr) {
  qmlRegisterSingletonInstance("Tessik.Ux.UxController", 0, 1, "UxController", this);
  connect(this, &UxController::runOnStartupChangedFromQml, this, &UxController::publish, Qt::DirectConnection);
}

void UxController::initPubsub(QPointer<Tessik::Pubsub::Service> service) {
  service_ = std::move(service);
  if (!service_) return;
  QPointer<UxController> self(this);
  service_->subscribe("ux.ux_info", [self](const Event::EventPtr& e) {
    if (self) self->onUxInfo(e->data);
  });
}

void UxController::setRunOnStartup(bool value) {
  if (storeIfChanged(runOnStartup_, value)) Q_EMIT runOnStartupChangedFromQml();
}

void UxController::publish() {
  if (service_) service_->publishEvent("ux", "set_ux", Json{{"run_on_startup", runOnStartup_.value()}});
}

void UxController::onUxInfo(const Json& data) {
  bool copy = runOnStartup_.value();
  try {
    if (assignFromJson(copy, data, "run_on_startup")) runOnStartup_.setValue(copy);
  } catch (const Json::type_error& e) {
    log_error("ux", "run_on_startup is not a boolean: %s", e.what());
  }
}

}  // namespace Tessik::Ux
