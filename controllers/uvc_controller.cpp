#include "controllers/uvc_controller.h"

#include <QQmlEngine>
#include <unordered_map>

#include "controllers/assign.h"

namespace Tessik::Controls {

using Json = nlohmann::json;
namespace {

using Signal = void (UvcController::*)();

struct ControlInfo {
  const char* key;
  double initial;
  Signal changed;
  Signal fromQml;
};

const ControlInfo kInfo[] = {
    {"exposure", 50, &UvcController::exposureChanged, &UvcController::exposureChangedFromQml},
    {"whitebalance", 4500, &UvcController::whitebalanceChanged, &UvcController::whitebalanceChangedFromQml},
    {"saturation", 50, &UvcController::saturationChanged, &UvcController::saturationChangedFromQml},
    {"hue", 0, &UvcController::hueChanged, &UvcController::hueChangedFromQml},
    {"zoom", 50, &UvcController::zoomChanged, &UvcController::zoomChangedFromQml},
    {"gain", 50, &UvcController::gainChanged, &UvcController::gainChangedFromQml},
    {"backlight", 0, &UvcController::backlightChanged, &UvcController::backlightChangedFromQml},
    {"brightness", 0, &UvcController::brightnessChanged, &UvcController::brightnessChangedFromQml},
    {"contrast", 32, &UvcController::contrastChanged, &UvcController::contrastChangedFromQml},
    {"sharpness", 3, &UvcController::sharpnessChanged, &UvcController::sharpnessChangedFromQml},
    {"pan", 0, &UvcController::panChanged, &UvcController::panChangedFromQml},
    {"tilt", 0, &UvcController::tiltChanged, &UvcController::tiltChangedFromQml},
    {"roll", 0, &UvcController::rollChanged, &UvcController::rollChangedFromQml},
};

const std::unordered_map<std::string, UvcControl> kKeys = [] {
  std::unordered_map<std::string, UvcControl> keys;
  for (int i = 0; i < int(std::size(kInfo)); ++i) keys.emplace(kInfo[i].key, UvcControl(i));
  return keys;
}();

const ControlInfo& info(UvcControl control) { return kInfo[int(control)]; }

// Compact, keys in ascending order (the library's object order), UTF-8 unescaped;
// a text that is no valid UTF-8 is written with replacement characters.
QString compact(const Json& value) {
  return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

const char* uvcControlKey(UvcControl control) { return info(control).key; }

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
  for (int i = 0; i < kControls; ++i) controls_[i].setValue(kInfo[i].initial);
  // Each control follows its range's current value (a report's "current").
  for (int i = 0; i < kControls; ++i) followRange(controlRange(UvcControl(i)), this, &controls_[i], kInfo[i].changed);
  for (int i = 0; i < kControls; ++i) {
    const auto control = UvcControl(i);
    connect(this, kInfo[i].fromQml, this, [this, control] { publishControls({control}); });
  }
  connect(this, &UvcController::exposureAutoChangedFromQml, this, &UvcController::applyExposureAuto);
  connect(this, &UvcController::exposureAutoFaceChangedFromQml, this, &UvcController::applyExposureAuto);
  connect(this, &UvcController::whitebalanceAutoChangedFromQml, this, &UvcController::applyWhitebalanceAuto);
  qmlRegisterSingletonInstance("Tessik.Controls.UvcController", 0, 1, "UvcController", this);
}

void UvcController::initPubsub(const QPointer<Tessik::Pubsub::Service>& service) {
  service_ = service;
  if (!service_) return;
  service_->subscribe("uvc.uvc_info", [this](const Event::EventPtr& e) { onUvcInfo(e); });
  service_->subscribe("uvc.features", [this](const Event::EventPtr& e) { onFeatures(e); });
  service_->subscribe("uvc.uvc_set", [this](const Event::EventPtr& e) { onUvcSet(e); });
}

QProperty<double>& UvcController::cell(UvcControl control) { return controls_[int(control)]; }

double UvcController::control(UvcControl control) const { return controls_[int(control)].value(); }

SliderRange* UvcController::controlRange(UvcControl control) {
  switch (control) {
    case UvcControl::Exposure:
      return &exposureRange_;
    case UvcControl::Whitebalance:
      return &whitebalanceRange_;
    case UvcControl::Saturation:
      return &saturationRange_;
    case UvcControl::Hue:
      return &hueRange_;
    case UvcControl::Zoom:
      return &zoomRange_;
    case UvcControl::Gain:
      return &gainRange_;
    case UvcControl::Backlight:
      return &backlightRange_;
    case UvcControl::Brightness:
      return &brightnessRange_;
    case UvcControl::Contrast:
      return &contrastRange_;
    case UvcControl::Sharpness:
      return &sharpnessRange_;
    case UvcControl::Pan:
      return &panRange_;
    case UvcControl::Tilt:
      return &tiltRange_;
    case UvcControl::Roll:
      return &rollRange_;
  }
  return nullptr;
}

void UvcController::emitChanged(UvcControl control) { (this->*info(control).changed)(); }

void UvcController::setControl(UvcControl control, double value) {
  if (!storeIfChanged(cell(control), value)) return;
  emitChanged(control);
  (this->*info(control).fromQml)();
}

void UvcController::assignControl(UvcControl control, double value) {
  if (storeIfChanged(cell(control), value)) emitChanged(control);
}

void UvcController::setExposureAuto(bool value) {
  if (!storeIfChanged(exposureAuto_, value)) return;
  Q_EMIT exposureAutoChanged();
  Q_EMIT exposureAutoChangedFromQml();
}

void UvcController::setExposureAutoFace(bool value) {
  if (!storeIfChanged(exposureAutoFace_, value)) return;
  Q_EMIT exposureAutoFaceChanged();
  Q_EMIT exposureAutoFaceChangedFromQml();
}

void UvcController::setWhitebalanceAuto(bool value) {
  if (!storeIfChanged(whitebalanceAuto_, value)) return;
  Q_EMIT whitebalanceAutoChanged();
  Q_EMIT whitebalanceAutoChangedFromQml();
}

void UvcController::publishControls(std::initializer_list<UvcControl> controls) {
  if (!service_) return;
  Json payload = Json::object();
  for (UvcControl c : controls) payload[info(c).key] = roundToInt(control(c));
  service_->publishEvent("uvc", "uvc_set", payload);
  Q_EMIT uvcInfoUpdated();
}

void UvcController::applyExposureAuto() {
  if (!service_) return;
  if (exposureAuto_.value()) {
    service_->publishEvent("uvc", "uvc_set", Json{{"exposure", exposureAutoFace_.value() ? "autoface" : "auto"}});
  } else {
    // The camera's manual mode starts from these, signalled even when held already.
    cell(UvcControl::Exposure).setValue(-2);
    Q_EMIT exposureChanged();
    cell(UvcControl::Gain).setValue(0);
    Q_EMIT gainChanged();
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
    cell(UvcControl::Whitebalance).setValue(4900);
    Q_EMIT whitebalanceChanged();
    service_->publishEvent("uvc", "uvc_report", Json{{"whitebalance", "manual"}});
    publishControls({UvcControl::Whitebalance});
  }
  Q_EMIT uvcInfoUpdated();
}

void UvcController::setUvcInfoRaw(const QString& value) {
  if (storeIfChanged(uvcInfoRaw_, value)) Q_EMIT uvcInfoRawChanged();
}

void UvcController::setFeatures(const QString& value) {
  if (storeIfChanged(features_, value)) Q_EMIT featuresChanged();
}

void UvcController::onUvcInfo(const Event::EventPtr& event) {
  const Json& data = event->data;
  setUvcInfoRaw(compact(data));
  Q_EMIT uvcInfoUpdated();
  if (!data.is_object()) return;
  for (auto it = data.begin(); it != data.end(); ++it) {
    UvcControl control;
    if (!uvcControlOfKey(it.key(), control)) continue;
    controlRange(control)->updateFromJson(it.value());
    if (control == UvcControl::Exposure) {
      // The exposure slider spans the camera's usable manual steps whatever is reported.
      exposureRange_.setMin(-6);
      exposureRange_.setMax(-2);
    }
  }
}

void UvcController::onFeatures(const Event::EventPtr& event) { setFeatures(compact(event->data)); }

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
        if (storeIfChanged(exposureAuto_, text.find("auto") != std::string::npos)) Q_EMIT exposureAutoChanged();
        if (storeIfChanged(exposureAutoFace_, text.find("autoface") != std::string::npos))
          Q_EMIT exposureAutoFaceChanged();
        continue;
      }
      if (control == UvcControl::Whitebalance && !value.is_number()) {
        if (value.is_string() && value.get_ref<const std::string&>() == "auto" &&
            storeIfChanged(whitebalanceAuto_, true))
          Q_EMIT whitebalanceAutoChanged();
        continue;
      }
      if (!value.is_number()) continue;
      if (control == UvcControl::Exposure) {
        if (storeIfChanged(exposureAuto_, false)) Q_EMIT exposureAutoChanged();
        if (storeIfChanged(exposureAutoFace_, false)) Q_EMIT exposureAutoFaceChanged();
      } else if (control == UvcControl::Whitebalance) {
        if (storeIfChanged(whitebalanceAuto_, false)) Q_EMIT whitebalanceAutoChanged();
      }
      assignControl(control, value.get<double>());
    }
  }
  Q_EMIT uvcInfoUpdated();
}

}  // namespace Tessik::Controls
