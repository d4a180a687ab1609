// The root object of the Qt side: it owns the bus service, the program icon
// and the QML-facing controllers by value, builds them in a fixed order, wires
// them to the bus and to each other, registers itself as the QML singleton
// "App" (module "Tessik") and loads the windows. GUI thread only.
//
// Members come in construction order; destruction runs the other way.
#pragma once

#include <QDBusConnection>
#include <QIcon>
#include <QObject>
#include <QProperty>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>

#include "absl/status/status.h"

#include "app/feedback_controller.h"
#include "app/link_opener.h"
#include "app/popups.h"
#include "app/resume_source.h"
#include "app/tray.h"
#include "app/window_controller.h"
#include "bus/qt/pubsub_service.h"
#include "controllers/audio_controller.h"
#include "controllers/auth_controller.h"
#include "controllers/awb_gain_controller.h"
#include "controllers/blur_controller.h"
#include "controllers/cameraman_controller.h"
#include "controllers/color_grading_controller.h"
#include "controllers/config_controller.h"
#include "controllers/fw_update_controller.h"
#include "controllers/overlay_controller.h"
#include "controllers/preview_controller.h"
#include "controllers/raw_controller.h"
#include "controllers/sharpen_controller.h"
#include "controllers/sonix_controller.h"
#include "controllers/system_controller.h"
#include "controllers/uvc_controller.h"
#include "controllers/ux_controller.h"
#include "controllers/vcam_controller.h"

class Runguard;
class SentryGuard;
class InterruptPipe;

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
  Tessik::System::FwUpdateController* fwUpdateController() { return &fwUpdate_; }
  AuthController* authController() { return &auth_; }
  ConfigController* configController() { return &config_; }
  Tessik::Controls::AudioController* audioController() { return &audio_; }
  Tessik::Controls::AwbGainController* awbGainController() { return &awbGain_; }
  Tessik::Controls::BlurController* blurController() { return &blur_; }
  Tessik::Controls::CameramanController* cameramanController() { return &cameraman_; }
  Tessik::Controls::ColorGradingController* colorGradingController() { return &colorGrading_; }
  Tessik::Controls::OverlayController* overlayController() { return &overlay_; }
  Tessik::Controls::SharpenController* sharpenController() { return &sharpen_; }
  Tessik::Controls::UvcController* uvcController() { return &uvc_; }
  Tessik::Controls::VcamController* vcamController() { return &vcam_; }
  PopupController* popupController() { return &popup_; }
  Tessik::Preview::PreviewController* previewController() { return &preview_; }
  Tessik::Ux::UxController* uxController() { return &ux_; }
  Tessik::Window::WindowController* windowController() { return &windows_; }
  NativeEventHandler* nativeEventHandler() { return &nativeEvents_; }

  // The Qt side of the process, on the main thread: the Qt application, the
  // fonts, one App, the show-request timer, the bus hub and the event loop.
  // Returns the loop's exit code, or 1 when the windows could not be loaded
  // (the backend has then been told to quit). `sentry` and `interrupts` may be
  // null. `afterFirstFrame`, when set, runs once on the GUI thread as soon as
  // a window has painted its first frame (or, in a run that paints none, ten
  // seconds into the loop): the place for work that may hold the GUI thread
  // for long, which no first window is to wait for. `onQuit`, when set, runs
  // once on the GUI thread when the event loop is about to end.
  static int run(int argc, char** argv, Runguard& guard, SentryGuard* sentry, InterruptPipe* interrupts,
                 std::function<void()> afterFirstFrame = nullptr, std::function<void()> onQuit = nullptr);
  // The program's font, Inter in its nine weights from the resources.
  static void installFonts();

  // The shared frame memory the pipeline writes and the preview reads: the
  // program's own, or $TESSIK_FRAME_MAPPING (tests of the whole program, so
  // they never meet another running copy).
  static std::string frameMappingName();

  // Opens the windows' links and says when one could not be opened.
  LinkOpener* linkOpener() { return &links_; }

  // Whether every window document loaded.
  const absl::Status& windowsStatus() const { return windowsStatus_; }

  // How restartApp starts the new instance in `folder` (tests replace it): true when started.
  using StartDetached = std::function<bool(const QString& program, const QStringList& args, const QString& folder)>;
  void setStartDetached(StartDetached start) { startDetached_ = std::move(start); }

  // Parses `data` as one JSON value and publishes it; a text that is not one
  // JSON value is logged (WARN) and nothing is published.
  Q_INVOKABLE void broadcast(const QString& topic, const QString& event, const QString& data);
  // Starts `program` with `args` as its one argument.
  Q_INVOKABLE void startProcess(const QString& program, const QString& args);
  Q_INVOKABLE void debugLog(const QString& message);
  // Starts a new instance that replaces this one and quits; a failed start is
  // logged and this instance stays up.
  Q_INVOKABLE void restartApp();
  // Tells every backend subscriber to stop ("ui.quit_app").
  Q_INVOKABLE void shutdown();
  Q_INVOKABLE void showAboutQt();
  Q_INVOKABLE float maxDevicePixelRatio() const;
  // Ends the Qt event loop; the normal shutdown follows.
  Q_INVOKABLE void exitApp();
  Q_INVOKABLE QString getSemVer() const;
  Q_INVOKABLE QString getTag() const;
  Q_INVOKABLE QString getSwVer() const;
  // Where a file dialog for the user's pictures starts: their pictures folder,
  // or their home when they have none.
  Q_INVOKABLE QUrl picturesFolder() const;

 Q_SIGNALS:
  void pubsubChanged();
  void iconChanged();
  void feedbackChanged();
  void trayChanged();
  void appPathChanged();

 private:
  static Tessik::Preview::PreviewOptions previewOptions();
  static FeedbackController::Versions versions();

  Tessik::Pubsub::Service pubsub_;
  QIcon icon_;
  Tessik::System::FwUpdateController fwUpdate_{this};
  Tessik::System::RawController raw_{this};
  Tessik::System::SonixController sonix_{this};
  Tessik::System::SystemController system_{this};
  FeedbackController feedback_{&pubsub_, &sonix_, &system_, versions(), this};
  TrayController tray_{icon_, &pubsub_, &feedback_, [this] { exitApp(); }, this};
  Q_OBJECT_BINDABLE_PROPERTY(App, QString, appPath_, &App::appPathChanged)
  AuthController auth_{this};
  ConfigController config_{this};
  Tessik::Controls::AudioController audio_{this};
  Tessik::Controls::AwbGainController awbGain_{this};
  Tessik::Controls::BlurController blur_{this};
  Tessik::Controls::CameramanController cameraman_{this};
  Tessik::Controls::ColorGradingController colorGrading_{this};
  Tessik::Controls::OverlayController overlay_{this};
  Tessik::Controls::SharpenController sharpen_{this};
  Tessik::Controls::UvcController uvc_{this};
  Tessik::Controls::VcamController vcam_{this};
  PopupController popup_{this};
  Tessik::Preview::PreviewController preview_{this, previewOptions()};
  // Without parent: a member only.
  Tessik::Ux::UxController ux_;
  Tessik::Window::WindowController windows_{this};
  NativeEventHandler nativeEvents_;
  // Not one of the Qt side's members proper: where the resume news comes from
  // on this platform. Goes before the handler it calls.
  std::unique_ptr<ResumeSource> resume_;
  absl::Status windowsStatus_;
  StartDetached startDetached_;
  LinkOpener links_{this};
  bus::Subscription linkNotOpened_;
  bus::Subscription restart_;  // last: ends before the rest goes
};
