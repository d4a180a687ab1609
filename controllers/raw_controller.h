// The physical ("raw") camera as the interface shows it: which camera is open,
// whether the program may use it, the list of cameras with their resolutions,
// the chosen and the delivered capture resolution, the connection state with
// the day's disconnect count, and the camera and microphone permission calls.
// It keeps the chip's busy reasons "raw_existance" and "raw_availibility" in
// step with the camera. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QString>
#include <map>

#include "bus/qt/pubsub_service.h"
#include "controllers/sonix_controller.h"

namespace Tessik::System {

// One camera of the list.
class RawInfo : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString rawId READ rawId NOTIFY rawIdChanged BINDABLE bindableRawId)
  Q_PROPERTY(QString name READ name NOTIFY nameChanged BINDABLE bindableName)
  Q_PROPERTY(QString resolutions READ resolutions NOTIFY resolutionsChanged BINDABLE bindableResolutions)
 public:
  explicit RawInfo(QObject* parent) : QObject(parent) {}
  QString rawId() const { return rawId_.value(); }
  QBindable<QString> bindableRawId() { return &rawId_; }
  QString name() const { return name_.value(); }
  QBindable<QString> bindableName() { return &name_; }
  // Every offered resolution as "W x H:", in list order, without repeats.
  QString resolutions() const { return resolutions_.value(); }
  QBindable<QString> bindableResolutions() { return &resolutions_; }

 Q_SIGNALS:
  void rawIdChanged();
  void nameChanged();
  void resolutionsChanged();

 private:
  friend class RawController;
  Q_OBJECT_BINDABLE_PROPERTY(RawInfo, QString, rawId_, &RawInfo::rawIdChanged)
  Q_OBJECT_BINDABLE_PROPERTY(RawInfo, QString, name_, &RawInfo::nameChanged)
  Q_OBJECT_BINDABLE_PROPERTY(RawInfo, QString, resolutions_, &RawInfo::resolutionsChanged)
};

