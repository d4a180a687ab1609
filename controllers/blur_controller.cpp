#include "controllers/blur_controller.h"

#include <QQmlEngine>

#include "controllers/property_write.h"

namespace Tessik::Controls {

using Json = nlohmann::json;


BlurController::BlurController(QObject* parent)
    : QObject(parent),
      iterationRange_(0, 8, 1, this),
      edgeStrengthRange_(0, 10, 1, this),
      ratioRange_(0, 1, 0.1, this),
      maskPaddingRange_(-2, 5, 1, this) {
  for (auto signal : {&BlurController::iterationChangedFromQml, &BlurController::edgeStrengthChangedFromQml,
                      &BlurController::ratioChangedFromQml, &BlurController::maskPaddingChangedFromQml,
                      &BlurController::toggleChangedFromQml})
    connect(this, signal, this, &BlurController::publish);
  qmlRegisterSingletonInstance("Tessik.Controls.BlurController", 0, 1, "BlurController", this);
}

void BlurController::initPubsub(const QPointer<Tessik::Pubsub::Service>& service) {
  service_ = service;
  if (!service_) return;
  service_->subscribe("image_pipe.blur_info", [this](const Event::EventPtr& e) { onBlurInfo(e); });
  service_->subscribe("image_pipe.set_blur", [this](const Event::EventPtr& e) { onSetBlur(e); });
}

void BlurController::setIteration(int value) {
  writeFromQml(iteration_, value, this, &BlurController::iterationChanged, &BlurController::iterationChangedFromQml);
}
void BlurController::setEdgeStrength(int value) {
  writeFromQml(edgeStrength_, value, this, &BlurController::edgeStrengthChanged, &BlurController::edgeStrengthChangedFromQml);
}
void BlurController::setRatio(float value) {
  writeFromQml(ratio_, value, this, &BlurController::ratioChanged, &BlurController::ratioChangedFromQml);
}
void BlurController::setMaskPadding(float value) {
  writeFromQml(maskPadding_, value, this, &BlurController::maskPaddingChanged, &BlurController::maskPaddingChangedFromQml);
}
void BlurController::setToggle(bool value) {
  writeFromQml(toggle_, value, this, &BlurController::toggleChanged, &BlurController::toggleChangedFromQml);
}

void BlurController::publish() {
  if (!service_) return;
  service_->publishEvent("image_pipe", "set_blur",
                         Json{{"iteration", iteration_.value()},
                              {"edge_strength", edgeStrength_.value()},
                              {"ratio", double(ratio_.value())},
                              {"mask_padding", double(maskPadding_.value())},
                              {"toggle", toggle_.value()}});
}

void BlurController::onBlurInfo(const Event::EventPtr& event) {
  const Json& data = event->data;
  if (!data.is_object()) return;
  auto numeric = [&](const char* key, auto& cell, SliderRange& range, void (BlurController::*changed)()) {
    auto it = data.find(key);
    if (it == data.end()) return;
    takeMember(cell, *it, "current", this, changed);
    range.updateFromJson(*it);
  };
  numeric("iteration", iteration_, iterationRange_, &BlurController::iterationChanged);
  numeric("edge_strength", edgeStrength_, edgeStrengthRange_, &BlurController::edgeStrengthChanged);
  numeric("ratio", ratio_, ratioRange_, &BlurController::ratioChanged);
  numeric("mask_padding", maskPadding_, maskPaddingRange_, &BlurController::maskPaddingChanged);
  auto it = data.find("toggle");
  if (it != data.end()) takeMember(toggle_, *it, "current", this, &BlurController::toggleChanged);
}

void BlurController::onSetBlur(const Event::EventPtr& event) {
  const Json& data = event->data;
  if (!data.is_object()) return;
  // The library keeps members in ascending key order.
  for (const auto& [key, value] : data.items()) {
    if (!value.is_boolean() && !value.is_number()) continue;
    if (key == "edge_strength") takeMember(edgeStrength_, data, "edge_strength", this, &BlurController::edgeStrengthChanged);
    else if (key == "iteration") takeMember(iteration_, data, "iteration", this, &BlurController::iterationChanged);
    else if (key == "mask_padding") takeMember(maskPadding_, data, "mask_padding", this, &BlurController::maskPaddingChanged);
    else if (key == "ratio") takeMember(ratio_, data, "ratio", this, &BlurController::ratioChanged);
    else if (key == "toggle") takeMember(toggle_, data, "toggle", this, &BlurController::toggleChanged);
  }
}

}  // namespace Tessik::Controls
