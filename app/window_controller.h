// Owns the companions of every top-level window and decides when they open:
// loads the window documents, opens the onboarding or the main window by the
// onboarding state, keeps an opening window off the exact spot of another,
// opens the main window or the animation keyboard by itself when a call
// starts, tells the bus when the main window shows or hides, and carries the
// colour-correction and referral state the windows display.
//
// The application object constructs it, makes the set-up calls once each in
// the order declared below, then calls initializeWindows. Every link is
// guarded; an operation whose link is gone does nothing. GUI thread only.
#pragma once

#include <QGuiApplication>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QString>
#include <QUrl>
#include <memory>

#include "absl/status/status.h"
#include "app/base_window.h"
#include "app/setting_window.h"
#include "bus/pubsub.h"
#include "bus/qt/pubsub_service.h"
#include "controllers/auth_controller.h"
#include "controllers/config_controller.h"
#include "controllers/preview_controller.h"
#include "controllers/raw_controller.h"
#include "controllers/sonix_controller.h"
#include "controllers/vcam_controller.h"

namespace Tessik::Window {

// Where each top-level document lives. The program's come from the
// resources; tests hand in documents of their own.
struct WindowDocuments {
  QUrl main;
  QUrl onboarding;
  QUrl resolutionWarning;
  QUrl setting;
  QUrl referral;
  QUrl animationKeyboard;
  QUrl popups;  // the popup host: its root is an Item

  static WindowDocuments resources();
};

class WindowController : public QObject {
  Q_OBJECT
  Q_PROPERTY(Tessik::Window::BaseWindow* main READ main NOTIFY mainChanged)
  Q_PROPERTY(Tessik::Window::BaseWindow* onboarding READ onboarding NOTIFY onboardingChanged)
  Q_PROPERTY(Tessik::Window::BaseWindow* resolutionWarning READ resolutionWarning NOTIFY resolutionWarningChanged)
  Q_PROPERTY(Tessik::Window::SettingWindow* setting READ setting NOTIFY settingChanged)
  Q_PROPERTY(Tessik::Window::BaseWindow* referral READ referral NOTIFY referralChanged)
  Q_PROPERTY(Tessik::Window::BaseWindow* animationKeyboard READ animationKeyboard NOTIFY animationKeyboardChanged)
  Q_PROPERTY(Tessik::Window::BaseWindow* workaround READ workaround NOTIFY workaroundChanged)
  Q_PROPERTY(QString colorCard READ colorCard NOTIFY colorCardChanged BINDABLE bindableColorCard)
  Q_PROPERTY(QString refLink READ refLink NOTIFY refLinkChanged BINDABLE bindableRefLink)
  Q_PROPERTY(QString colorCorrectionStatus READ colorCorrectionStatus NOTIFY colorCorrectionStatusChanged BINDABLE
                 bindableColorCorrectionStatus)
  Q_PROPERTY(bool colorCorrectionStarted READ colorCorrectionStarted NOTIFY colorCorrectionStartedChanged BINDABLE
                 bindableColorCorrectionStarted)
  Q_PROPERTY(bool colorCardOverlayVisibility READ colorCardOverlayVisibility WRITE setColorCardOverlayVisibility
                 NOTIFY colorCardOverlayVisibilityChanged BINDABLE bindableColorCardOverlayVisibility)

 public:
  // Free pixels by which an opening window is moved off another's corner.
  static constexpr int kCascadeStep = 32;

  // Also announces this object as the QML singleton "WindowController"
  // (module "Tessik.Window.WindowController" 0.1).
  explicit WindowController(QObject* parent);
  // Deletes every root object of the QML engine (the windows and the popup
  // host) before anything of its own goes.
  ~WindowController() override;

  // Set-up, in this order.
  void setApplication(QPointer<QGuiApplication> application);
  void initPubsub(QPointer<Tessik::Pubsub::Service> service);
  void setAuthController(QPointer<AuthController> auth);
  void setConfigController(QPointer<ConfigController> config);
  void setPreviewController(QPointer<Tessik::Preview::PreviewController> preview);
  void setSonixController(QPointer<Tessik::System::SonixController> sonix);
  void setRawController(QPointer<Tessik::System::RawController> raw);
  void setVcamController(QPointer<Tessik::Controls::VcamController> vcam);

  // Loads the window documents in ascending URL order, then the popup host,
  // each attached to its companion (and hidden) as it is created. The first
  // document that cannot be created, or whose root has the wrong type, stops
  // the loading; its message comes back here, once the engine is done with it.
  absl::Status initializeWindows();
  absl::Status initializeWindows(const WindowDocuments& documents);

