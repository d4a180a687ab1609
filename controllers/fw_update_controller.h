// The camera's firmware update as the interface shows and drives it: the
// installed and the offered version, the recovery state, the trigger, the
// progress and the outcome, and a firmware file picked by hand. The burn itself
// runs elsewhere; while it runs the chip is busy with "fw_update" and the tray
// announces start and end. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QString>

#include "bus/qt/pubsub_service.h"
#include "controllers/sonix_controller.h"

namespace Tessik::System {

class FwUpdateController : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString currentVer READ currentVer NOTIFY currentVerChanged BINDABLE bindableCurrentVer)
  Q_PROPERTY(QString newVer READ newVer NOTIFY newVerChanged BINDABLE bindableNewVer)
  Q_PROPERTY(bool updateEnable READ updateEnable NOTIFY updateEnableChanged BINDABLE bindableUpdateEnable)
  Q_PROPERTY(bool available READ available NOTIFY availableChanged BINDABLE bindableAvailable)
  Q_PROPERTY(bool isUpdating READ isUpdating NOTIFY isUpdatingChanged BINDABLE bindableIsUpdating)
  Q_PROPERTY(bool recovery READ recovery NOTIFY recoveryChanged BINDABLE bindableRecovery)
  Q_PROPERTY(QString error READ error NOTIFY errorChanged BINDABLE bindableError)
  Q_PROPERTY(QString fwPath READ fwPath WRITE writeFwPath NOTIFY fwPathChanged)
  Q_PROPERTY(bool isAdvancedOption READ isAdvancedOption WRITE writeIsAdvancedOption NOTIFY isAdvancedOptionChanged)
  Q_PROPERTY(bool isOnUpdatePage READ isOnUpdatePage WRITE writeIsOnUpdatePage NOTIFY isOnUpdatePageChanged)
  Q_PROPERTY(int progressPercent READ progressPercent NOTIFY progressPercentChanged BINDABLE bindableProgressPercent)
 public:
  // Announces this object as the QML singleton "FwUpdateController" (module
  // "Tessik.System.FwUpdateController" 0.1).
  explicit FwUpdateController(QObject* parent);

  void initPubsub(QPointer<Tessik::Pubsub::Service> service);
  void setSonixController(QPointer<SonixController> sonix);
  // The tray icon, or any object with QSystemTrayIcon's showMessage slot
  // (title, text, icon, milliseconds).
  void setTrayIcon(QPointer<QObject> tray);

  // Starts an update; ignored while one runs, so a second trigger cannot start
  // a second burn.
  Q_INVOKABLE void update();
  Q_INVOKABLE void fwFileSelected();
  Q_INVOKABLE void updatePageChange();

  QString currentVer() const { return currentVer_.value(); }
  QBindable<QString> bindableCurrentVer() { return &currentVer_; }
  QString newVer() const { return newVer_.value(); }
  QBindable<QString> bindableNewVer() { return &newVer_; }
  bool updateEnable() const { return updateEnable_.value(); }
  QBindable<bool> bindableUpdateEnable() { return &updateEnable_; }
  bool available() const { return available_.value(); }
  QBindable<bool> bindableAvailable() { return &available_; }
  bool isUpdating() const { return isUpdating_.value(); }
  QBindable<bool> bindableIsUpdating() { return &isUpdating_; }
  bool recovery() const { return recovery_.value(); }
  QBindable<bool> bindableRecovery() { return &recovery_; }
  QString error() const { return error_.value(); }
  QBindable<QString> bindableError() { return &error_; }
  QString fwPath() const { return fwPath_.value(); }
  void writeFwPath(const QString& value);
  bool isAdvancedOption() const { return isAdvancedOption_.value(); }
  void writeIsAdvancedOption(bool value);
  bool isOnUpdatePage() const { return isOnUpdatePage_.value(); }
  void writeIsOnUpdatePage(bool value);
  int progressPercent() const { return progressPercent_.value(); }
  QBindable<int> bindableProgressPercent() { return &progressPercent_; }

 Q_SIGNALS:
  void currentVerChanged();
  void newVerChanged();
  void updateEnableChanged();
  void availableChanged();
  void isUpdatingChanged();
  void recoveryChanged();
  void errorChanged();
  void fwPathChanged();
  void fwPathChangedFromQml();
  void isAdvancedOptionChanged();
  void isAdvancedOptionChangedFromQml();
  void isOnUpdatePageChanged();
  void isOnUpdatePageChangedFromQml();
  void progressPercentChanged();

 private:
  void onAvailable(const nlohmann::json& data);
  void onOutcome(const nlohmann::json& data);
  void onProgress(const nlohmann::json& data);
  void balloon(const QString& text);

  QPointer<Tessik::Pubsub::Service> service_;
  QPointer<SonixController> sonix_;
  QPointer<QObject> tray_;
  Q_OBJECT_BINDABLE_PROPERTY(FwUpdateController, QString, currentVer_, &FwUpdateController::currentVerChanged)
  Q_OBJECT_BINDABLE_PROPERTY(FwUpdateController, QString, newVer_, &FwUpdateController::newVerChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(FwUpdateController, bool, updateEnable_, false,
                                       &FwUpdateController::updateEnableChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(FwUpdateController, bool, available_, false,
                                       &FwUpdateController::availableChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(FwUpdateController, bool, isUpdating_, false,
                                       &FwUpdateController::isUpdatingChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(FwUpdateController, bool, recovery_, false,
                                       &FwUpdateController::recoveryChanged)
  Q_OBJECT_BINDABLE_PROPERTY(FwUpdateController, QString, error_, &FwUpdateController::errorChanged)
  Q_OBJECT_BINDABLE_PROPERTY(FwUpdateController, QString, fwPath_, &FwUpdateController::fwPathChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(FwUpdateController, bool, isAdvancedOption_, false,
                                       &FwUpdateController::isAdvancedOptionChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(FwUpdateController, bool, isOnUpdatePage_, false,
                                       &FwUpdateController::isOnUpdatePageChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(FwUpdateController, int, progressPercent_, 0,
                                       &FwUpdateController::progressPercentChanged)
  bus::Subscriptions subscriptions_;  // last: the handlers end before the rest goes
};

}  // namespace Tessik::System
