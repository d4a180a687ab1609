// The root object of the Qt side: it owns the bus service, the program icon
// and the QML-facing controllers by value, builds them in a fixed order, wires
// them to the bus and to each other, registers itself as the QML singleton
// "App" (module "Tessik") and loads the windows. GUI thread only.
//
// Members come in construction order; destruction runs the other way. The
// controllers that stand here so far are those the feedback, popup, tray and
// window code reach; the others join them in their places.
#pragma once

#include <QDBusConnection>
#include <QIcon>
#include <QObject>
#include <QProperty>
#include <QString>
#include <memory>

#include "app/feedback_controller.h"
#include "app/popups.h"
#include "app/resume_source.h"
#include "app/tray.h"
#include "app/window_controller.h"
#include "bus/qt/pubsub_service.h"
#include "controllers/auth_controller.h"
#include "controllers/config_controller.h"
#include "controllers/preview_controller.h"
#include "controllers/raw_controller.h"
#include "controllers/sonix_controller.h"
#include "controllers/system_controller.h"
#include "controllers/vcam_controller.h"

class App : public QObject {
  Q_OBJECT
  Q_PROPERTY(Tessik::Pubsub::Service* pubsub READ pubsub NOTIFY pubsubChanged)
  Q_PROPERTY(QIcon* icon READ icon NOTIFY iconChanged)
  Q_PROPERTY(FeedbackController* feedback READ feedback NOTIFY feedbackChanged)
  Q_PROPERTY(TrayController* tray READ tray NOTIFY trayChanged)
  Q_PROPERTY(QString appPath READ appPath NOTIFY appPathChanged BINDABLE bindableAppPath)

 public:
  // The bus endpoint "qt_app" is created here, so the bus hub must not have
  // started yet (a name gets its queue only then). The login manager's sleep
  // signal is followed on the system bus.
  explicit App(QObject* parent);
  // The same, following the sleep signal on `sleepBus` (tests use a private bus).
  App(QObject* parent, const QDBusConnection& sleepBus);
  ~App() override;

  Tessik::Pubsub::Service* pubsub() { return &pubsub_; }
  QIcon* icon() { return &icon_; }
  FeedbackController* feedback() { return &feedback_; }
  TrayController* tray() { return &tray_; }
  QString appPath() const { return appPath_.value(); }
  QBindable<QString> bindableAppPath() { return &appPath_; }
  void setAppPath(const QString& path);

  Tessik::System::RawController* rawController() { return &raw_; }
  Tessik::System::SonixController* sonixController() { return &sonix_; }
  Tessik::System::SystemController* systemController() { return &system_; }
  AuthController* authController() { return &auth_; }
  ConfigController* configController() { return &config_; }
  Tessik::Controls::VcamController* vcamController() { return &vcam_; }
  PopupController* popupController() { return &popup_; }
  Tessik::Preview::PreviewController* previewController() { return &preview_; }
  Tessik::Window::WindowController* windowController() { return &windows_; }
  NativeEventHandler* nativeEventHandler() { return &nativeEvents_; }

  // Ends the Qt event loop; the normal shutdown follows.
  Q_INVOKABLE void exitApp();
  Q_INVOKABLE QString getSemVer() const;
  Q_INVOKABLE QString getTag() const;
  Q_INVOKABLE QString getSwVer() const;

 Q_SIGNALS:
  void pubsubChanged();
  void iconChanged();
  void feedbackChanged();
  void trayChanged();
  void appPathChanged();

 private:
  Tessik::Pubsub::Service pubsub_;
  QIcon icon_;
  Tessik::System::RawController raw_{this};
  Tessik::System::SonixController sonix_{this};
  Tessik::System::SystemController system_{this};
  FeedbackController feedback_{this};
  TrayController tray_{this};
  Q_OBJECT_BINDABLE_PROPERTY(App, QString, appPath_, &App::appPathChanged)
  AuthController auth_{this};
  ConfigController config_{this};
  Tessik::Controls::VcamController vcam_{this};
  PopupController popup_{this};
  Tessik::Preview::PreviewController preview_{this};
  Tessik::Window::WindowController windows_{this};
  NativeEventHandler nativeEvents_;
  // Not one of the Qt side's members proper: where the resume news comes from
  // on this platform. Goes first, before the handler it calls.
  std::unique_ptr<ResumeSource> resume_;
};
