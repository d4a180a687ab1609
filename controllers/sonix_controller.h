// The camera module's status as the windows read it. Stand-in: tests set the
// values; the bus handlers of the real controller are not here. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QString>

#include "bus/qt/pubsub_service.h"

namespace Tessik::System {

class SonixController : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString serialNumber READ serialNumber NOTIFY serialNumberChanged BINDABLE bindableSerialNumber)
  Q_PROPERTY(QString fwVersion READ fwVersion NOTIFY fwVersionChanged BINDABLE bindableFwVersion)
  Q_PROPERTY(bool camUsed READ camUsed NOTIFY camUsedChanged BINDABLE bindableCamUsed)
 public:
  // Registers this object as the QML singleton "SonixController" (module
  // "Tessik.System.SonixController" 0.1).
  explicit SonixController(QObject* parent);

  void initPubsub(QPointer<Tessik::Pubsub::Service> service);

  QString serialNumber() const { return serialNumber_.value(); }
  QBindable<QString> bindableSerialNumber() { return &serialNumber_; }
  void setSerialNumber(const QString& value);
  QString fwVersion() const { return fwVersion_.value(); }
  QBindable<QString> bindableFwVersion() { return &fwVersion_; }
  void setFwVersion(const QString& value);
  // Some program has the camera open.
  bool camUsed() const { return camUsed_.value(); }
  QBindable<bool> bindableCamUsed() { return &camUsed_; }
  void setCamUsed(bool value);

 Q_SIGNALS:
  void serialNumberChanged();
  void fwVersionChanged();
  void camUsedChanged();

 private:
  QPointer<Tessik::Pubsub::Service> service_;
  Q_OBJECT_BINDABLE_PROPERTY(SonixController, QString, serialNumber_, &SonixController::serialNumberChanged)
  Q_OBJECT_BINDABLE_PROPERTY(SonixController, QString, fwVersion_, &SonixController::fwVersionChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(SonixController, bool, camUsed_, false, &SonixController::camUsedChanged)
};

}  // namespace Tessik::System
