#include "controllers/sharpen_controller.h"

#include <QQmlEngine>

#include "controllers/assign.h"

namespace Tessik::Controls {

using Json = nlohmann::json;

SharpenController::SharpenController(QObject* parent)
    : QObject(parent), ratioRange_(0, 7, 0.01, this) {
  connect(this, &SharpenController::ratioChangedFromQml, this, &SharpenController::publish);
  qmlRegisterSingletonInstance("Tessik.Controls.SharpenController", 0, 1, "SharpenController", this);
}

void SharpenController::initPubsub(const QPointer<Tessik::Pubsub::Service>& service) {
  service_ = service;
  if (!service_) return;
  service_->subscribe("image_pipe.sharpen_info", [this](const Event::EventPtr& e) { onSharpenInfo(e); });
  service_->subscribe("image_pipe.set_sharpen", [this](const Event::EventPtr& e) { onSetSharpen(e); });
}

void SharpenController::setRatio(float value) {
  if (!storeIfChanged(ratio_, value)) return;
  Q_EMIT ratioChanged();
  Q_EMIT ratioChangedFromQml();
}

void SharpenController::publish() {
  if (!service_) return;
  service_->publishEvent("image_pipe", "set_sharpen", Json{{"ratio", double(ratio_.value())}});
}

void SharpenController::onSharpenInfo(const Event::EventPtr& event) {
  const Json& data = event->data;
  if (!data.is_object()) return;
  auto it = data.find("ratio");
  if (it == data.end()) return;
  float copy = ratio_.value();
  try {
    if (assignFromJson(copy, *it, "current")) {
      ratio_.setValue(copy);
      Q_EMIT ratioChanged();
    }
  } catch (const Json::type_error&) {
    // A "current" that is no number leaves the ratio; the range still follows.
  }
  ratioRange_.updateFromJson(*it);
}

void SharpenController::onSetSharpen(const Event::EventPtr& event) {
  float copy = ratio_.value();
  try {
    if (!assignFromJson(copy, event->data, "ratio")) return;
  } catch (const Json::type_error&) {
    return;  // a ratio that is no number is skipped
  }
  ratio_.setValue(copy);
  Q_EMIT ratioChanged();
}

}  // namespace Tessik::Controls
