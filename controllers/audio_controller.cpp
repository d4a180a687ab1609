/*
 * Keeps one microphone volume in step between QML and the bus. A QML write raises
 * inputVolumeChangedFromQml, which runs publish(); an incoming "audio.set_audio" is stored by
 * onSetAudio() without that signal, so a received value is not sent out again. Nothing crosses the
 * bus until initPubsub() has been given a live service.
 */
#include "controllers/audio_controller.h"

#include <unordered_map>

#include "controllers/property_write.h"
#include "controllers/qml_singleton.h"

namespace Tessik::Controls {

using Json = nlohmann::json;
namespace {

enum class AudioKey { InputVolume = 0 };

const std::unordered_map<std::string, AudioKey> kKeys = {{"input_volume", AudioKey::InputVolume}};

}  // namespace

AudioController::AudioController(QObject* parent) : QObject(parent), inputVolumeRange_(0, 100, 1, this) {
  reserveBindingData(inputVolume_);
  connect(this, &AudioController::inputVolumeChangedFromQml, this, &AudioController::publish);
  QmlSingleton<AudioController>::announce(this);
}

void AudioController::initPubsub(const QPointer<Tessik::Pubsub::Service>& service) {
  subscriptions_.reset();
  service_ = service;
  if (!service_) return;
  subscriptions_ += service_->subscribe("audio.set_audio", [this](const Event::EventPtr& e) { onSetAudio(e); });
}

void AudioController::setInputVolume(int value) {
  writeFromQml(inputVolume_, value, this, &AudioController::inputVolumeChangedFromQml);
}

void AudioController::publish() {
  if (!service_) return;
  // The 100.0 keeps the division in floating point: 57 goes out as 0.57, where an integer division
  // would give 0.
  service_->publishEvent("audio", "set_audio", Json{{"input_volume", inputVolume_.value() / 100.0}});
}

void AudioController::onSetAudio(const Event::EventPtr& event) {
  const Json& data = event->data;
  if (!data.is_object()) return;
  for (auto it = data.begin(); it != data.end(); ++it) {
    // The type test comes first because get<double>() raises on a string or null; such members are
    // skipped.
    if (!it.value().is_number() || kKeys.count(it.key()) == 0) continue;
    // Rounded, not cut: 0.57 * 100 is 56.99999999999999 in doubles, and a
    // percentage this program sent must come back as itself.
    const int percent = roundToInt(it.value().get<double>() * 100.0);
    storeIfChanged(inputVolume_, percent);
  }
}

}  // namespace Tessik::Controls
