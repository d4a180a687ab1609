/*
 * Keeps the camera controls in step between QML and the bus topic "uvc". A QML write goes through
 * setControl() or a mode setter, whose FromQml signal leads to a publication; a value from the bus
 * is stored without that signal, so it is not sent back. The table kInfo, indexed by UvcControl,
 * ties each control to its payload key and FromQml signal, while slot() ties it to its cell and
 * range. Publishing needs a living service, so initPubsub() comes first; without one, writes
 * change only the local state.
 */
#include "controllers/uvc_controller.h"

#include <unordered_map>

#include "controllers/property_write.h"
#include "controllers/qml_singleton.h"

namespace Tessik::Controls {

using Json = nlohmann::json;
namespace {

using Signal = void (UvcController::*)();

// What the generic code needs to know of a control besides its cell and range: the payload key and
// the signal that marks a QML edit.
struct ControlInfo {
  const char* key;
  Signal fromQml;
};

// The position of an entry is its UvcControl number, so the order must match the enum: "zoom"
// stands at index 4 because Zoom is 4. A swapped pair would publish one control under the other's
// key.
const ControlInfo kInfo[] = {
    {"exposure", &UvcController::exposureChangedFromQml},
    {"whitebalance", &UvcController::whitebalanceChangedFromQml},
    {"saturation", &UvcController::saturationChangedFromQml},
    {"hue", &UvcController::hueChangedFromQml},
    {"zoom", &UvcController::zoomChangedFromQml},
    {"gain", &UvcController::gainChangedFromQml},
    {"backlight", &UvcController::backlightChangedFromQml},
    {"brightness", &UvcController::brightnessChangedFromQml},
    {"contrast", &UvcController::contrastChangedFromQml},
    {"sharpness", &UvcController::sharpnessChangedFromQml},
    {"pan", &UvcController::panChangedFromQml},
    {"tilt", &UvcController::tiltChangedFromQml},
    {"roll", &UvcController::rollChangedFromQml},
};

// The reverse of kInfo, built from it so the two cannot drift apart. It must stay below kInfo,
// which it reads while it is initialized.
const std::unordered_map<std::string, UvcControl> kKeys = [] {
  std::unordered_map<std::string, UvcControl> keys;
  for (int i = 0; i < int(std::size(kInfo)); ++i) keys.emplace(kInfo[i].key, UvcControl(i));
  return keys;
}();

// No bounds check: the control must be one of the enumerators.
const ControlInfo& info(UvcControl control) { return kInfo[int(control)]; }

// Stores a value and signals it even when the cell holds it already.
template <typename Cell>
void storeAndSignal(Cell& cell, double value) {
  // An unchanged store emits nothing by itself, so notify() raises the cell's Changed signal by
  // hand. Exactly one of the two paths signals.
  if (!storeIfChanged(cell, value)) cell.notify();
}

// Compact, keys in ascending order (the library's object order), UTF-8 unescaped;
// a text that is no valid UTF-8 is written with replacement characters.
QString compact(const Json& value) {
  return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

const char* uvcControlKey(UvcControl control) { return info(control).key; }

// Leaves control untouched when the key is unknown, so callers must test the result before using
// it.
bool uvcControlOfKey(const std::string& key, UvcControl& control) {
  auto it = kKeys.find(key);
  if (it == kKeys.end()) return false;
  control = it->second;
  return true;
}

UvcController::UvcController(QObject* parent)
    : QObject(parent),
      exposureRange_(0, 100, 1, this),
      whitebalanceRange_(3500, 7000, 1, this),
      saturationRange_(0, 100, 1, this),
      hueRange_(-40, 40, 1, this),
      zoomRange_(0, 100, 1, this),
      gainRange_(0, 100, 1, this),
      backlightRange_(0, 8, 1, this),
      brightnessRange_(-64, 64, 1, this),
      contrastRange_(0, 64, 1, this),
      sharpnessRange_(0, 6, 1, this),
      panRange_(0, 10000, 1, this),
      tiltRange_(0, 10000, 1, this),
      rollRange_(0, 3, 1, this) {
  reserveBindingData(exposure_, whitebalance_, saturation_, hue_, zoom_, gain_, backlight_, brightness_, contrast_,
                     sharpness_, pan_, tilt_, roll_, exposureAuto_, exposureAutoFace_, whitebalanceAuto_, uvcInfoRaw_,
                     features_);
  for (int i = 0; i < kControls; ++i) {
    const auto control = UvcControl(i);
    // Each control follows its range's current value (a report's "current").
    Slot s = slot(control);
    followRange(s.range, this, s.cell);
    // The control is captured by value, since the signal fires long after the loop has ended. Only
    // the edited control is sent, not all thirteen.
    connect(this, kInfo[i].fromQml, this, [this, control] { publishControls({control}); });
  }
  // Both exposure flags lead to the same slot, which reads the two together to choose the mode
  // word.
  connect(this, &UvcController::exposureAutoChangedFromQml, this, &UvcController::applyExposureAuto);
  connect(this, &UvcController::exposureAutoFaceChangedFromQml, this, &UvcController::applyExposureAuto);
  connect(this, &UvcController::whitebalanceAutoChangedFromQml, this, &UvcController::applyWhitebalanceAuto);
  QmlSingleton<UvcController>::announce(this);
}

void UvcController::initPubsub(const QPointer<Tessik::Pubsub::Service>& service) {
  // Ends the old subscriptions before the service is exchanged, so a repeated call does not handle
  // each event twice. A null service leaves the controller unsubscribed and silent.
  subscriptions_.reset();
  service_ = service;
  if (!service_) return;
  subscriptions_ += service_->subscribe("uvc.uvc_info", [this](const Event::EventPtr& e) { onUvcInfo(e); });
  subscriptions_ += service_->subscribe("uvc.features", [this](const Event::EventPtr& e) { onFeatures(e); });
  subscriptions_ += service_->subscribe("uvc.uvc_set", [this](const Event::EventPtr& e) { onUvcSet(e); });
}

UvcController::Slot UvcController::slot(UvcControl control) {
  switch (control) {
    case UvcControl::Exposure:
      return {&exposure_, &exposureRange_};
    case UvcControl::Whitebalance:
      return {&whitebalance_, &whitebalanceRange_};
    case UvcControl::Saturation:
      return {&saturation_, &saturationRange_};
    case UvcControl::Hue:
      return {&hue_, &hueRange_};
    case UvcControl::Zoom:
      return {&zoom_, &zoomRange_};
    case UvcControl::Gain:
      return {&gain_, &gainRange_};
    case UvcControl::Backlight:
      return {&backlight_, &backlightRange_};
    case UvcControl::Brightness:
      return {&brightness_, &brightnessRange_};
    case UvcControl::Contrast:
      return {&contrast_, &contrastRange_};
    case UvcControl::Sharpness:
      return {&sharpness_, &sharpnessRange_};
    case UvcControl::Pan:
      return {&pan_, &panRange_};
    case UvcControl::Tilt:
      return {&tilt_, &tiltRange_};
    case UvcControl::Roll:
      return {&roll_, &rollRange_};
  }
  // Reached only by a number outside the enum. The callers use the range and the cell unchecked,
  // so they must pass enumerators.
  return {QBindable<double>(), nullptr};
}

// slot() hands out writable cells; this only reads one.
double UvcController::control(UvcControl control) const {
  return const_cast<UvcController*>(this)->slot(control).cell.value();
}

SliderRange* UvcController::controlRange(UvcControl control) { return slot(control).range; }

void UvcController::setControl(UvcControl control, double value) {
  QBindable<double> cell = slot(control).cell;
  // The FromQml signal handed over here is the one the constructor connected to publishControls():
  // writing 38 to zoom sends {"zoom":38}.
  writeFromQml(cell, value, this, info(control).fromQml);
}

// Emits no FromQml signal, which is what keeps a value received from the bus from being published
// again.
void UvcController::assignControl(UvcControl control, double value) {
  QBindable<double> cell = slot(control).cell;
  storeIfChanged(cell, value);
}

void UvcController::setExposureAuto(bool value) {
  writeFromQml(exposureAuto_, value, this, &UvcController::exposureAutoChangedFromQml);
}

void UvcController::setExposureAutoFace(bool value) {
  writeFromQml(exposureAutoFace_, value, this, &UvcController::exposureAutoFaceChangedFromQml);
}

void UvcController::setWhitebalanceAuto(bool value) {
  writeFromQml(whitebalanceAuto_, value, this, &UvcController::whitebalanceAutoChangedFromQml);
}

void UvcController::publishControls(std::initializer_list<UvcControl> controls) {
  if (!service_) return;
  Json payload = Json::object();
  // Reads the cells at this moment, so they must hold their new values before the call. Several
  // controls share one message, as in {"exposure":-2,"gain":0}.
  for (UvcControl c : controls) payload[info(c).key] = roundToInt(control(c));
  service_->publishEvent("uvc", "uvc_set", payload);
  Q_EMIT uvcInfoUpdated();
}

// The face flag counts only while exposureAuto is set, where it turns "auto" into "autoface". With
// exposureAuto off, a change of either flag runs the manual branch.
void UvcController::applyExposureAuto() {
  if (!service_) return;
  if (exposureAuto_.value()) {
    service_->publishEvent("uvc", "uvc_set", Json{{"exposure", exposureAutoFace_.value() ? "autoface" : "auto"}});
  } else {
    // The camera's manual mode starts from these, signalled even when held already.
    storeAndSignal(exposure_, -2);
    // These stores emit only Changed, so nothing is published on their account; publishControls()
    // below sends both values in one event, after the mode report.
    storeAndSignal(gain_, 0);
    service_->publishEvent("uvc", "uvc_report", Json{{"exposure", "manual"}});
    publishControls({UvcControl::Exposure, UvcControl::Gain});
  }
  Q_EMIT uvcInfoUpdated();
}

void UvcController::applyWhitebalanceAuto() {
  if (!service_) return;
  if (whitebalanceAuto_.value()) {
    service_->publishEvent("uvc", "uvc_set", Json{{"whitebalance", "auto"}});
  } else {
    // Turning the automatic mode off starts from 4900, whatever the cell held before, and
    // publishes that number after the mode report.
    storeAndSignal(whitebalance_, 4900);
    service_->publishEvent("uvc", "uvc_report", Json{{"whitebalance", "manual"}});
    publishControls({UvcControl::Whitebalance});
  }
  Q_EMIT uvcInfoUpdated();
}

void UvcController::setUvcInfoRaw(const QString& value) {
  storeIfChanged(uvcInfoRaw_, value);
}

void UvcController::setFeatures(const QString& value) {
  storeIfChanged(features_, value);
}

// The raw text is stored and announced before the ranges are touched, so a slot on uvcInfoUpdated
// sees the new text with the previous ranges. Data that is no object still replaces the text, but
// moves no range.
void UvcController::onUvcInfo(const Event::EventPtr& event) {
  const Json& data = event->data;
  setUvcInfoRaw(compact(data));
  Q_EMIT uvcInfoUpdated();
  if (!data.is_object()) return;
  for (auto it = data.begin(); it != data.end(); ++it) {
    UvcControl control;
    if (!uvcControlOfKey(it.key(), control)) continue;
    controlRange(control)->updateFromJson(it.value());
    // Must follow updateFromJson(), so that these limits replace whatever the report brought.
    if (control == UvcControl::Exposure) {
      // The exposure slider spans the camera's usable manual steps whatever is reported.
      exposureRange_.setMin(-6);
      exposureRange_.setMax(-2);
    }
  }
}

void UvcController::onFeatures(const Event::EventPtr& event) { setFeatures(compact(event->data)); }

// Takes over what another endpoint set. Everything is stored without a FromQml signal, and
// uvcInfoUpdated follows even when the data is no object or names no known control.
void UvcController::onUvcSet(const Event::EventPtr& event) {
  const Json& data = event->data;
  if (data.is_object()) {
    for (auto it = data.begin(); it != data.end(); ++it) {
      UvcControl control;
      if (!uvcControlOfKey(it.key(), control)) continue;
      const Json& value = it.value();
      if (control == UvcControl::Exposure && !value.is_number()) {
        // A mode word; a value that is no text is skipped.
        if (!value.is_string()) continue;
        const std::string& text = value.get_ref<const std::string&>();
        // "autoface" contains "auto" and so sets both flags, "auto" sets the first only, and a
        // word such as "manual" clears both. The exposure value itself stays as it is.
        storeIfChanged(exposureAuto_, text.find("auto") != std::string::npos);
        storeIfChanged(exposureAutoFace_, text.find("autoface") != std::string::npos);
        continue;
      }
      if (control == UvcControl::Whitebalance && !value.is_number()) {
        // Only the exact word "auto" changes the flag here; any other word leaves it alone, and a
        // number clears it further down.
        if (value.is_string() && value.get_ref<const std::string&>() == "auto") storeIfChanged(whitebalanceAuto_, true);
        continue;
      }
      if (!value.is_number()) continue;
      if (control == UvcControl::Exposure) {
        // A number means manual mode: {"exposure":-4} clears both flags first and then stores -4.
        storeIfChanged(exposureAuto_, false);
        storeIfChanged(exposureAutoFace_, false);
      } else if (control == UvcControl::Whitebalance) {
        storeIfChanged(whitebalanceAuto_, false);
      }
      assignControl(control, value.get<double>());
    }
  }
  Q_EMIT uvcInfoUpdated();
}

}  // namespace Tessik::Controls
