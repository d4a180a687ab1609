// How the virtual camera is doing, as the windows show it: the frame rates in
// and out of the pipeline, which programs use the virtual camera and whether
// any does. It only listens to the bus. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QString>

#include "bus/qt/pubsub_service.h"

namespace Tessik::Controls {

class VcamController : public QObject {
  Q_OBJECT
  Q_PROPERTY(int fpsOutput READ fpsOutput NOTIFY fpsOutputChanged)
  Q_PROPERTY(int fpsInput READ fpsInput NOTIFY fpsInputChanged)
  Q_PROPERTY(QString vcamUser READ vcamUser NOTIFY vcamUserChanged)
  Q_PROPERTY(bool vcamUsed READ vcamUsed NOTIFY vcamUsedChanged BINDABLE bindableVcamUsed)
  Q_PROPERTY(bool extNeedReboot READ extNeedReboot NOTIFY extNeedRebootChanged)
 public:
  // Announces this object as the QML singleton "VcamController" (module
  // "Tessik.Controls.VcamController" 0.1).
  explicit VcamController(QObject* parent);

  // Subscribes "image_pipe.fps_output", "image_pipe.fps_input",
  // "image_pipe.vcam_user_info" and "image_pipe.vcam_used" when the service lives.
  void initPubsub(const QPointer<Tessik::Pubsub::Service>& service);

  int fpsOutput() const { return fpsOutput_.value(); }
  int fpsInput() const { return fpsInput_.value(); }
  QString vcamUser() const { return vcamUser_.value(); }
  // Some program is using the virtual camera.
  bool vcamUsed() const { return vcamUsed_.value(); }
  QBindable<bool> bindableVcamUsed() { return &vcamUsed_; }
  bool extNeedReboot() const { return false; }

  // What "image_pipe.vcam_used" does; the window code's tests drive it directly.
  void setVcamUsed(bool value);

 Q_SIGNALS:
  void fpsOutputChanged();
  void fpsInputChanged();
  void vcamUserChanged();
  void vcamUsedChanged();
  void extNeedRebootChanged();

 private:
  void onUserInfo(const nlohmann::json& data);

  QPointer<Tessik::Pubsub::Service> service_;
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(VcamController, int, fpsOutput_, 0, &VcamController::fpsOutputChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(VcamController, int, fpsInput_, 0, &VcamController::fpsInputChanged)
  Q_OBJECT_BINDABLE_PROPERTY(VcamController, QString, vcamUser_, &VcamController::vcamUserChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(VcamController, bool, vcamUsed_, false, &VcamController::vcamUsedChanged)
  bus::Subscriptions subscriptions_;  // last: the handlers end before the rest goes
};

}  // namespace Tessik::Controls
