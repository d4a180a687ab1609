/*
 * Holds the red, green and blue gains as doubles and keeps them in step between QML and the bus. A
 * QML write to one gain, or a setGain() call that changes something, publishes all three together
 * as integers. Incoming "sonix.awb_gain" events are stored without publishing, so they are not
 * sent back, while "sonix.awb_gain_info" updates the slider range.
 */
#include "controllers/awb_gain_controller.h"

#include <unordered_map>

#include "controllers/property_write.h"
#include "controllers/qml_singleton.h"

namespace Tessik::Controls {

using Json = nlohmann::json;
namespace {

enum class AwbGainKey { Red = 0, Green = 1, Blue = 2 };

const std::unordered_map<std::string, AwbGainKey> kKeys = {
    {"r_gain", AwbGainKey::Red}, {"g_gain", AwbGainKey::Green}, {"b_gain", AwbGainKey::Blue}};

}  // namespace

// 0 to 200 in steps of 1 holds until an info event updates the range.
AwbGainController::AwbGainController(QObject* parent) : QObject(parent), range_(0, 200, 1, this) {
  reserveBindingData(red_, green_, blue_);
  connect(this, &AwbGainController::redChangedFromQml, this, &AwbGainController::publish);
  connect(this, &AwbGainController::greenChangedFromQml, this, &AwbGainController::publish);
  connect(this, &AwbGainController::blueChangedFromQml, this, &AwbGainController::publish);
  QmlSingleton<AwbGainController>::announce(this);
}

void AwbGainController::initPubsub(const QPointer<Tessik::Pubsub::Service>& service) {
  // Cleared before the service is replaced, so a repeated call does not double the handlers.
  subscriptions_.reset();
  service_ = service;
  if (!service_) return;
  subscriptions_ += service_->subscribe("sonix.awb_gain_info", [this](const Event::EventPtr& e) { onAwbGainInfo(e); });
  subscriptions_ += service_->subscribe("sonix.awb_gain", [this](const Event::EventPtr& e) { onAwbGain(e); });
}

void AwbGainController::setRed(double value) {
  writeFromQml(red_, value, this, &AwbGainController::redChangedFromQml);
}

void AwbGainController::setGreen(double value) {
  writeFromQml(green_, value, this, &AwbGainController::greenChangedFromQml);
}

void AwbGainController::setBlue(double value) {
  writeFromQml(blue_, value, this, &AwbGainController::blueChangedFromQml);
}

void AwbGainController::setGain(int red, int green, int blue) {
  bool changed = storeIfChanged(red_, double(red));
  // The |= evaluates its right side even when changed is already true; a short-circuiting || would
  // skip the remaining stores.
  changed |= storeIfChanged(green_, double(green));
  changed |= storeIfChanged(blue_, double(blue));
  // storeIfChanged() does not raise the FromQml signals, so the constructor's connections stay
  // quiet and a change of all three gains costs one event, not three.
  if (changed) publish();
}

void AwbGainController::publish() {
  if (!service_) return;
  service_->publishEvent("sonix", "awb_gain",
                         Json{{"r_gain", truncateToInt(red_.value())},
                              {"g_gain", truncateToInt(green_.value())},
                              {"b_gain", truncateToInt(blue_.value())}});
}

void AwbGainController::onAwbGainInfo(const Event::EventPtr& event) { range_.updateFromJson(event->data); }

void AwbGainController::onAwbGain(const Event::EventPtr& event) {
  const Json& data = event->data;
  if (!data.is_object()) return;
  for (auto it = data.begin(); it != data.end(); ++it) {
    if (!it.value().is_number()) continue;
    auto key = kKeys.find(it.key());
    // Unknown names are skipped and an absent gain keeps its value, so an event may carry just one
    // of the three.
    if (key == kKeys.end()) continue;
    const double value = it.value().get<double>();
    switch (key->second) {
      case AwbGainKey::Red:
        storeIfChanged(red_, value);
        break;
      case AwbGainKey::Green:
        storeIfChanged(green_, value);
        break;
      case AwbGainKey::Blue:
        storeIfChanged(blue_, value);
        break;
    }
  }
}

}  // namespace Tessik::Controls
