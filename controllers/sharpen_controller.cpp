/*
 * Keeps the sharpening ratio in step between QML and the bus. A QML write goes through setRatio
 * and ratioChangedFromQml to publish; bus events go through takeMember, which does not raise that
 * signal, so a received ratio is not published again. The allowed range follows the info event
 * only.
 */
#include "controllers/sharpen_controller.h"


#include "controllers/property_write.h"
#include "controllers/qml_singleton.h"

namespace Tessik::Controls {

using Json = nlohmann::json;

SharpenController::SharpenController(QObject* parent)
    : QObject(parent), ratioRange_(0, 7, 0.01, this) {
  reserveBindingData(ratio_);
  connect(this, &SharpenController::ratioChangedFromQml, this, &SharpenController::publish);
  QmlSingleton<SharpenController>::announce(this);
}

void SharpenController::initPubsub(const QPointer<Tessik::Pubsub::Service>& service) {
  subscriptions_.reset();
  service_ = service;
  if (!service_) return;
  subscriptions_ +=
      service_->subscribe("image_pipe.sharpen_info", [this](const Event::EventPtr& e) { onSharpenInfo(e); });
  subscriptions_ +=
      service_->subscribe("image_pipe.set_sharpen", [this](const Event::EventPtr& e) { onSetSharpen(e); });
}

void SharpenController::setRatio(float value) {
  writeFromQml(ratio_, value, this, &SharpenController::ratioChangedFromQml);
}

void SharpenController::publish() {
  if (!service_) return;
  // Reads the cell, which already holds the new value when the signal fires. Widening float to
  // double is exact, so no precision is lost here.
  service_->publishEvent("image_pipe", "set_sharpen", Json{{"ratio", double(ratio_.value())}});
}

void SharpenController::onSharpenInfo(const Event::EventPtr& event) {
  const Json& data = event->data;
  if (!data.is_object()) return;
  auto it = data.find("ratio");
  if (it == data.end()) return;
  // A "current" that is no number leaves the ratio; the range still follows.
  takeMember(ratio_, *it, "current");
  // Runs after the ratio is taken, so ratioChanged listeners still see the previous range.
  ratioRange_.updateFromJson(*it);
}

// A ratio that is no number is skipped.
void SharpenController::onSetSharpen(const Event::EventPtr& event) { takeMember(ratio_, event->data, "ratio"); }

}  // namespace Tessik::Controls
