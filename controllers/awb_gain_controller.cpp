#include "controllers/awb_gain_controller.h"

#include <QQmlEngine>
#include <unordered_map>

#include "controllers/assign.h"

namespace Tessik::Controls {

using Json = nlohmann::json;
namespace {

enum class AwbGainKey { Red = 0, Green = 1, Blue = 2 };

const std::unordered_map<std::string, AwbGainKey> kKeys = {
    {"r_gain", AwbGainKey::Red}, {"g_gain", AwbGainKey::Green}, {"b_gain", AwbGainKey::Blue}};

}  // namespace

AwbGainController::AwbGainController(QObject* parent) : QObject(parent), range_(0, 200, 1, this) {
  connect(this, &AwbGainController::redChangedFromQml, this, &AwbGainController::publish);
  connect(this, &AwbGainController::greenChangedFromQml, this, &AwbGainController::publish);
  connect(this, &AwbGainController::blueChangedFromQml, this, &AwbGainController::publish);
  qmlRegisterSingletonInstance("Tessik.Controls.AwbGainController", 0, 1, "AwbGainController", this);
}

void AwbGainController::initPubsub(const QPointer<Tessik::Pubsub::Service>& service) {
  service_ = service;
  if (!service_) return;
  service_->subscribe("sonix.awb_gain_info", [this](const Event::EventPtr& e) { onAwbGainInfo(e); });
  service_->subscribe("sonix.awb_gain", [this](const Event::EventPtr& e) { onAwbGain(e); });
}

void AwbGainController::setRed(double value) {
  if (!storeIfChanged(red_, value)) return;
  Q_EMIT redChanged();
  Q_EMIT redChangedFromQml();
}

void AwbGainController::setGreen(double value) {
  if (!storeIfChanged(green_, value)) return;
  Q_EMIT greenChanged();
  Q_EMIT greenChangedFromQml();
}

void AwbGainController::setBlue(double value) {
  if (!storeIfChanged(blue_, value)) return;
  Q_EMIT blueChanged();
  Q_EMIT blueChangedFromQml();
}

void AwbGainController::setGain(int red, int green, int blue) {
  bool changed = false;
  if (storeIfChanged(red_, double(red))) changed = true, Q_EMIT redChanged();
  if (storeIfChanged(green_, double(green))) changed = true, Q_EMIT greenChanged();
  if (storeIfChanged(blue_, double(blue))) changed = true, Q_EMIT blueChanged();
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
    if (key == kKeys.end()) continue;
    const double value = it.value().get<double>();
    switch (key->second) {
      case AwbGainKey::Red:
        if (storeIfChanged(red_, value)) Q_EMIT redChanged();
        break;
      case AwbGainKey::Green:
        if (storeIfChanged(green_, value)) Q_EMIT greenChanged();
        break;
      case AwbGainKey::Blue:
        if (storeIfChanged(blue_, value)) Q_EMIT blueChanged();
        break;
    }
  }
}

}  // namespace Tessik::Controls