class RawController : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString rawId READ rawId NOTIFY rawIdChanged BINDABLE bindableRawId)
  Q_PROPERTY(bool permissionGranted READ permissionGranted NOTIFY permissionGrantedChanged BINDABLE
                 bindablePermissionGranted)
  Q_PROPERTY(Tessik::System::RawInfo* info READ info NOTIFY infoChanged BINDABLE bindableInfo)
  Q_PROPERTY(QString resolution READ resolution WRITE writeResolution NOTIFY resolutionChanged)
  Q_PROPERTY(QString pendingResolution READ pendingResolution WRITE writePendingResolution NOTIFY
                 pendingResolutionChanged)
  Q_PROPERTY(QString realResolution READ realResolution NOTIFY realResolutionChanged BINDABLE
                 bindableRealResolution)
  Q_PROPERTY(int todayDisconnectNumber READ todayDisconnectNumber NOTIFY todayDisconnectNumberChanged BINDABLE
                 bindableTodayDisconnectNumber)
  Q_PROPERTY(bool isConnect READ isConnect WRITE writeIsConnect NOTIFY isConnectChanged)
  Q_PROPERTY(bool showDisconnectPopUp READ showDisconnectPopUp WRITE writeShowDisconnectPopUp NOTIFY
                 showDisconnectPopUpChanged)
  Q_PROPERTY(bool showSysExtInstallGuide READ showSysExtInstallGuide WRITE writeShowSysExtInstallGuide NOTIFY
                 showSysExtInstallGuideChanged)
  Q_PROPERTY(QString deviceList READ deviceList NOTIFY deviceListChanged BINDABLE bindableDeviceList)
 public:
  // Announces this object as the QML singleton "RawController" (module
  // "Tessik.System.RawController" 0.1).
  explicit RawController(QObject* parent);

  void initPubsub(QPointer<Tessik::Pubsub::Service> service);
  // Marks the chip busy until a camera is open and reported available.
  void setSonixController(QPointer<SonixController> sonix);

  QString rawId() const { return rawId_.value(); }
  QBindable<QString> bindableRawId() { return &rawId_; }
  bool permissionGranted() const { return permissionGranted_.value(); }
  QBindable<bool> bindablePermissionGranted() { return &permissionGranted_; }
  // The list entry of the open camera, else the first one; null for an empty list.
  RawInfo* info() const { return info_.value(); }
  QBindable<RawInfo*> bindableInfo() { return &info_; }
  QString resolution() const { return resolution_.value(); }
  void writeResolution(const QString& value);
  QString pendingResolution() const { return pendingResolution_.value(); }
  void writePendingResolution(const QString& value);
  QString realResolution() const { return realResolution_.value(); }
  QBindable<QString> bindableRealResolution() { return &realResolution_; }
  int todayDisconnectNumber() const { return todayDisconnectNumber_.value(); }
  QBindable<int> bindableTodayDisconnectNumber() { return &todayDisconnectNumber_; }
  bool isConnect() const { return isConnect_.value(); }
  void writeIsConnect(bool value);
  bool showDisconnectPopUp() const { return showDisconnectPopUp_.value(); }
  void writeShowDisconnectPopUp(bool value);
  bool showSysExtInstallGuide() const { return showSysExtInstallGuide_.value(); }
  void writeShowSysExtInstallGuide(bool value);
  QString deviceList() const { return deviceList_.value(); }
  QBindable<QString> bindableDeviceList() { return &deviceList_; }

  // Lets tests of the windows set the connection without the bus.
  void setIsConnect(bool value);

 public Q_SLOTS:
  // Sends `resolution` to the camera as [W, H] ("raw.resolution", then
  // "ui.resolution"); a text without a positive width and height sends nothing.
  void broadcastResolution();

 public:
  Q_INVOKABLE void callCamPerm();
  Q_INVOKABLE void callMicPerm();
  Q_INVOKABLE void checkCamPerm();
  Q_INVOKABLE void checkMicPerm();

 Q_SIGNALS:
  void rawIdChanged();
  void permissionGrantedChanged();
  void infoChanged();
  void resolutionChanged();
  void resolutionChangedFromQml();
  void pendingResolutionChanged();
  void pendingResolutionChangedFromQml();
  void realResolutionChanged();
  void todayDisconnectNumberChanged();
  void isConnectChanged();
  void isConnectChangedFromQml();
  void showDisconnectPopUpChanged();
  void showDisconnectPopUpChangedFromQml();
  void showSysExtInstallGuideChanged();
  void showSysExtInstallGuideChangedFromQml();
  void deviceListChanged();
  void callCamPermResults(bool granted);
  void callMicPermResults(bool granted);

 private:
  void onRawId(const nlohmann::json& data);
  void onRawList(const nlohmann::json& data);
  void onDisconnect(const nlohmann::json& data);
  void updateInfo();
  void askPermission(const char* method, void (RawController::*result)(bool));

  QPointer<Tessik::Pubsub::Service> service_;
  QPointer<SonixController> sonix_;
  std::map<QString, RawInfo*> devices_;
  Q_OBJECT_BINDABLE_PROPERTY(RawController, QString, rawId_, &RawController::rawIdChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(RawController, bool, permissionGranted_, true,
                                       &RawController::permissionGrantedChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(RawController, RawInfo*, info_, nullptr, &RawController::infoChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(RawController, QString, resolution_, QStringLiteral("1280 x 720"),
                                       &RawController::resolutionChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(RawController, QString, pendingResolution_, QStringLiteral("1280 x 720"),
                                       &RawController::pendingResolutionChanged)
  Q_OBJECT_BINDABLE_PROPERTY(RawController, QString, realResolution_, &RawController::realResolutionChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(RawController, int, todayDisconnectNumber_, 0,
                                       &RawController::todayDisconnectNumberChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(RawController, bool, isConnect_, false, &RawController::isConnectChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(RawController, bool, showDisconnectPopUp_, false,
                                       &RawController::showDisconnectPopUpChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(RawController, bool, showSysExtInstallGuide_, false,
                                       &RawController::showSysExtInstallGuideChanged)
  Q_OBJECT_BINDABLE_PROPERTY(RawController, QString, deviceList_, &RawController::deviceListChanged)
  bus::Subscriptions subscriptions_;  // last: the handlers end before the rest goes
};

}  // namespace Tessik::System
