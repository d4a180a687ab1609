#include "controllers/color_grading_controller.h"

#include <QQmlEngine>

#include "controllers/property_write.h"

namespace Tessik::Controls {

using Json = nlohmann::json;
using C = ColorGradingController;

ColorGradingController::ColorGradingController(QObject* parent)
    : QObject(parent),
      hueShiftRange_(0, 1, 0.01, this),
      curveLiftRange_(0, 1, 0.01, this),
      curveOffsetRange_(0, 1, 0.01, this),
      curveGainRange_(0, 1, 0.01, this),
      curveGammaRange_(0, 1, 0.01, this) {
  for (auto signal : {&C::hueShiftChangedFromQml, &C::curveLiftChangedFromQml, &C::curveOffsetChangedFromQml,
                      &C::curveGainChangedFromQml, &C::curveGammaChangedFromQml})
    connect(this, signal, this, &C::publish);
  qmlRegisterSingletonInstance("Tessik.Controls.ColorGradingController", 0, 1, "ColorGradingController", this);
}

void ColorGradingController::initPubsub(const QPointer<Tessik::Pubsub::Service>& service) {
  service_ = service;
  if (!service_) return;
  service_->subscribe("image_pipe.color_grading_info", [this](const Event::EventPtr& e) { onInfo(e); });
  service_->subscribe("image_pipe.set_color_grading", [this](const Event::EventPtr& e) { onSet(e); });
}

void C::setHueShift(float v) { writeFromQml(hueShift_, v, this, &C::hueShiftChanged, &C::hueShiftChangedFromQml); }
void C::setCurveLift(float v) { writeFromQml(curveLift_, v, this, &C::curveLiftChanged, &C::curveLiftChangedFromQml); }
void C::setCurveOffset(float v) {
  writeFromQml(curveOffset_, v, this, &C::curveOffsetChanged, &C::curveOffsetChangedFromQml);
}
void C::setCurveGain(float v) { writeFromQml(curveGain_, v, this, &C::curveGainChanged, &C::curveGainChangedFromQml); }
void C::setCurveGamma(float v) {
  writeFromQml(curveGamma_, v, this, &C::curveGammaChanged, &C::curveGammaChangedFromQml);
}

void ColorGradingController::publish() {
  if (!service_) return;
  service_->publishEvent("image_pipe", "set_color_grading",
                         Json{{"curve_lift", double(curveLift_.value())},
                              {"curve_offset", double(curveOffset_.value())},
                              {"curve_gain", double(curveGain_.value())},
                              {"curve_gamma", double(curveGamma_.value())}});
}

void ColorGradingController::onInfo(const Event::EventPtr& event) {
  const Json& data = event->data;
  if (!data.is_object()) return;
  auto take = [&](const char* key, QProperty<float>& cell, SliderRange& range, void (C::*changed)()) {
    auto it = data.find(key);
    if (it == data.end()) return;
    takeMember(cell, *it, "current", this, changed);
    range.updateFromJson(*it);
  };
  take("curve_lift", curveLift_, curveLiftRange_, &C::curveLiftChanged);
  take("curve_offset", curveOffset_, curveOffsetRange_, &C::curveOffsetChanged);
  take("curve_gain", curveGain_, curveGainRange_, &C::curveGainChanged);
  take("curve_gamma", curveGamma_, curveGammaRange_, &C::curveGammaChanged);
}

void ColorGradingController::onSet(const Event::EventPtr& event) {
  const Json& data = event->data;
  if (!data.is_object()) return;
  takeMember(curveLift_, data, "curve_lift", this, &C::curveLiftChanged);
  takeMember(curveOffset_, data, "curve_offset", this, &C::curveOffsetChanged);
  takeMember(curveGain_, data, "curve_gain", this, &C::curveGainChanged);
  takeMember(curveGamma_, data, "curve_gamma", this, &C::curveGammaChanged);
}

}  // namespace Tessik::Controls
