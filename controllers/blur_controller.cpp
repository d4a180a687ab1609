/*
 * Carries the blur settings both ways between QML and the "image_pipe" topic. A setter writes its
 * cell through writeFromQml, whose FromQml signal is wired to publish, so one edit sends all five
 * values. Events from the bus reach the cells through takeMember, which is handed no FromQml
 * signal, so they set off no new publish. Nothing is sent or received until initPubsub has run
 * with a living service.
 */
#include "controllers/blur_controller.h"


#include "controllers/property_write.h"
#include "controllers/qml_singleton.h"

namespace Tessik::Controls {

using Json = nlohmann::json;


BlurController::BlurController(QObject* parent)
    : QObject(parent),
      iterationRange_(0, 8, 1, this),
      edgeStrengthRange_(0, 10, 1, this),
      ratioRange_(0, 1, 0.1, this),
      maskPaddingRange_(-2, 5, 1, this) {
  reserveBindingData(iteration_, edgeStrength_, ratio_, maskPadding_, toggle_);
  // Only the FromQml signals are wired. Connecting the plain changed signals as well would send
  // values taken from the bus straight back to it.
  for (auto signal : {&BlurController::iterationChangedFromQml, &BlurController::edgeStrengthChangedFromQml,
                      &BlurController::ratioChangedFromQml, &BlurController::maskPaddingChangedFromQml,
                      &BlurController::toggleChangedFromQml})
    connect(this, signal, this, &BlurController::publish);
  QmlSingleton<BlurController>::announce(this);
}

void BlurController::initPubsub(const QPointer<Tessik::Pubsub::Service>& service) {
  // The old handlers end before the service is swapped, so a repeated call never leaves two sets.
  // A null service leaves the controller unsubscribed.
  subscriptions_.reset();
  service_ = service;
  if (!service_) return;
  subscriptions_ += service_->subscribe("image_pipe.blur_info", [this](const Event::EventPtr& e) { onBlurInfo(e); });
  subscriptions_ += service_->subscribe("image_pipe.set_blur", [this](const Event::EventPtr& e) { onSetBlur(e); });
}

void BlurController::setIteration(int value) {
  writeFromQml(iteration_, value, this, &BlurController::iterationChangedFromQml);
}
void BlurController::setEdgeStrength(int value) {
  writeFromQml(edgeStrength_, value, this, &BlurController::edgeStrengthChangedFromQml);
}
void BlurController::setRatio(float value) {
  writeFromQml(ratio_, value, this, &BlurController::ratioChangedFromQml);
}
void BlurController::setMaskPadding(float value) {
  writeFromQml(maskPadding_, value, this, &BlurController::maskPaddingChangedFromQml);
}
void BlurController::setToggle(bool value) {
  writeFromQml(toggle_, value, this, &BlurController::toggleChangedFromQml);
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
  // Each number arrives as an object holding "current" beside its limits. A missing key leaves
  // both cell and range as they were.
  auto numeric = [&](const char* key, auto& cell, SliderRange& range) {
    auto it = data.find(key);
    if (it == data.end()) return;
    takeMember(cell, *it, "current");
    range.updateFromJson(*it);
  };
  numeric("iteration", iteration_, iterationRange_);
  numeric("edge_strength", edgeStrength_, edgeStrengthRange_);
  numeric("ratio", ratio_, ratioRange_);
  numeric("mask_padding", maskPadding_, maskPaddingRange_);
  auto it = data.find("toggle");
  if (it != data.end()) takeMember(toggle_, *it, "current");
}

// Reads the flat record that publish sends, with no "current" level. A partial one works too:
// {"ratio": 0.5} touches the blend ratio alone.
void BlurController::onSetBlur(const Event::EventPtr& event) {
  const Json& data = event->data;
  if (!data.is_object()) return;
  // The library keeps members in ascending key order.
  for (const auto& [key, value] : data.items()) {
    // A null, string, array or object is passed over, so the cell keeps its value.
    if (!value.is_boolean() && !value.is_number()) continue;
    if (key == "edge_strength") takeMember(edgeStrength_, data, "edge_strength");
    else if (key == "iteration") takeMember(iteration_, data, "iteration");
    else if (key == "mask_padding") takeMember(maskPadding_, data, "mask_padding");
    else if (key == "ratio") takeMember(ratio_, data, "ratio");
    else if (key == "toggle") takeMember(toggle_, data, "toggle");
  }
}

}  // namespace Tessik::Controls
