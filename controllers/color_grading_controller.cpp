/*
 * Links the four curve values to "image_pipe" and holds a hue shift that never leaves the
 * interface. Setters raise FromQml signals that lead to publish, which sends the whole curve.
 * onInfo brings current values with their limits, onSet brings bare values, and neither raises a
 * FromQml signal, so what comes from the bus is not published again.
 */
#include "controllers/color_grading_controller.h"


#include "controllers/property_write.h"
#include "controllers/qml_singleton.h"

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
  reserveBindingData(hueShift_, curveLift_, curveOffset_, curveGain_, curveGamma_);
  // The hue shift is wired as well, so moving it sends the four curve values again, unchanged.
  for (auto signal : {&C::hueShiftChangedFromQml, &C::curveLiftChangedFromQml, &C::curveOffsetChangedFromQml,
                      &C::curveGainChangedFromQml, &C::curveGammaChangedFromQml})
    connect(this, signal, this, &C::publish);
  QmlSingleton<ColorGradingController>::announce(this);
}

void ColorGradingController::initPubsub(const QPointer<Tessik::Pubsub::Service>& service) {
  // Ends the handlers of an earlier call before the service is replaced, so no event is handled
  // twice after a second call.
  subscriptions_.reset();
  service_ = service;
  if (!service_) return;
  subscriptions_ +=
      service_->subscribe("image_pipe.color_grading_info", [this](const Event::EventPtr& e) { onInfo(e); });
  subscriptions_ += service_->subscribe("image_pipe.set_color_grading", [this](const Event::EventPtr& e) { onSet(e); });
}

void C::setHueShift(float v) { writeFromQml(hueShift_, v, this, &C::hueShiftChangedFromQml); }
void C::setCurveLift(float v) { writeFromQml(curveLift_, v, this, &C::curveLiftChangedFromQml); }
void C::setCurveOffset(float v) {
  writeFromQml(curveOffset_, v, this, &C::curveOffsetChangedFromQml);
}
void C::setCurveGain(float v) { writeFromQml(curveGain_, v, this, &C::curveGainChangedFromQml); }
void C::setCurveGamma(float v) {
  writeFromQml(curveGamma_, v, this, &C::curveGammaChangedFromQml);
}

void ColorGradingController::publish() {
  if (!service_) return;
  // The floats are widened to double, so 0.1f goes out as about 0.100000001.
  service_->publishEvent("image_pipe", "set_color_grading",
                         Json{{"curve_lift", double(curveLift_.value())},
                              {"curve_offset", double(curveOffset_.value())},
                              {"curve_gain", double(curveGain_.value())},
                              {"curve_gamma", double(curveGamma_.value())}});
}

void ColorGradingController::onInfo(const Event::EventPtr& event) {
  const Json& data = event->data;
  if (!data.is_object()) return;
  // Expects an object under each key, with "current" for the cell and the limits for its range.
  // The value is taken before the limits change, and an absent key changes neither.
  auto take = [&](const char* key, auto& cell, SliderRange& range) {
    auto it = data.find(key);
    if (it == data.end()) return;
    takeMember(cell, *it, "current");
    range.updateFromJson(*it);
  };
  take("curve_lift", curveLift_, curveLiftRange_);
  take("curve_offset", curveOffset_, curveOffsetRange_);
  take("curve_gain", curveGain_, curveGainRange_);
  take("curve_gamma", curveGamma_, curveGammaRange_);
}

// Takes bare numbers under the keys that publish uses, such as {"curve_gain": 0.4}. No key is
// looked up here first; each one is left to takeMember.
void ColorGradingController::onSet(const Event::EventPtr& event) {
  const Json& data = event->data;
  if (!data.is_object()) return;
  takeMember(curveLift_, data, "curve_lift");
  takeMember(curveOffset_, data, "curve_offset");
  takeMember(curveGain_, data, "curve_gain");
  takeMember(curveGamma_, data, "curve_gamma");
}

}  // namespace Tessik::Controls
