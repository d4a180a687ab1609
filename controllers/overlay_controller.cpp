/*
 * Mirrors the name badge and the custom frame between QML and the "image_pipe" bus events. Badge
 * setters raise FromQml signals, which the constructor connects to publishBadge(); values from the
 * bus are stored without those signals, so they are not sent back. The frame path is instead
 * published on each change, whichever side made it.
 */
#include "controllers/overlay_controller.h"

#include <QUrl>

#include "controllers/property_write.h"
#include "controllers/qml_singleton.h"

namespace Tessik::Controls {

using Json = nlohmann::json;

namespace {

// Gives an empty string for a value of another type, where get<std::string>() alone would throw.
QString textOf(const Json& value) {
  return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

}  // namespace

NameBadge::NameBadge(QObject* parent) : QObject(parent) {
  reserveBindingData(enabled_, name_, subtitle_, logoPath_, position_);
}

// The setters here pass the FromQml signal that leads to publishing; applyFromBus() must not go
// through them, or received values would be published again.
void NameBadge::setEnabled(bool v) {
  writeFromQml(enabled_, v, this, &NameBadge::enabledChangedFromQml);
}
void NameBadge::setName(const QString& v) {
  writeFromQml(name_, v, this, &NameBadge::nameChangedFromQml);
}
void NameBadge::setSubtitle(const QString& v) {
  writeFromQml(subtitle_, v, this, &NameBadge::subtitleChangedFromQml);
}
void NameBadge::setLogoPath(const QString& v) {
  writeFromQml(logoPath_, v, this, &NameBadge::logoPathChangedFromQml);
}
void NameBadge::setPosition(const QString& v) {
  writeFromQml(position_, v, this, &NameBadge::positionChangedFromQml);
}

// Applies a partial update: {"name": "Desk"} changes the name and leaves the other fields alone.
// Unknown keys are skipped, but a known key of the wrong type resets its field, so {"enabled": 1}
// stores false.
void NameBadge::applyFromBus(const Json& data) {
  if (!data.is_object()) return;
  for (const auto& [key, value] : data.items()) {
    if (key == "enabled") storeIfChanged(enabled_, value.is_boolean() && value.get<bool>());
    else if (key == "logo_path") storeIfChanged(logoPath_, textOf(value));
    else if (key == "name") storeIfChanged(name_, textOf(value));
    else if (key == "position") storeIfChanged(position_, textOf(value));
    else if (key == "subtitle") storeIfChanged(subtitle_, textOf(value));
  }
}

OverlayController::OverlayController(QObject* parent) : QObject(parent), badge_(this) {
  reserveBindingData(framePath_);
  // Each handler reads the badge when the signal fires, so the new value must be stored before the
  // signal is emitted.
  connect(&badge_, &NameBadge::enabledChangedFromQml, this, [this] { publishBadge("enabled", badge_.enabled()); });
  connect(&badge_, &NameBadge::nameChangedFromQml, this,
          [this] { publishBadge("name", badge_.name().toStdString()); });
  connect(&badge_, &NameBadge::subtitleChangedFromQml, this,
          [this] { publishBadge("subtitle", badge_.subtitle().toStdString()); });
  // QML writes a file URL; the overlay wants a local path, and anything that
  // is not a file URL means no logo.
  connect(&badge_, &NameBadge::logoPathChangedFromQml, this, [this] {
    publishBadge("logo_path", QUrl(badge_.logoPath(), QUrl::TolerantMode).toLocalFile().toStdString());
  });
  connect(&badge_, &NameBadge::positionChangedFromQml, this,
          [this] { publishBadge("position", badge_.position().toStdString()); });
  // Listens to the plain change signal, so a new path from the bus is published too. Storing an
  // equal path emits nothing, which stops a repeat.
  connect(this, &OverlayController::framePathChanged, this, &OverlayController::publishFrame);
  QmlSingleton<OverlayController>::announce(this);
}

void OverlayController::initPubsub(const QPointer<Tessik::Pubsub::Service>& service) {
  // Drops the handlers of the previous service first; with a null service nothing is subscribed
  // and both publish methods return early.
  subscriptions_.reset();
  service_ = service;
  if (!service_) return;
  subscriptions_ += service_->subscribe("image_pipe.name_overlay",
                                        [this](const Event::EventPtr& e) { badge_.applyFromBus(e->data); });
  subscriptions_ += service_->subscribe("image_pipe.change_custom_frame", [this](const Event::EventPtr& e) {
    storeIfChanged(framePath_, textOf(e->data));
  });
  // The error is passed on and not stored; a payload that is not a string still emits the signal,
  // with empty text.
  subscriptions_ += service_->subscribe("image_pipe.name_overlay_logo_error",
                      [this](const Event::EventPtr& e) { Q_EMIT logoError(textOf(e->data)); });
}

void OverlayController::setFramePath(const QString& value) {
  writeFromQml(framePath_, value, this, &OverlayController::framePathChangedFromQml);
}

void OverlayController::publishBadge(const char* key, const Json& value) {
  if (!service_) return;
  // Builds a one-key object such as {"enabled": true}, the partial form that applyFromBus() reads.
  service_->publishEvent("image_pipe", "name_overlay", Json{{key, value}});
}

void OverlayController::publishFrame() {
  if (!service_) return;
  // The payload is a bare string, not an object, matching what the subscription reads; an empty
  // path is published as well.
  service_->publishEvent("image_pipe", "change_custom_frame", Json(framePath_.value().toStdString()));
}

}  // namespace Tessik::Controls
