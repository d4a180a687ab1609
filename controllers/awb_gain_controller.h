// The red, green and blue white-balance gains of the camera chip, sent whole
// as "sonix.awb_gain" on every edit; one range serves all three. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProperty>

#include "bus/qt/pubsub_service.h"
#include "controllers/slider_range.h"

namespace Tessik::Controls {

class AwbGainController : public QObject {
  Q_OBJECT
  Q_PROPERTY(double red READ red WRITE setRed NOTIFY redChanged)
  Q_PROPERTY(double green READ green WRITE setGreen NOTIFY greenChanged)
  Q_PROPERTY(double blue READ blue WRITE setBlue NOTIFY blueChanged)
  Q_PROPERTY(SliderRange* range READ range NOTIFY rangeChanged)
 public:
  // Announces this object as the QML singleton "AwbGainController" (module
  // "Tessik.Controls.AwbGainController" 0.1).
  explicit AwbGainController(QObject* parent);

  // Subscribes "sonix.awb_gain_info" and "sonix.awb_gain" when the service lives.
  void initPubsub(const QPointer<Tessik::Pubsub::Service>& service);

  double red() const { return red_.value(); }
  double green() const { return green_.value(); }
  double blue() const { return blue_.value(); }
  void setRed(double value);
  void setGreen(double value);
  void setBlue(double value);
  SliderRange* range() { return &range_; }

  // Sets the three gains together and publishes once when any changed; no
  // FromQml signal.
  Q_INVOKABLE void setGain(int red, int green, int blue);

 Q_SIGNALS:
  void redChanged();
  void redChangedFromQml();
  void greenChanged();
  void greenChangedFromQml();
  void blueChanged();
  void blueChangedFromQml();
  void rangeChanged();

 private:
  void publish();
  void onAwbGainInfo(const Event::EventPtr& event);
  void onAwbGain(const Event::EventPtr& event);

  QPointer<Tessik::Pubsub::Service> service_;
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AwbGainController, double, red_, 128, &AwbGainController::redChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AwbGainController, double, green_, 128, &AwbGainController::greenChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AwbGainController, double, blue_, 128, &AwbGainController::blueChanged)
  SliderRange range_;
  bus::Subscriptions subscriptions_;  // last: the handlers end before the rest goes
};

}  // namespace Tessik::Controls
