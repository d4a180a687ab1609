/*
 * Bus events for "ui.show_popup" arrive in onShowPopup, which turns a JSON string into the
 * showPopup signal and drops other data. Separately, nativeEventFilter picks one power broadcast
 * out of the native messages and hands it to onResumed, which broadcasts the camera's reset.
 * Neither path does anything until initPubsub has supplied a service that still exists.
 */
#include "app/popups.h"

#include <QJSValue>

#include "controllers/qml_singleton.h"
#include "platform/log/logger.h"

PopupController::PopupController(QObject* parent) : QObject(parent) {
  QmlSingleton<PopupController>::announce(this);
}

void PopupController::initPubsub(QPointer<Tessik::Pubsub::Service> service) {
  // The old subscription ends before the service is replaced, so a null service leaves the
  // controller unsubscribed.
  showPopup_.reset();
  service_ = std::move(service);
  if (!service_) return;
  showPopup_ = service_->subscribe("ui.show_popup", [this](const Event::EventPtr& event) { onShowPopup(event); });
}

void PopupController::onShowPopup(const Event::EventPtr& event) {
  if (!event->data.is_string()) return;
  Q_EMIT showPopup(QString::fromStdString(event->data.get<std::string>()));
}

NativeEventHandler::~NativeEventHandler() = default;

void NativeEventHandler::initPubsub(QPointer<Tessik::Pubsub::Service> s) { service = std::move(s); }

bool NativeEventHandler::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "windows_generic_MSG" || message == nullptr) return false;
  const auto* msg = static_cast<const NativeMessage*>(message);
  if (msg->message == kPowerBroadcast && msg->wParam == kResumeSuspend) onResumed();
  return false;
}

void NativeEventHandler::onResumed() {
  if (!service) return;
  log_info("NativeEventHandler", "Awaking from sleep. Attempting to reconnect to Tessik Camera.");
  service->broadcast(QStringLiteral("sonix"), QStringLiteral("hard_reset"), QJSValue());
}
