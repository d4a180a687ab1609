// The camera chip's status: serial number and firmware version, whether the
// camera and its microphone are in use, the microphone gain, the hard reset,
// and `available`, false while any part of the program holds a busy reason on
// the chip ("fw_update", "raw_existance", "raw_availibility", "hard_reset").
// GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QSet>
#include <QString>
#include <QTimer>
#include <chrono>

#include "bus/qt/pubsub_service.h"

namespace Tessik::System {

class SonixController : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString serialNumber READ serialNumber NOTIFY serialNumberChanged BINDABLE bindableSerialNumber)
  Q_PROPERTY(QString fwVersion READ fwVersion NOTIFY fwVersionChanged BINDABLE bindableFwVersion)
  Q_PROPERTY(bool hardResetOnProgress READ hardResetOnProgress NOTIFY hardResetOnProgressChanged BINDABLE
                 bindableHardResetOnProgress)
  Q_PROPERTY(bool camUsed READ camUsed NOTIFY camUsedChanged BINDABLE bindableCamUsed)
  Q_PROPERTY(bool micUsed READ micUsed NOTIFY micUsedChanged BINDABLE bindableMicUsed)
  Q_PROPERTY(bool available READ available NOTIFY availableChanged BINDABLE bindableAvailable)
  Q_PROPERTY(bool gainEnabled READ gainEnabled NOTIFY gainEnabledChanged BINDABLE bindableGainEnabled)
  Q_PROPERTY(bool dcCompEnabled READ dcCompEnabled NOTIFY dcCompEnabledChanged BINDABLE bindableDcCompEnabled)
  Q_PROPERTY(float gain READ gain NOTIFY gainChanged BINDABLE bindableGain)
 public:
  // Announces this object as the QML singleton "SonixController" (module
  // "Tessik.System.SonixController" 0.1).
  explicit SonixController(QObject* parent);

  void initPubsub(QPointer<Tessik::Pubsub::Service> service);

  // Adds (usage true) or withdraws a busy reason; `available` follows.
  Q_INVOKABLE void setUsage(const QString& user, bool usage);
  // Asks for a hard reset of the device. A reset that has not reported back
  // within the reset time-out is given up: the reason is withdrawn with a
  // warning, so the chip does not stay busy for the rest of the run.
  Q_INVOKABLE void hardReset();
  void setHardResetTimeout(std::chrono::milliseconds timeout) { resetTimeout_ = timeout; }

  QString serialNumber() const { return serialNumber_.value(); }
  QBindable<QString> bindableSerialNumber() { return &serialNumber_; }
  QString fwVersion() const { return fwVersion_.value(); }
  QBindable<QString> bindableFwVersion() { return &fwVersion_; }
  bool hardResetOnProgress() const { return hardResetOnProgress_.value(); }
  QBindable<bool> bindableHardResetOnProgress() { return &hardResetOnProgress_; }
  bool camUsed() const { return camUsed_.value(); }
  QBindable<bool> bindableCamUsed() { return &camUsed_; }
  bool micUsed() const { return micUsed_.value(); }
  QBindable<bool> bindableMicUsed() { return &micUsed_; }
  bool available() const { return available_.value(); }
  QBindable<bool> bindableAvailable() { return &available_; }
  bool gainEnabled() const { return gainEnabled_.value(); }
  QBindable<bool> bindableGainEnabled() { return &gainEnabled_; }
  bool dcCompEnabled() const { return dcCompEnabled_.value(); }
  QBindable<bool> bindableDcCompEnabled() { return &dcCompEnabled_; }
  float gain() const { return gain_.value(); }
  QBindable<float> bindableGain() { return &gain_; }

  // Let tests of the windows set the values the bus would bring.
  void setSerialNumber(const QString& value);
  void setFwVersion(const QString& value);
  void setCamUsed(bool value);

 Q_SIGNALS:
  void serialNumberChanged();
  void fwVersionChanged();
  void hardResetOnProgressChanged();
  void camUsedChanged();
  void micUsedChanged();
  void availableChanged();
  void gainEnabledChanged();
  void dcCompEnabledChanged();
  void gainChanged();

 private:
  void onSonixInfo(const nlohmann::json& data);
  void onMicGain(const nlohmann::json& data);
  void finishHardReset();
  void onHardResetTimeout();

  QPointer<Tessik::Pubsub::Service> service_;
  QSet<QString> busy_;
  QTimer resetTimer_;
  std::chrono::milliseconds resetTimeout_{std::chrono::seconds(60)};
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(SonixController, QString, serialNumber_, QStringLiteral("n/a"),
                                       &SonixController::serialNumberChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(SonixController, QString, fwVersion_, QStringLiteral("n/a"),
                                       &SonixController::fwVersionChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(SonixController, bool, hardResetOnProgress_, false,
                                       &SonixController::hardResetOnProgressChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(SonixController, bool, camUsed_, false, &SonixController::camUsedChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(SonixController, bool, micUsed_, false, &SonixController::micUsedChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(SonixController, bool, available_, true, &SonixController::availableChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(SonixController, bool, gainEnabled_, false,
                                       &SonixController::gainEnabledChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(SonixController, bool, dcCompEnabled_, false,
                                       &SonixController::dcCompEnabledChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(SonixController, float, gain_, 0.0f, &SonixController::gainChanged)
  bus::Subscriptions subscriptions_;  // last: the handlers end before the rest goes
};

}  // namespace Tessik::System
