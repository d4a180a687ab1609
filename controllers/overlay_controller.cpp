#include "controllers/overlay_controller.h"

#include <QQmlEngine>
#include <QUrl>

#include "controllers/property_write.h"

namespace Tessik::Controls {

using Json = nlohmann::json;

namespace {

QString textOf(const Json& value) {
  return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

template <typename T, typename Owner>
void setFromBus(QProperty<T>& cell, const T& value, Owner* owner, void (Owner::*changed)()) {
  if (storeIfChanged(cell, value)) (owner->*changed)();
}

}  // namespace

NameBadge::NameBadge(QObject* parent) : QObject(parent) {}

void NameBadge::setEnabled(bool v) {
  writeFromQml(enabled_, v, this, &NameBadge::enabledChanged, &NameBadge::enabledChangedFromQml);
}
void NameBadge::setName(const QString& v) {
  writeFromQml(name_, v, this, &NameBadge::nameChanged, &NameBadge::nameChangedFromQml);
}
void NameBadge::setSubtitle(const QString& v) {
  writeFromQml(subtitle_, v, this, &NameBadge::subtitleChanged, &NameBadge::subtitleChangedFromQml);
}
void NameBadge::setLogoPath(const QString& v) {
  writeFromQml(logoPath_, v, this, &NameBadge::logoPathChanged, &NameBadge::logoPathChangedFromQml);
}
void NameBadge::setPosition(const QString& v) {
  writeFromQml(position_, v, this, &NameBadge::positionChanged, &NameBadge::positionChangedFromQml);
}

void NameBadge::applyFromBus(const Json& data) {
  if (!data.is_object()) return;
  for (const auto& [key, value] : data.items()) {
    if (key == "enabled") setFromBus(enabled_, value.is_boolean() && value.get<bool>(), this, &NameBadge::enabledChanged);
    else if (key == "logo_path") setFromBus(logoPath_, textOf(value), this, &NameBadge::logoPathChanged);
    else if (key == "name") setFromBus(name_, textOf(value), this, &NameBadge::nameChanged);
    else if (key == "position") setFromBus(position_, textOf(value), this, &NameBadge::positionChanged);
    else if (key == "subtitle") setFromBus(subtitle_, textOf(value), this, &NameBadge::subtitleChanged);
  }
}

OverlayController::OverlayController(QObject* parent) : QObject(parent), badge_(this) {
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
  connect(this, &OverlayController::framePathChanged, this, &OverlayController::publishFrame);
  qmlRegisterSingletonInstance("Tessik.Controls.OverlayController", 0, 1, "OverlayController", this);
}

void OverlayController::initPubsub(const QPointer<Tessik::Pubsub::Service>& service) {
  service_ = service;
  if (!service_) return;
  service_->subscribe("image_pipe.name_overlay", [this](const Event::EventPtr& e) { badge_.applyFromBus(e->data); });
  service_->subscribe("image_pipe.change_custom_frame", [this](const Event::EventPtr& e) {
    setFromBus(framePath_, textOf(e->data), this, &OverlayController::framePathChanged);
  });
  service_->subscribe("image_pipe.name_overlay_logo_error",
                      [this](const Event::EventPtr& e) { Q_EMIT logoError(textOf(e->data)); });
}

void OverlayController::setFramePath(const QString& value) {
  writeFromQml(framePath_, value, this, &OverlayController::framePathChanged,
               &OverlayController::framePathChangedFromQml);
}

void OverlayController::publishBadge(const char* key, const Json& value) {
  if (!service_) return;
  service_->publishEvent("image_pipe", "name_overlay", Json{{key, value}});
}

void OverlayController::publishFrame() {
  if (!service_) return;
  service_->publishEvent("image_pipe", "change_custom_frame", Json(framePath_.value().toStdString()));
}

}  // namespace Tessik::Controls
