// The colour-grading curve (lift, offset, gain, gamma) kept in step with the
// frame pipeline over the topic "image_pipe", and a hue shift that only the
// interface holds. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProperty>

#include "bus/qt/pubsub_service.h"
#include "controllers/slider_range.h"

namespace Tessik::Controls {

class ColorGradingController : public QObject {
  Q_OBJECT
  Q_PROPERTY(float hueShift READ hueShift WRITE setHueShift NOTIFY hueShiftChanged)
  Q_PROPERTY(SliderRange* hueShiftRange READ hueShiftRange NOTIFY hueShiftRangeChanged)
  Q_PROPERTY(float curveLift READ curveLift WRITE setCurveLift NOTIFY curveLiftChanged)
  Q_PROPERTY(SliderRange* curveLiftRange READ curveLiftRange NOTIFY curveLiftRangeChanged)
  Q_PROPERTY(float curveOffset READ curveOffset WRITE setCurveOffset NOTIFY curveOffsetChanged)
  Q_PROPERTY(SliderRange* curveOffsetRange READ curveOffsetRange NOTIFY curveOffsetRangeChanged)
  Q_PROPERTY(float curveGain READ curveGain WRITE setCurveGain NOTIFY curveGainChanged)
  Q_PROPERTY(SliderRange* curveGainRange READ curveGainRange NOTIFY curveGainRangeChanged)
  Q_PROPERTY(float curveGamma READ curveGamma WRITE setCurveGamma NOTIFY curveGammaChanged)
  Q_PROPERTY(SliderRange* curveGammaRange READ curveGammaRange NOTIFY curveGammaRangeChanged)
 public:
  // Announces this object as the QML singleton "ColorGradingController"
  // (module "Tessik.Controls.ColorGradingController" 0.1).
  explicit ColorGradingController(QObject* parent);

  // Subscribes "image_pipe.color_grading_info" and "image_pipe.set_color_grading" when the service lives.
  void initPubsub(const QPointer<Tessik::Pubsub::Service>& service);

  float hueShift() const { return hueShift_.value(); }
  float curveLift() const { return curveLift_.value(); }
  float curveOffset() const { return curveOffset_.value(); }
  float curveGain() const { return curveGain_.value(); }
  float curveGamma() const { return curveGamma_.value(); }
  // QML writes: a new value is signalled twice and the curve published (the
  // hue shift too, though it is not part of the record).
  void setHueShift(float value);
  void setCurveLift(float value);
  void setCurveOffset(float value);
  void setCurveGain(float value);
  void setCurveGamma(float value);
  SliderRange* hueShiftRange() { return &hueShiftRange_; }
  SliderRange* curveLiftRange() { return &curveLiftRange_; }
  SliderRange* curveOffsetRange() { return &curveOffsetRange_; }
  SliderRange* curveGainRange() { return &curveGainRange_; }
  SliderRange* curveGammaRange() { return &curveGammaRange_; }

 Q_SIGNALS:
  void hueShiftChanged();
  void hueShiftChangedFromQml();
  void hueShiftRangeChanged();
  void curveLiftChanged();
  void curveLiftChangedFromQml();
  void curveLiftRangeChanged();
  void curveOffsetChanged();
  void curveOffsetChangedFromQml();
  void curveOffsetRangeChanged();
  void curveGainChanged();
  void curveGainChangedFromQml();
  void curveGainRangeChanged();
  void curveGammaChanged();
  void curveGammaChangedFromQml();
  void curveGammaRangeChanged();

 private:
  void publish();
  void onInfo(const Event::EventPtr& event);
  void onSet(const Event::EventPtr& event);

  QPointer<Tessik::Pubsub::Service> service_;
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(ColorGradingController, float, hueShift_, 0.0f, &ColorGradingController::hueShiftChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(ColorGradingController, float, curveLift_, 0.0f, &ColorGradingController::curveLiftChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(ColorGradingController, float, curveOffset_, 0.0f, &ColorGradingController::curveOffsetChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(ColorGradingController, float, curveGain_, 0.0f, &ColorGradingController::curveGainChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(ColorGradingController, float, curveGamma_, 0.0f, &ColorGradingController::curveGammaChanged)
  SliderRange hueShiftRange_;
  SliderRange curveLiftRange_;
  SliderRange curveOffsetRange_;
  SliderRange curveGainRange_;
  SliderRange curveGammaRange_;
  bus::Subscriptions subscriptions_;  // last: the handlers end before the rest goes
};

}  // namespace Tessik::Controls
