// The preview panel's state as the windows read it. Stand-in: tests set the
// value; the frame feed and bus handlers of the real controller are not here.
// GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProperty>

#include "bus/qt/pubsub_service.h"
#include "controllers/auth_controller.h"
#include "controllers/config_controller.h"
#include "controllers/sonix_controller.h"

namespace Tessik::Preview {

class PreviewController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool opened READ opened WRITE setOpened NOTIFY openedChanged BINDABLE bindableOpened)
 public:
  // Registers this object as the QML singleton "PreviewController" (module
  // "Tessik.Preview.PreviewController" 0.1).
  explicit PreviewController(QObject* parent);

  void setAuthController(QPointer<AuthController> auth);
  void setConfigController(QPointer<ConfigController> config);
  void setSonixController(QPointer<Tessik::System::SonixController> sonix);
  void initPubsub(QPointer<Tessik::Pubsub::Service> service);

  // The preview or the left panel is open.
  bool opened() const { return opened_.value(); }
  QBindable<bool> bindableOpened() { return &opened_; }
  void setOpened(bool value);

 Q_SIGNALS:
  void openedChanged();

 private:
  QPointer<AuthController> auth_;
  QPointer<ConfigController> config_;
  QPointer<Tessik::System::SonixController> sonix_;
  QPointer<Tessik::Pubsub::Service> service_;
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(PreviewController, bool, opened_, false, &PreviewController::openedChanged)
};

}  // namespace Tessik::Preview
