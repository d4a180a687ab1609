/*
 * Derives one flag, opened, from the user's open flag and the left panel's, and lets the rest
 * follow from it: a change is published on the bus, then switches the frame feed, and a close also
 * stops the auto-hide timer. QML, the auth state, the sonix controller's availability and the
 * timer write the source flags and never opened itself. The other controllers and the service are
 * held through guarded pointers that are tested for null before use, so they may be absent.
 */
#include "controllers/preview_controller.h"


#include "controllers/property_write.h"
#include "controllers/qml_singleton.h"

namespace Tessik::Preview {

namespace {
constexpr int kTutorialState = 6;  // QAuthState::Enum::Tutorial
}

QString buildChannel() { return QStringLiteral(TESSIK_BUILD_CHANNEL); }

QString tutorialUrlFor(const QString& channel) {
  const char* host = channel == QLatin1String("prod") ? TESSIK_HELP_HOST_PROD : TESSIK_HELP_HOST_STAGING;
  return QStringLiteral("https://%1/tutorial/").arg(QLatin1String(host));
}

PreviewController::PreviewController(QObject* parent, PreviewOptions options)
    : QObject(parent),
      vcam_(new VcamHandler(this, std::move(options.readers), std::move(options.videoInputs))),
      autoHideTimer_(new QTimer(this)) {
  // With the panel already open, opening the preview leaves this true, so openedChanged stays
  // silent and nothing is published or switched twice.
  opened_.setBinding([this] { return previewOpened_.value() || leftPanelOpened_.value(); });
  autoHideTimer_->setSingleShot(true);
  autoHideTimer_->setInterval(options.autoHideAfter);
  // The bus hears of the change before the feed starts or stops.
  connect(this, &PreviewController::openedChanged, this, &PreviewController::publishOpened);
  connect(this, &PreviewController::openedChanged, this, &PreviewController::followOpened);
  connect(this, &PreviewController::focusesChanged, this, &PreviewController::onFocusesChanged);
  connect(autoHideTimer_, &QTimer::timeout, this, &PreviewController::onAutoHideTimeout);
  storeIfChanged(tutorialUrl_, tutorialUrlFor(options.buildChannel));
  QmlSingleton<PreviewController>::announce(this);
}

PreviewController::~PreviewController() {
  autoHideTimer_->stop();
  // The binding reads members that go before it.
  opened_.takeBinding();
}

// The state auth already holds is not applied here; the preview moves at its next change.
void PreviewController::setAuthController(QPointer<AuthController> auth) {
  auth_ = std::move(auth);
  if (!auth_.isNull())
    connect(auth_.data(), &AuthController::stateChanged, this, &PreviewController::onAuthStateChanged);
}

void PreviewController::setConfigController(QPointer<ConfigController> config) { config_ = std::move(config); }

void PreviewController::setSonixController(QPointer<Tessik::System::SonixController> sonix) {
  sonix_ = std::move(sonix);
  if (!sonix_.isNull())
    connect(sonix_.data(), &Tessik::System::SonixController::availableChanged, this,
            &PreviewController::onSonixAvailableChanged);
}

// The old handlers are dropped before the service is replaced. A null service is still handed to
// the feed, then ends the wiring.
void PreviewController::initPubsub(QPointer<Tessik::Pubsub::Service> service) {
  subscriptions_.reset();
  service_ = std::move(service);
  vcam_->initPubsub(service_);
  if (service_.isNull()) return;
  subscriptions_ += service_->subscribe(
      "raw.raw_capture_failed", [this](const Event::EventPtr&) { storeIfChanged(showCameraErrorMessage_, true); });
  subscriptions_ += service_->subscribe(
      "raw.raw_capture", [this](const Event::EventPtr&) { storeIfChanged(showCameraErrorMessage_, false); });
}

void PreviewController::setPreviewOpened(bool value) {
  writeFromQml(previewOpened_, value, this, &PreviewController::previewOpenedChangedFromQml);
}

void PreviewController::setTutorialColorTuningOpened(bool value) {
  writeFromQml(tutorialColorTuningOpened_, value, this, &PreviewController::tutorialColorTuningOpenedChangedFromQml);
}

void PreviewController::setTutorialUrl(const QString& value) {
  writeFromQml(tutorialUrl_, value, this, &PreviewController::tutorialUrlChangedFromQml);
}

void PreviewController::setLeftPanelOpened(bool value) {
  writeFromQml(leftPanelOpened_, value, this, &PreviewController::leftPanelOpenedChangedFromQml);
}

void PreviewController::setFocuses(int value) {
  writeFromQml(focuses_, value, this, &PreviewController::focusesChangedFromQml);
}

void PreviewController::publishOpened() {
  if (!service_.isNull()) service_->publish("app.preview_active", Tessik::Pubsub::Json(opened()));
}

void PreviewController::followOpened() {
  vcam_->assignEnabled(opened());
  if (!opened()) autoHideTimer_->stop();
}

// Calling start on a running timer begins the whole interval anew, so a drop from 0 to -1
// postpones the hiding.
void PreviewController::onFocusesChanged() {
  if (focuses() <= 0) {
    autoHideTimer_->start();
  } else {
    autoHideTimer_->stop();
  }
}

bool PreviewController::autoHideWanted() const {
  return !config_.isNull() && config_->ux()->autoHidePreviewEnabled();
}

// The conditions are tested when the timer fires, not when it starts, so a preference changed
// during the wait counts. The flag is stored directly, without the FromQml signal, and autoHide
// comes after the close has taken effect.
void PreviewController::onAutoHideTimeout() {
  if (!autoHideWanted() || !previewOpened() || leftPanelOpened()) return;
  storeIfChanged(previewOpened_, false);
  Q_EMIT autoHide();
}

// Any state but the tutorial clears the user's flag, even if QML had set it; the left panel's flag
// stays.
void PreviewController::onAuthStateChanged() {
  if (auth_.isNull()) return;
  storeIfChanged(previewOpened_, auth_->state() == kTutorialState);
}

// Becoming available again does not reopen the preview.
void PreviewController::onSonixAvailableChanged() {
  if (sonix_.isNull()) return;
  if (!sonix_->available()) storeIfChanged(previewOpened_, false);
}

}  // namespace Tessik::Preview
