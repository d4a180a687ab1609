/*
 * Maps short string keys onto a camera's UVC controls, probes what an attached camera offers and
 * serves reads and writes over RPC. attach stores the access, walks the control table, then the
 * pan and tilt pair, and publishes the ranges it found. uvc_get and uvc_set look the key up in the
 * same table and answer with the access's error text when a call fails. Without an attached access
 * both methods reject. Pan and tilt share one camera control, so their last values are kept
 * between writes.
 */
#include "backend/uvc_handler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "bus/json_number.h"

namespace backend {

int32_t last_pan = 0;
int32_t last_tilt = 0;

namespace {

using Json = nlohmann::json;

// One table row: a value control and, for exposure and whitebalance, the switch that has to leave
// automatic mode before a number is written.
struct Control {
  const char* key;
  uvc_control_info_t value;
  std::optional<uvc_control_info_t> automatic;  // the automatic-mode switch, when the key has one
  int32_t automatic_on = 0;                      // the switch's value in automatic mode
};

// The automatic-mode values the two switches take.
constexpr int32_t kExposureAuto = 8, kExposureManual = 1;
constexpr int32_t kWhiteBalanceAuto = 1, kWhiteBalanceManual = 0;

// Probing order; pan and tilt, one pair on the camera, follow last.
const Control kControls[] = {
    {"exposure", uvc::kExposureTimeAbsolute, uvc::kAutoExposureMode, kExposureAuto},
    {"zoom", uvc::kZoomAbsolute, std::nullopt},
    {"roll", uvc::kRollAbsolute, std::nullopt},
    {"backlight", uvc::kBacklightCompensation, std::nullopt},
    {"brightness", uvc::kBrightness, std::nullopt},
    {"contrast", uvc::kContrast, std::nullopt},
    {"gain", uvc::kGain, std::nullopt},
    {"powerline", uvc::kPowerLineFrequency, std::nullopt},
    {"hue", uvc::kHue, std::nullopt},
    {"saturation", uvc::kSaturation, std::nullopt},
    {"sharpness", uvc::kSharpness, std::nullopt},
    {"gamma", uvc::kGamma, std::nullopt},
    {"whitebalance", uvc::kWhiteBalanceTemperature, uvc::kWhiteBalanceTemperatureAuto, kWhiteBalanceAuto},
};


// Matches by exact, case-sensitive text, so "Zoom" finds nothing. Null for pan and tilt too, which
// are not in the table, so callers must handle those keys themselves. The pointer is into a
// constant table and stays valid.
const Control* Find(const std::string& key) {
  for (const Control& c : kControls)
    if (key == c.key) return &c;
  return nullptr;
}

// The caller has checked that it is a number; NaN gives 0.
int32_t ToInt32(const Json& number) { return numbers::JsonToInt32(number).value_or(0); }

struct Range {
  int32_t min, max, step, def;
};

// IsSupported, then min, max, step and default; empty on the first error or
// when the control is not supported.
std::optional<Range> ReadRange(uvc::InterfaceHigh& access, const uvc_control_info_t& info) {
  bool supported = false;
  // HasAuto returns an error or nothing and puts the support flag in its second argument; both
  // must pass before the ranges are read.
  if (access.HasAuto(info, supported) || !supported) return std::nullopt;
  Range r{};
  if (access.GetMin(info, r.min) || access.GetMax(info, r.max) || access.GetStep(info, r.step) ||
      access.GetDefault(info, r.def))
    return std::nullopt;
  return r;
}

// Index 0 is pan and index 1 is tilt in each array, the order in which the camera's pair is read
// and written.
struct PairRange {
  int32_t min[2], max[2], step[2], def[2];
};

std::optional<PairRange> ReadPairRange(uvc::InterfaceHigh& access) {
  bool supported = false;
  if (access.HasAuto(uvc::kPanTiltAbsolute, supported) || !supported) return std::nullopt;
  PairRange r{};
  if (access.GetMin(uvc::kPanTiltAbsolute, r.min, sizeof r.min) ||
      access.GetMax(uvc::kPanTiltAbsolute, r.max, sizeof r.max) ||
      access.GetStep(uvc::kPanTiltAbsolute, r.step, sizeof r.step) ||
      access.GetDefault(uvc::kPanTiltAbsolute, r.def, sizeof r.def))
    return std::nullopt;
  return r;
}

// Takes the default before the step, while Range holds step before def; the numbers are all
// int32_t, so a swap would compile unnoticed.
Json Record(int32_t min, int32_t max, int32_t def, int32_t step, bool has_auto) {
  return Json{{"min", min}, {"max", max}, {"def", def}, {"step", step}, {"has_auto", has_auto}};
}

void Answer(const rpc::PromisePtr& promise, const uvc::Error& error, const Json& value) {
  if (error) {
    promise->reject(Json(*error));
  } else {
    promise->resolve(value);
  }
}

}  // namespace

UVCHandler::UVCHandler(std::shared_ptr<Event::Endpoint> endpoint) : Event::Subscriber(std::move(endpoint)) {
  assign("uvc.get", [this](const rpc::PromisePtr& p, const std::string&, const Json& v) { uvc_get(p, v); });
  assign("uvc.set", [this](const rpc::PromisePtr& p, const std::string&, const Json& v) { uvc_set(p, v); });
}

UVCHandler::~UVCHandler() = default;

void UVCHandler::attach(std::shared_ptr<uvc::InterfaceHigh> access) {
  interface_ = std::move(access);
  Json info = Json::object();
  Json features = Json::array();
  if (interface_) {
    for (const Control& c : kControls) {
      bool has_auto = false;
      if (c.automatic) {
        bool flag = false;
        // True only when the switch can be queried and reports support; an unreadable switch
        // leaves the control listed with has_auto false.
        has_auto = !interface_->HasAuto(*c.automatic, flag) && flag;
      }
      std::optional<Range> r = ReadRange(*interface_, c.value);
      if (!r) continue;
      info[c.key] = Record(r->min, r->max, r->def, r->step, has_auto);
      // The json object sorts its keys by name, so the probing order survives only in this array.
      features.push_back(c.key);
    }
    if (std::optional<PairRange> r = ReadPairRange(*interface_)) {
      info["pan"] = Record(r->min[0], r->max[0], r->def[0], r->step[0], false);
      info["tilt"] = Record(r->min[1], r->max[1], r->def[1], r->step[1], false);
      features.push_back("pan");
      features.push_back("tilt");
      // The defaults stand in for the current position, which is not read here. With defaults 720
      // and -360, a first write of tilt 3600 sends 720,3600.
      last_pan = r->def[0];
      last_tilt = r->def[1];
    }
  }
  publish("uvc", "uvc_info", info);
  publish("uvc", "features", features);
}

void UVCHandler::uvc_get(const rpc::PromisePtr& promise, const Json& params) {
  if (!interface_) return promise->reject(Json("uvc currently not available"));
  if (!params.is_string()) return promise->reject(Json("invalid param"));
  const std::string key = params.get<std::string>();
  uvc::InterfaceHigh& access = *interface_;

  if (key == "pan" || key == "tilt") {
    int32_t pair[2] = {0, 0};
    uvc::Error error = access.Get(uvc::kPanTiltAbsolute, pair, sizeof pair);
    return Answer(promise, error, key == "pan" ? pair[0] : pair[1]);
  }
  const Control* control = Find(key);
  if (!control) return promise->reject(Json("unknown key " + key));
  if (control->automatic) {
    int32_t mode = 0;
    if (uvc::Error error = access.Get(*control->automatic, mode)) return promise->reject(Json(*error));
    // Only the table's automatic value is answered as "auto"; with another mode the number is read
    // below.
    if (mode == control->automatic_on) return promise->resolve(Json("auto"));
  }
  int32_t value = 0;
  uvc::Error error = access.Get(control->value, value);
  Answer(promise, error, value);
}

void UVCHandler::uvc_set(const rpc::PromisePtr& promise, const Json& params) {
  if (!interface_) return promise->reject(Json("uvc currently not available"));
  if (!params.is_array() || params.size() < 2 || !params[0].is_string())
    return promise->reject(Json("invalid param"));
  const std::string key = params[0].get<std::string>();
  const Json& value = params[1];

  const bool automatic = value.is_string() && (value == "auto" || value == "autoface");
  if (!automatic && !value.is_number()) return promise->reject(Json("invalid value " + value.dump()));
  // A key outside the table would write nothing: say so instead of answering true.
  const Control* control = Find(key);
  // Past this check control is null only for pan and tilt, which the branches below take before
  // the table row is used.
  if (!control && key != "pan" && key != "tilt") return promise->reject(Json("unknown key " + key));
  uvc::InterfaceHigh& access = *interface_;

  uvc::Error error;
  if (automatic) {
    if (key == "exposure") {
      error = access.Set(uvc::kAutoExposureMode, kExposureAuto);
    } else if (key == "whitebalance") {
      error = access.Set(uvc::kWhiteBalanceTemperatureAuto, kWhiteBalanceAuto);
    } else {
      error = "auto not supported";
    }
    return Answer(promise, error, true);
  }

  const int32_t n = ToInt32(value);
  if (key == "pan" || key == "tilt") {
    (key == "pan" ? last_pan : last_tilt) = n;
    // Setting pan to -3600 while 3600 is remembered for tilt sends -3600,3600, so tilt keeps its
    // value.
    const int32_t pair[2] = {last_pan, last_tilt};
    error = access.Set(uvc::kPanTiltAbsolute, pair, sizeof pair);
  } else if (key == "exposure") {
    // Manual mode comes first, since a UVC camera can refuse an exposure time while it sets
    // exposure itself. If the switch fails, the time is not written and the switch's error is the
    // answer.
    error = access.Set(uvc::kAutoExposureMode, kExposureManual);
    if (!error) error = access.Set(uvc::kExposureTimeAbsolute, n);
  } else if (key == "whitebalance") {
    error = access.Set(uvc::kWhiteBalanceTemperatureAuto, kWhiteBalanceManual);
    if (!error) error = access.Set(uvc::kWhiteBalanceTemperature, n);
  } else {
    error = access.Set(control->value, n);
  }
  Answer(promise, error, true);
}

}  // namespace backend
