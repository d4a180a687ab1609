/*
 * Holds the program's six top-level windows and decides when they open, where they land and what
 * the bus hears of it. The constructor sets which auth states a window may open in,
 * initializeWindows() loads the QML documents and hands each native window to its wrapper, and the
 * setters attach the bus and the other controllers. Openings then come from an auth state change
 * or a direct open(), from bus events, or from a camera coming into use. A controller that is not
 * attached, or is gone, makes the step that needs it do nothing.
 */
#include "app/window_controller.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "bus/qt/qml_engine.h"
#include "controllers/assign.h"
#include "controllers/property_write.h"
#include "controllers/qml_singleton.h"
#include "platform/log/logger.h"

namespace Tessik::Window {

namespace {

const char* const kTag = "qt";

using Json = nlohmann::json;
using State = QAuthState::Enum;

// Compact JSON text, non-ASCII characters kept.
QString compactText(const Json& value) { return QString::fromStdString(value.dump()); }

// What the load callbacks found; read once loadQml has returned, since nothing
// may be thrown through the engine's signal emission.
struct LoadOutcome {
  // Empty means that the document loaded and had the expected type.
  std::optional<std::string> error;
};

}  // namespace

// The URLs are bound to the fields by position alone, so an entry moved here would load one
// window's document into another window's wrapper.
WindowDocuments WindowDocuments::resources() {
  return {
      QUrl("qrc:/Tessik/Window/Main/qml/MainWindow.qml"),
      QUrl("qrc:/Tessik/Window/Onboarding/qml/OnboardingWindow.qml"),
      QUrl("qrc:/Tessik/Window/Others/qml/ResolutionWarningWindow.qml"),
      QUrl("qrc:/Tessik/Window/Setting/qml/SettingWindow.qml"),
      QUrl("qrc:/Tessik/Window/Others/qml/ReferralWindow.qml"),
      QUrl("qrc:/Tessik/Window/Others/qml/AnimationKeyboardWindow.qml"),
      QUrl("qrc:/Tessik/Window/Others/qml/PopupWindows.qml"),
  };
}

WindowController::WindowController(QObject* parent) : QObject(parent) {
  windows_ = {&main_, &onboarding_, &resolutionWarning_, &setting_, &referral_, &animationKeyboard_};

  // These lists must agree with the switch in open(): a state routed there to a window but missing
  // from its list would ask for a window that may not open.
  onboarding_.setAllowedStates({int(State::Onboarding), int(State::VcamInstall), int(State::Questionnaire),
                                int(State::PermissionCheck)});
  main_.setAllowedStates({int(State::Tutorial), int(State::Main)});

  setting_.setAnchorWindow(&main_);
  referral_.setAnchorWindow(&main_);
  resolutionWarning_.setAnchorWindow(&setting_);
  resolutionWarning_.setSameScreenWithAnchor(true);

  connect(&main_, &BaseWindow::opened, this, [this] { publish("ui", "show_app"); });
  connect(&main_, &BaseWindow::closed, this, [this] { publish("ui", "hide_app"); });
  // After each window's own placement, which it linked first.
  for (BaseWindow* window : windows_) {
    connect(window, &BaseWindow::willBeOpened, this, &WindowController::onWindowWillBeOpened);
  }

  QmlSingleton<WindowController>::announce(this);
}

WindowController::~WindowController() {
  // The engine keeps no window beyond this object: they go first, while every
  // companion still exists. A shown window hides itself in QWindow's
  // destructor, when it is no QQuickWindow any more: its links to its
  // companion are cut before, silently (no observer is told anything from a
  // destructor), so no companion reports it closed to QML or the bus.
  for (BaseWindow* window : windows_) {
    if (QQuickWindow* native = window->quickWindow()) disconnect(native, nullptr, window, nullptr);
  }
  // rootObjects() returns a list by value, so the loop stays valid while the engine drops the
  // roots being deleted.
  const QList<QObject*> roots = qmlEngine().rootObjects();
  for (QObject* root : roots) delete root;
  log_info(kTag, "window controller is destroyed");
}

void WindowController::setApplication(QPointer<QGuiApplication> application) {
  application_ = std::move(application);
  if (!application_) return;
  for (BaseWindow* window : windows_) window->setApplication(application_);
}

void WindowController::initPubsub(QPointer<Tessik::Pubsub::Service> service) {
  // The old subscriptions end before the service is replaced, so a second call does not leave two
  // sets of handlers running. A null service stops here, with nothing subscribed.
  subscriptions_.reset();
  service_ = std::move(service);
  if (!service_) return;
  interface_ = std::make_shared<Tessik::Pubsub::Interface>(service_.data());
  client_ = std::make_shared<pubsub::ColorCorrectionClient>(interface_);

  subscriptions_ += client_->status->subscribe([this](const schema::ColorCorrectionStatus& status) {
    // The field is optional: a status message without it leaves the last known value in place.
    if (status.started) colorCorrectionStarted_.setValue(*status.started);
  });
  subscriptions_ += service_->subscribe("color_correction.card", [this](const Event::EventPtr& e) {
    storeIfChanged(colorCard_, compactText(e->data));
  });
  subscriptions_ += service_->subscribe("color_correction.status", [this](const Event::EventPtr& e) {
    storeIfChanged(colorCorrectionStatus_, compactText(e->data));
  });
  subscriptions_ += service_->subscribe("ui.show_referral", [this](const Event::EventPtr&) { referral_.open(); });
  // Serves both user info topics. The link changes only when the message is an object with a
  // string under "referral_link"; a missing or null one keeps the link already shown.
  const auto onUserInfo = [this](const Event::EventPtr& e) {
    const Json& data = e->data;
    if (!data.is_object()) return;
    auto link = data.find("referral_link");
    if (link == data.end() || !link->is_string()) return;
    QString value = refLink();
    if (assignFromJson(value, data, "referral_link")) refLink_.setValue(value);
  };
  subscriptions_ += service_->subscribe("auth.user_info", onUserInfo);
  subscriptions_ += service_->subscribe("auth.updated_user_info", onUserInfo);
  subscriptions_ += service_->subscribe("ui.vcam_call_start", [this](const Event::EventPtr&) { onVcamCallStart(); });
}

void WindowController::setAuthController(QPointer<AuthController> auth) {
  // A replaced controller must no longer drive open(). With a null one the link stays cut, and
  // open() returns at once.
  disconnect(stateLink_);
  auth_ = std::move(auth);
  if (!auth_) return;
  // The windows first, so that each closes itself on a state it may not open
  // in before open runs for the new state.
  for (BaseWindow* window : windows_) window->setAuthController(auth_);
  stateLink_ = connect(auth_, &AuthController::stateChanged, this, &WindowController::open);
}

void WindowController::setConfigController(QPointer<ConfigController> config) { config_ = std::move(config); }

void WindowController::setPreviewController(QPointer<Tessik::Preview::PreviewController> preview) {
  preview_ = std::move(preview);
}

void WindowController::setSonixController(QPointer<Tessik::System::SonixController> sonix) {
  // Cut first, so that a camera controller no longer in use cannot open the main window.
  disconnect(camUsedLink_);
  sonix_ = std::move(sonix);
  if (!sonix_) return;
  camUsedLink_ = connect(sonix_, &Tessik::System::SonixController::camUsedChanged, this,
                         &WindowController::onCamUsedChanged);
}

void WindowController::setRawController(QPointer<Tessik::System::RawController> raw) { raw_ = std::move(raw); }

void WindowController::setVcamController(QPointer<Tessik::Controls::VcamController> vcam) {
  disconnect(vcamUsedLink_);
  vcam_ = std::move(vcam);
  if (!vcam_) return;
  vcamUsedLink_ = connect(vcam_, &Tessik::Controls::VcamController::vcamUsedChanged, this,
                          &WindowController::onVcamUsedChanged);
}

absl::Status WindowController::initializeWindows() { return initializeWindows(WindowDocuments::resources()); }

absl::Status WindowController::initializeWindows(const WindowDocuments& documents) {
  // Keyed by URL, so the documents load in URL order and not in that of windows_: the animation
  // keyboard comes before the settings, for example. The URLs must differ, since two equal ones
  // would collapse into one entry and leave a window without its document.
  const std::map<QUrl, QPointer<BaseWindow>> byUrl = {
      {documents.main, &main_},
      {documents.onboarding, &onboarding_},
      {documents.resolutionWarning, &resolutionWarning_},
      {documents.setting, &setting_},
      {documents.referral, &referral_},
      {documents.animationKeyboard, &animationKeyboard_},
  };
  for (const auto& [url, entry] : byUrl) {
    const QPointer<BaseWindow> wrapper = entry;  // clang 14 cannot capture a structured binding
    // Held by the callbacks as well as by the loop, so it stays valid for as long as the promise
    // does.
    auto outcome = std::make_shared<LoadOutcome>();
    auto promise = std::make_shared<QmlLoadPromise>();
    promise->resolve_callback = [outcome, wrapper](QObject* object) {
      auto* window = qobject_cast<QQuickWindow*>(object);
      if (window == nullptr) {
        outcome->error = "the window should not be null";
      } else if (!wrapper) {
        outcome->error = "the base window should not be null";
      } else {
        wrapper->setQuickWindow(window);
      }
    };
    promise->reject_callback = [outcome](const std::string& message) { outcome->error = message; };
    loadQml(promise, url);
    // The first failure ends the start-up of the windows: those loaded before it keep their native
    // window, the rest get none.
    if (outcome->error) return absl::InternalError(*outcome->error);
  }

  // The popups document is loaded apart from the others because its root is an item and not a
  // window, so it has no wrapper to be handed to.
  auto outcome = std::make_shared<LoadOutcome>();
  auto promise = std::make_shared<QmlLoadPromise>();
  promise->resolve_callback = [outcome](QObject* object) {
    // The host stays with the engine; only its type is checked.
    if (qobject_cast<QQuickItem*>(object) == nullptr) outcome->error = "the item should not be null";
  };
  promise->reject_callback = [outcome](const std::string& message) { outcome->error = message; };
  loadQml(promise, documents.popups);
  if (outcome->error) return absl::InternalError(*outcome->error);
  return absl::OkStatus();
}

void WindowController::setColorCardOverlayVisibility(bool value) {
  writeFromQml(colorCardOverlayVisibility_, value, this, &WindowController::colorCardOverlayVisibilityChangedFromQml);
}

// Two calls in sequence: the card scan option is set first, and the start goes out from its reply.
// If setting the option is rejected, the error is logged and no start is sent.
void WindowController::startColorCorrection() {
  if (!client_) return;
  // The reply may arrive after the client has been replaced or destroyed. A weak reference lets it
  // find that out and give up, without keeping the client alive.
  std::weak_ptr<pubsub::ColorCorrectionClient> weak = client_;
  auto options = std::make_shared<pubsub::Rpc<schema::ColorCorrectionOptions, bool>::Promise>();
  options->resolve_callback = [weak](const bool&) {
    auto client = weak.lock();
    if (!client) return;
    auto started = std::make_shared<pubsub::Rpc<bool, bool>::Promise>();
    started->reject_callback = [](const Json& error) {
      log_error(kTag, "failed to start! %s.", error.dump().c_str());
    };
    client->start->call(started, true);
  };
  options->reject_callback = [](const Json& error) {
    log_error(kTag, "failed to set scan card option! %s.", error.dump().c_str());
  };
  schema::ColorCorrectionOptions request;
  request.card_scan = true;
  client_->set_options->call(options, request);
}

// Unlike the start, the two calls do not wait for each other: the stop is sent even if switching
// off the card scan is rejected later, and each failure is logged on its own.
void WindowController::stopColorCorrection() {
  if (!client_) return;
  auto options = std::make_shared<pubsub::Rpc<schema::ColorCorrectionOptions, bool>::Promise>();
  options->reject_callback = [](const Json& error) {
    log_error(kTag, "failed to disable scan card! %s.", error.dump().c_str());
  };
  schema::ColorCorrectionOptions request;
  request.card_scan = false;
  client_->set_options->call(options, request);
  auto stopped = std::make_shared<pubsub::Rpc<bool, bool>::Promise>();
  stopped->reject_callback = [](const Json& error) { log_error(kTag, "failed to stop! %s.", error.dump().c_str()); };
  client_->stop->call(stopped, true);
}

// Picks at most one window from the auth state: onboarding for four states, the main window for
// two, none for the rest. Runs on each state change and on direct calls such as the tray's.
void WindowController::open() {
  if (!auth_) return;
  switch (State(auth_->state())) {
    case State::Onboarding:
    case State::PermissionCheck:
    case State::VcamInstall:
    case State::Questionnaire:
      publish("ui", "install_check");
      onboarding_.open();
      break;
    case State::Tutorial:
    case State::Main:
      main_.open();
      break;
    default:
      break;
  }
}

void WindowController::close() {
  for (BaseWindow* window : windows_) window->close();
}

// Keeps a window from opening exactly over one already shown. The slot is not told which window is
// opening, so it goes through the hidden ones and shifts those that lie too close to a visible
// one.
void WindowController::onWindowWillBeOpened() {
  for (BaseWindow* moving : windows_) {
    if (moving->isVisible()) continue;
    for (BaseWindow* other : windows_) {
      if (other == moving || !other->isVisible()) continue;
      if (!moving->quickWindow() || !other->quickWindow()) continue;
      const QPoint w = moving->quickWindow()->position();
      const QPoint v = other->quickWindow()->position();
      // Both distances must be below the step. A hidden window at the very position of a visible
      // one moves one step right and one down; one level with it but a full step to the side
      // stays. The position is read again for each comparison, so a later visible window is
      // measured against the shifted place.
      if (std::abs(w.x() - v.x()) < kCascadeStep && std::abs(w.y() - v.y()) < kCascadeStep) {
        moving->quickWindow()->setPosition(w.x() + kCascadeStep, w.y() + kCascadeStep);
      }
    }
  }
}

void WindowController::publish(const char* topic, const char* event) {
  if (service_) service_->publishEvent(topic, event, nullptr);
}

void WindowController::onCamUsedChanged() {
  // The signal also comes when the camera is released, and then nothing is to be opened.
  if (!sonix_ || !sonix_->camUsed()) return;
  if (!config_ || !config_->ux()->openForEachCallEnabled()) return;
  // With the preview already open, or its state unknown, the window is left alone.
  if (!preview_ || preview_->opened()) return;
  if (!main_.canOpen()) return;
  main_.autoOpen();
}

// The same chain as for the physical camera, with one more condition: the raw controller must
// report a connection. The checks run at the moment of the signal, so a connection made later does
// not open the window by itself.
void WindowController::onVcamUsedChanged() {
  if (!vcam_ || !vcam_->vcamUsed()) return;
  if (!config_ || !config_->ux()->openForEachCallEnabled()) return;
  if (!preview_ || preview_->opened()) return;
  if (!raw_ || !raw_->isConnect()) return;
  if (!main_.canOpen()) return;
  main_.autoOpen();
}

// Driven by a bus event and governed by a setting of its own, so the keyboard can come up for a
// call while the main window does not, or the other way round. The preview plays no part here.
void WindowController::onVcamCallStart() {
  if (!config_ || !config_->ux()->openKeyboardForEachCallEnabled()) return;
  if (!raw_ || !raw_->isConnect()) return;
  if (!animationKeyboard_.canOpen()) return;
  animationKeyboard_.autoOpen();
}

}  // namespace Tessik::Window
