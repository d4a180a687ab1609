// The main window's live preview: whether the user or the left panel has it
// open, the colour-tuning tutorial overlay, how many of the program's windows
// hold the focus and whether starting the camera failed. `opened` switches the
// frame feed, is announced on the bus as "app.preview_active", and closes by
// itself 30 s after the windows lost the focus when the user asks for that.
// GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QString>
#include <QTimer>
#include <chrono>

#include "bus/qt/pubsub_service.h"
#include "controllers/auth_controller.h"
#include "controllers/config_controller.h"
#include "controllers/preview_feed.h"
#include "controllers/sonix_controller.h"

namespace Tessik::Preview {

// The build channel the program was built for ("prod" for the released program).
QString buildChannel();

// Seams for tests; the defaults are what the program runs with.
struct PreviewOptions {
  FrameReaderFactory readers = sharedMemoryReaders();
  VideoInputDescriptions videoInputs = systemVideoInputs();
  QString buildChannel = Tessik::Preview::buildChannel();
  std::chrono::milliseconds autoHideAfter{30000};
};

// The help site's tutorial address for a build channel: "prod" exactly gives
// the production site, any other text the staging one. Ends with a slash, as
// QML appends the page name.
QString tutorialUrlFor(const QString& channel);

class PreviewController : public QObject {
  Q_OBJECT
  Q_PROPERTY(Tessik::Preview::VcamHandler* vcam READ vcam NOTIFY vcamChanged)
  Q_PROPERTY(bool previewOpened READ previewOpened WRITE setPreviewOpened NOTIFY previewOpenedChanged BINDABLE
                 bindablePreviewOpened)
  Q_PROPERTY(bool tutorialColorTuningOpened READ tutorialColorTuningOpened WRITE setTutorialColorTuningOpened
                 NOTIFY tutorialColorTuningOpenedChanged BINDABLE bindableTutorialColorTuningOpened)
  Q_PROPERTY(QString tutorialUrl READ tutorialUrl WRITE setTutorialUrl NOTIFY tutorialUrlChanged BINDABLE
                 bindableTutorialUrl)
  Q_PROPERTY(bool leftPanelOpened READ leftPanelOpened WRITE setLeftPanelOpened NOTIFY leftPanelOpenedChanged
                 BINDABLE bindableLeftPanelOpened)
  Q_PROPERTY(bool opened READ opened NOTIFY openedChanged BINDABLE bindableOpened)
  Q_PROPERTY(int focuses READ focuses WRITE setFocuses NOTIFY focusesChanged BINDABLE bindableFocuses)
  Q_PROPERTY(bool showCameraErrorMessage READ showCameraErrorMessage NOTIFY showCameraErrorMessageChanged BINDABLE
                 bindableShowCameraErrorMessage)
 public:
  // Announces this object as the QML singleton "PreviewController" (module
  // "Tessik.Preview.PreviewController" 0.1).
  explicit PreviewController(QObject* parent, PreviewOptions options = {});
  ~PreviewController() override;

  void setAuthController(QPointer<AuthController> auth);
  void setConfigController(QPointer<ConfigController> config);
  void setSonixController(QPointer<Tessik::System::SonixController> sonix);
  void initPubsub(QPointer<Tessik::Pubsub::Service> service);

  VcamHandler* vcam() { return vcam_; }

  bool previewOpened() const { return previewOpened_.value(); }
  QBindable<bool> bindablePreviewOpened() { return &previewOpened_; }
  void setPreviewOpened(bool value);

  bool tutorialColorTuningOpened() const { return tutorialColorTuningOpened_.value(); }
  QBindable<bool> bindableTutorialColorTuningOpened() { return &tutorialColorTuningOpened_; }
  void setTutorialColorTuningOpened(bool value);

  QString tutorialUrl() const { return tutorialUrl_.value(); }
  QBindable<QString> bindableTutorialUrl() { return &tutorialUrl_; }
  void setTutorialUrl(const QString& value);

  bool leftPanelOpened() const { return leftPanelOpened_.value(); }
  QBindable<bool> bindableLeftPanelOpened() { return &leftPanelOpened_; }
  void setLeftPanelOpened(bool value);

  // previewOpened or leftPanelOpened.
  bool opened() const { return opened_.value(); }
  QBindable<bool> bindableOpened() { return &opened_; }

  // Zero or less: none of the program's windows holds the focus.
  int focuses() const { return focuses_.value(); }
  QBindable<int> bindableFocuses() { return &focuses_; }
  void setFocuses(int value);

  bool showCameraErrorMessage() const { return showCameraErrorMessage_.value(); }
  QBindable<bool> bindableShowCameraErrorMessage() { return &showCameraErrorMessage_; }

  // Test access.
  bool autoHidePending() const { return autoHideTimer_->isActive(); }

 Q_SIGNALS:
  void vcamChanged();
  void previewOpenedChanged();
  void previewOpenedChangedFromQml();
  void tutorialColorTuningOpenedChanged();
  void tutorialColorTuningOpenedChangedFromQml();
  void tutorialUrlChanged();
  void tutorialUrlChangedFromQml();
  void leftPanelOpenedChanged();
  void leftPanelOpenedChangedFromQml();
  void openedChanged();
  void focusesChanged();
  void focusesChangedFromQml();
  void showCameraErrorMessageChanged();
  // The auto-hide closed the preview.
  void autoHide();

 private:
  void publishOpened();
  void followOpened();
  void onFocusesChanged();
  void onAutoHideTimeout();
  void onAuthStateChanged();
  void onSonixAvailableChanged();
  bool autoHideWanted() const;

  VcamHandler* vcam_;
  QTimer* autoHideTimer_;
  QPointer<AuthController> auth_;
  QPointer<ConfigController> config_;
  QPointer<Tessik::System::SonixController> sonix_;
  QPointer<Tessik::Pubsub::Service> service_;
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(PreviewController, bool, previewOpened_, false,
                                       &PreviewController::previewOpenedChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(PreviewController, bool, tutorialColorTuningOpened_, false,
                                       &PreviewController::tutorialColorTuningOpenedChanged)
  Q_OBJECT_BINDABLE_PROPERTY(PreviewController, QString, tutorialUrl_, &PreviewController::tutorialUrlChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(PreviewController, bool, leftPanelOpened_, false,
                                       &PreviewController::leftPanelOpenedChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(PreviewController, bool, opened_, false, &PreviewController::openedChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(PreviewController, int, focuses_, 0, &PreviewController::focusesChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(PreviewController, bool, showCameraErrorMessage_, false,
                                       &PreviewController::showCameraErrorMessageChanged)
  bus::Subscriptions subscriptions_;  // last: the handlers end before the rest goes
};

}  // namespace Tessik::Preview
