/*
 * Carries one setting between QML and the bus. A QML write emits the FromQml signal, which
 * publishes "ux.set_ux"; a "ux.ux_info" event is stored without that signal and so is not sent
 * back. Until initPubsub() gets a living service, a write changes only the local value.
 */
#include "controllers/ux_controller.h"


#include <nlohmann/json.hpp>

#include "controllers/property_write.h"
#include "controllers/qml_singleton.h"
#include "platform/log/logger.h"

namespace Tessik::Ux {

using Json = nlohmann::json;

UxController::UxController() : QObject(nullptr) {
  QmlSingleton<UxController>::announce(this);
  connect(this, &UxController::runOnStartupChangedFromQml, this, &UxController::publish, Qt::DirectConnection);
}

void UxController::initPubsub(QPointer<Tessik::Pubsub::Service> service) {
  // Dropped first, so a repeated call does not leave two handlers.
  subscriptions_.reset();
  service_ = std::move(service);
  if (!service_) return;
  subscriptions_ += service_->subscribe("ux.ux_info", [this](const Event::EventPtr& e) { onUxInfo(e->data); });
}

void UxController::setRunOnStartup(bool value) {
  writeFromQml(runOnStartup_, value, this, &UxController::runOnStartupChangedFromQml);
}

void UxController::publish() {
  if (service_) service_->publishEvent("ux", "set_ux", Json{{"run_on_startup", runOnStartup_.value()}});
}

void UxController::onUxInfo(const Json& data) {
  try {
    // A value of the wrong type throws; catching it here keeps the exception from leaving the bus
    // handler.
    storeFromJson(runOnStartup_, data, "run_on_startup");
  } catch (const Json::type_error& e) {
    log_error("ux", "run_on_startup is not a boolean: %s", e.what());
  }
}

}  // namespace Tessik::Ux
