// The strength of the person sharpening ("Person Sharpness"), kept in step
// with the frame pipeline over the topic "image_pipe". GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProperty>

#include "bus/qt/pubsub_service.h"
#include "controllers/slider_range.h"

namespace Tessik::Controls {

class SharpenController : public QObject {
  Q_OBJECT
  Q_PROPERTY(float ratio READ ratio WRITE setRatio NOTIFY ratioChanged)
  Q_PROPERTY(SliderRange* ratioRange READ ratioRange NOTIFY ratioRangeChanged)
 public:
  // Announces this object as the QML singleton "SharpenController" (module
  // "Tessik.Controls.SharpenController" 0.1).
  explicit SharpenController(QObject* parent);

  // Subscribes "image_pipe.sharpen_info" and "image_pipe.set_sharpen" when the service lives.
  void initPubsub(const QPointer<Tessik::Pubsub::Service>& service);

  float ratio() const { return ratio_.value(); }
  // A QML write: a new value is signalled twice and published.
  void setRatio(float value);
  SliderRange* ratioRange() { return &ratioRange_; }

 Q_SIGNALS:
  void ratioChanged();
  void ratioChangedFromQml();
  void ratioRangeChanged();

 private:
  void publish();
  void onSharpenInfo(const Event::EventPtr& event);
  void onSetSharpen(const Event::EventPtr& event);

  QPointer<Tessik::Pubsub::Service> service_;
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(SharpenController, float, ratio_, 0.65f, &SharpenController::ratioChanged)
  SliderRange ratioRange_;
  bus::Subscriptions subscriptions_;  // last: the handlers end before the rest goes
};

}  // namespace Tessik::Controls