  BaseWindow* main() { return &main_; }
  BaseWindow* onboarding() { return &onboarding_; }
  BaseWindow* resolutionWarning() { return &resolutionWarning_; }
  SettingWindow* setting() { return &setting_; }
  BaseWindow* referral() { return &referral_; }
  BaseWindow* animationKeyboard() { return &animationKeyboard_; }
  BaseWindow* workaround() { return &workaround_; }
  // The six companions in their fixed order (workaround is not among them).
  const QList<BaseWindow*>& windows() const { return windows_; }

  QString colorCard() const { return colorCard_.value(); }
  QBindable<QString> bindableColorCard() { return &colorCard_; }
  QString refLink() const { return refLink_.value(); }
  QBindable<QString> bindableRefLink() { return &refLink_; }
  QString colorCorrectionStatus() const { return colorCorrectionStatus_.value(); }
  QBindable<QString> bindableColorCorrectionStatus() { return &colorCorrectionStatus_; }
  bool colorCorrectionStarted() const { return colorCorrectionStarted_.value(); }
  QBindable<bool> bindableColorCorrectionStarted() { return &colorCorrectionStarted_; }
  bool colorCardOverlayVisibility() const { return colorCardOverlayVisibility_.value(); }
  QBindable<bool> bindableColorCardOverlayVisibility() { return &colorCardOverlayVisibility_; }
  void setColorCardOverlayVisibility(bool value);

  // Card scan on, then (once answered) the run; failures are only logged.
  Q_INVOKABLE void startColorCorrection();
  // Card scan off and the run stopped; failures are only logged.
  Q_INVOKABLE void stopColorCorrection();
  // The window the onboarding state calls for: onboarding (after telling the
  // bus "ui.install_check") in the onboarding states, main in Tutorial and Main.
  Q_INVOKABLE void open();
  Q_INVOKABLE void close();

 Q_SIGNALS:
  void mainChanged();
  void onboardingChanged();
  void resolutionWarningChanged();
  void settingChanged();
  void referralChanged();
  void animationKeyboardChanged();
  void workaroundChanged();
  void colorCardChanged();
  void refLinkChanged();
  void colorCorrectionStatusChanged();
  void colorCorrectionStartedChanged();
  void colorCardOverlayVisibilityChanged();
  // Raised after colorCardOverlayVisibilityChanged for a write; for QML only.
  void colorCardOverlayVisibilityChangedFromQml();

 public Q_SLOTS:
  // The cascade: every hidden window lying within a step of a visible one's
  // corner moves on by one step, once per such window.
  void onWindowWillBeOpened();

 private:
  void publish(const char* topic, const char* event);
  void onCamUsedChanged();   // auto-open rule for the camera in use
  void onVcamUsedChanged();  // auto-open rule for the virtual camera in use
  void onVcamCallStart();    // auto-open rule for the animation keyboard

  BaseWindow main_{this};
  BaseWindow onboarding_{this};
  BaseWindow resolutionWarning_{this};
  SettingWindow setting_{this};
  BaseWindow referral_{this};
  BaseWindow animationKeyboard_{this};
  BaseWindow workaround_{nullptr};

  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(WindowController, QString, colorCard_, QStringLiteral("{}"),
                                       &WindowController::colorCardChanged)
  Q_OBJECT_BINDABLE_PROPERTY(WindowController, QString, refLink_, &WindowController::refLinkChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(WindowController, QString, colorCorrectionStatus_, QStringLiteral("{}"),
                                       &WindowController::colorCorrectionStatusChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(WindowController, bool, colorCorrectionStarted_, false,
                                       &WindowController::colorCorrectionStartedChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(WindowController, bool, colorCardOverlayVisibility_, false,
                                       &WindowController::colorCardOverlayVisibilityChanged)

  QList<BaseWindow*> windows_;

  QPointer<QGuiApplication> application_;
  QPointer<Tessik::Pubsub::Service> service_;
  QPointer<AuthController> auth_;
  QPointer<ConfigController> config_;
  QPointer<Tessik::Preview::PreviewController> preview_;
  QPointer<Tessik::System::SonixController> sonix_;
  QPointer<Tessik::System::RawController> raw_;
  QPointer<Tessik::Controls::VcamController> vcam_;
  QMetaObject::Connection stateLink_;
  QMetaObject::Connection camUsedLink_;
  QMetaObject::Connection vcamUsedLink_;

  std::shared_ptr<Tessik::Pubsub::Interface> interface_;
  std::shared_ptr<pubsub::ColorCorrectionClient> client_;
  // A stop whose requests are still unanswered: the header's button and the
  // overlay both stop a run as the preview closes, and that one stop serves both.
  std::shared_ptr<int> stop_requests_left_;
  bus::Subscriptions subscriptions_;  // last: the handlers end before the client and the rest go
};

}  // namespace Tessik::Window
