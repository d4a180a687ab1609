// The background blur settings (amount, edge strength, blend ratio, mask
// padding, on/off), kept in step with the frame pipeline over the topic
// "image_pipe". Every edit publishes the whole record. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProperty>

#include "bus/qt/pubsub_service.h"
#include "controllers/slider_range.h"

namespace Tessik::Controls {

class BlurController : public QObject {
  Q_OBJECT
  Q_PROPERTY(int iteration READ iteration WRITE setIteration NOTIFY iterationChanged)
  Q_PROPERTY(SliderRange* iterationRange READ iterationRange NOTIFY iterationRangeChanged)
  Q_PROPERTY(int edgeStrength READ edgeStrength WRITE setEdgeStrength NOTIFY edgeStrengthChanged)
  Q_PROPERTY(SliderRange* edgeStrengthRange READ edgeStrengthRange NOTIFY edgeStrengthRangeChanged)
  Q_PROPERTY(float ratio READ ratio WRITE setRatio NOTIFY ratioChanged)
  Q_PROPERTY(SliderRange* ratioRange READ ratioRange NOTIFY ratioRangeChanged)
  Q_PROPERTY(float maskPadding READ maskPadding WRITE setMaskPadding NOTIFY maskPaddingChanged)
  Q_PROPERTY(SliderRange* maskPaddingRange READ maskPaddingRange NOTIFY maskPaddingRangeChanged)
  Q_PROPERTY(bool toggle READ toggle WRITE setToggle NOTIFY toggleChanged)
 public:
  // Announces this object as the QML singleton "BlurController" (module
  // "Tessik.Controls.BlurController" 0.1).
  explicit BlurController(QObject* parent);

  // Subscribes "image_pipe.blur_info" and "image_pipe.set_blur" when the service lives.
  void initPubsub(const QPointer<Tessik::Pubsub::Service>& service);

  int iteration() const { return iteration_.value(); }
  int edgeStrength() const { return edgeStrength_.value(); }
  float ratio() const { return ratio_.value(); }
  float maskPadding() const { return maskPadding_.value(); }
  bool toggle() const { return toggle_.value(); }
  // QML writes: a new value is signalled twice and the record published.
  void setIteration(int value);
  void setEdgeStrength(int value);
  void setRatio(float value);
  void setMaskPadding(float value);
  void setToggle(bool value);
  SliderRange* iterationRange() { return &iterationRange_; }
  SliderRange* edgeStrengthRange() { return &edgeStrengthRange_; }
  SliderRange* ratioRange() { return &ratioRange_; }
  SliderRange* maskPaddingRange() { return &maskPaddingRange_; }

 Q_SIGNALS:
  void iterationChanged();
  void iterationChangedFromQml();
  void iterationRangeChanged();
  void edgeStrengthChanged();
  void edgeStrengthChangedFromQml();
  void edgeStrengthRangeChanged();
  void ratioChanged();
  void ratioChangedFromQml();
  void ratioRangeChanged();
  void maskPaddingChanged();
  void maskPaddingChangedFromQml();
  void maskPaddingRangeChanged();
  void toggleChanged();
  void toggleChangedFromQml();

 private:
  void publish();
  void onBlurInfo(const Event::EventPtr& event);
  void onSetBlur(const Event::EventPtr& event);

  QPointer<Tessik::Pubsub::Service> service_;
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(BlurController, int, iteration_, 0, &BlurController::iterationChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(BlurController, int, edgeStrength_, 0, &BlurController::edgeStrengthChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(BlurController, float, ratio_, 0.0f, &BlurController::ratioChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(BlurController, float, maskPadding_, 1.0f, &BlurController::maskPaddingChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(BlurController, bool, toggle_, true, &BlurController::toggleChanged)
  SliderRange iterationRange_;
  SliderRange edgeStrengthRange_;
  SliderRange ratioRange_;
  SliderRange maskPaddingRange_;
  bus::Subscriptions subscriptions_;  // last: the handlers end before the rest goes
};

}  // namespace Tessik::Controls
