// The virtual camera's status as the windows read it. Stand-in: tests set the
// value; the bus handlers of the real controller are not here. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProperty>

#include "bus/qt/pubsub_service.h"

namespace Tessik::Controls {

class VcamController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool vcamUsed READ vcamUsed NOTIFY vcamUsedChanged BINDABLE bindableVcamUsed)
 public:
  // Registers this object as the QML singleton "VcamController" (module
  // "Tessik.Controls.VcamController" 0.1).
  explicit VcamController(QObject* parent);

  void initPubsub(QPointer<Tessik::Pubsub::Service> service);

  // Some program is using the virtual camera.
  bool vcamUsed() const { return vcamUsed_.value(); }
  QBindable<bool> bindableVcamUsed() { return &vcamUsed_; }
  void setVcamUsed(bool value);

 Q_SIGNALS:
  void vcamUsedChanged();

 private:
  QPointer<Tessik::Pubsub::Service> service_;
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(VcamController, bool, vcamUsed_, false, &VcamController::vcamUsedChanged)
};

}  // namespace Tessik::Controls
