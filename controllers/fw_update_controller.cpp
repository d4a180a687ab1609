/*
 * Holds the firmware update state that QML reads and moves it along with bus events. An
 * availability event fills in the versions, update() marks a run as started and publishes the
 * trigger, progress events move the percentage, and an outcome event ends the run. isUpdating_
 * guards both ends: update() does nothing while it is set, and onOutcome() does nothing while it
 * is clear.
 */
#include "controllers/fw_update_controller.h"

#include <QSystemTrayIcon>
#include <QUrl>

#include "controllers/property_write.h"
#include "controllers/qml_singleton.h"

namespace Tessik::System {

namespace {
const QString kFwUpdate = QStringLiteral("fw_update");
}  // namespace

FwUpdateController::FwUpdateController(QObject* parent) : QObject(parent) {
  // Reruns when one of the three inputs changes. The versions are compared for inequality, not
  // order, so an offered "1.1" over an installed "1.2" also counts as available.
  available_.setBinding([this] {
    const QString current = currentVer_.value();
    const QString offered = newVer_.value();
    return updateEnable_.value() && !current.isEmpty() && !offered.isEmpty() && current != offered;
  });
  QmlSingleton<FwUpdateController>::announce(this);
}

void FwUpdateController::initPubsub(QPointer<Tessik::Pubsub::Service> service) {
  // Old handlers go before the service is replaced, so a second call cannot leave an event handled
  // twice. A null service leaves the controller unsubscribed.
  subscriptions_.reset();
  service_ = std::move(service);
  if (!service_) return;
  subscriptions_ +=
      service_->subscribe("system.fw_update_available", [this](const Event::EventPtr& e) { onAvailable(e->data); });
  subscriptions_ +=
      service_->subscribe("sonix.fw_update_info", [this](const Event::EventPtr& e) { onOutcome(e->data); });
  subscriptions_ +=
      service_->subscribe("system.fw_update_progress", [this](const Event::EventPtr& e) { onProgress(e->data); });
}

void FwUpdateController::setSonixController(QPointer<SonixController> sonix) { sonix_ = std::move(sonix); }
void FwUpdateController::setTrayIcon(QPointer<QObject> tray) { tray_ = std::move(tray); }

void FwUpdateController::balloon(const QString& text) {
  if (!tray_) return;
  QMetaObject::invokeMethod(tray_, "showMessage", Qt::DirectConnection, Q_ARG(QString, QStringLiteral("Tessik")),
                            Q_ARG(QString, text), Q_ARG(QSystemTrayIcon::MessageIcon, QSystemTrayIcon::Information),
                            Q_ARG(int, 10000));
}

void FwUpdateController::onAvailable(const nlohmann::json& data) {
  requireObject(data, "system.fw_update_available");
  // Only the exact string "recovery" sets the flag; another version, or none, clears it.
  const bool recovery = data.contains("current") && data["current"].is_string() &&
                        data["current"].get<std::string>() == "recovery";
  storeIfChanged(recovery_, recovery);
  storeFromJson(currentVer_, data, "current");
  storeFromJson(newVer_, data, "new");
  storeFromJson(updateEnable_, data, "enable");
}

void FwUpdateController::onProgress(const nlohmann::json& data) {
  // Despite its name, "percent" carries a fraction: 0.375 becomes 37.5 and is stored as 37.
  // Malformed events are dropped and the last value stays.
  if (!data.is_object() || !data.contains("percent") || !data["percent"].is_number()) return;
  const float fraction = data["percent"].get<float>();
  // In single precision, as the chip's updater reports it; a huge or NaN
  // percentage saturates (or gives 0) instead of an undefined cast.
  storeIfChanged(progressPercent_, truncateToInt(static_cast<double>(fraction * 100.0f)));
}

void FwUpdateController::onOutcome(const nlohmann::json& data) {
  // An outcome that arrives while no run is marked here must not change the versions or show a
  // balloon.
  if (!isUpdating()) return;
  requireObject(data, "sonix.fw_update_info");
  // A missing status, or one that is not a string, counts as failure.
  const bool success = data.contains("status") && data["status"].is_string() &&
                       data["status"].get<std::string>() == "success";
  if (success) {
    // The offered version becomes the installed one without being read from the event. Both are
    // then equal, which turns available_ false.
    storeIfChanged(currentVer_, newVer());
    balloon(QStringLiteral("Firmware updated!"));
    storeIfChanged(fwPath_, QString());
    storeIfChanged(isAdvancedOption_, false);
    storeIfChanged(recovery_, false);
  } else {
    // A reason of the wrong type must not leave the chip busy for good.
    try {
      storeFromJson(error_, data, "reason");
    } catch (const std::exception&) {
    }
    balloon(QStringLiteral("Failed to update the firmware! ") + error());
  }
  // The chip is released before isUpdating_ clears. A listener that calls update() on that change
  // marks the chip busy again, and a later release would undo it.
  if (sonix_) sonix_->setUsage(kFwUpdate, false);
  storeIfChanged(isUpdating_, false);
}

void FwUpdateController::update() {
  if (isUpdating()) return;
  // Set before the other steps, so a call to update() made from a listener during them returns at
  // the guard.
  storeIfChanged(isUpdating_, true);
  storeIfChanged(error_, QString());
  if (sonix_) sonix_->setUsage(kFwUpdate, true);
  balloon(QStringLiteral("Firmware update in progress! Please do not use camera or mic"));
  if (service_) service_->publish("system.fw_update_trigger", nullptr);
}

void FwUpdateController::fwFileSelected() {
  const QString path = QUrl(fwPath(), QUrl::TolerantMode).toLocalFile();
  if (service_) service_->publish("ui.fw_file_selected", {{"fw_path", path.toStdString()}});
}

// Sends the stored flag, so QML has to write isOnUpdatePage before calling this.
void FwUpdateController::updatePageChange() {
  if (service_) service_->publish("ui.qt_updates_page_changed", {{"is_on_update_page", isOnUpdatePage()}});
}

void FwUpdateController::writeFwPath(const QString& value) {
  writeFromQml(fwPath_, value, this, &FwUpdateController::fwPathChangedFromQml);
}
void FwUpdateController::writeIsAdvancedOption(bool value) {
  writeFromQml(isAdvancedOption_, value, this, &FwUpdateController::isAdvancedOptionChangedFromQml);
}
void FwUpdateController::writeIsOnUpdatePage(bool value) {
  writeFromQml(isOnUpdatePage_, value, this, &FwUpdateController::isOnUpdatePageChangedFromQml);
}

}  // namespace Tessik::System
