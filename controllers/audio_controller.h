// The input volume of the camera's microphone as a percentage; the bus carries
// it as a fraction under "audio.set_audio". GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProperty>

#include "bus/qt/pubsub_service.h"
#include "controllers/slider_range.h"

namespace Tessik::Controls {

class AudioController : public QObject {
  Q_OBJECT
  Q_PROPERTY(int inputVolume READ inputVolume WRITE setInputVolume NOTIFY inputVolumeChanged)
  Q_PROPERTY(SliderRange* inputVolumeRange READ inputVolumeRange NOTIFY inputVolumeRangeChanged)
 public:
  // Announces this object as the QML singleton "AudioController" (module
  // "Tessik.Controls.AudioController" 0.1).
  explicit AudioController(QObject* parent);

  // Subscribes "audio.set_audio" when the service lives.
  void initPubsub(const QPointer<Tessik::Pubsub::Service>& service);

  int inputVolume() const { return inputVolume_.value(); }
  void setInputVolume(int value);
  // Fixed at 0..100 in steps of 1: no event carries a range.
  SliderRange* inputVolumeRange() { return &inputVolumeRange_; }

 Q_SIGNALS:
  void inputVolumeChanged();
  void inputVolumeChangedFromQml();
  void inputVolumeRangeChanged();

 private:
  void publish();
  void onSetAudio(const Event::EventPtr& event);

  QPointer<Tessik::Pubsub::Service> service_;
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AudioController, int, inputVolume_, 0, &AudioController::inputVolumeChanged)
  SliderRange inputVolumeRange_;
  bus::Subscriptions subscriptions_;  // last: the handlers end before the rest goes
};

}  // namespace Tessik::Controls
