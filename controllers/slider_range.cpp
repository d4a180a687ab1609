#include "controllers/slider_range.h"

#include "controllers/property_write.h"

#include <string>

SliderRange::SliderRange(double min, double max, double step, QObject* parent)
    : QObject(parent), current_((min + max) * 0.5), min_(min), max_(max), step_(step) {
  reserveBindingData(current_, min_, max_, step_);
}

void SliderRange::updateFromJson(const nlohmann::json& value) {
  if (!value.is_object()) return;
  // Built once: every report passes through here for every control.
  static const std::string kCurrent = "current", kMin = "min", kMax = "max", kStep = "step";
  // A member that is no number is skipped; the others apply.
  takeMember(current_, value, kCurrent);
  takeMember(min_, value, kMin);
  takeMember(max_, value, kMax);
  takeMember(step_, value, kStep);
}

void SliderRange::setMin(double value) { storeIfChanged(min_, value); }

void SliderRange::setMax(double value) { storeIfChanged(max_, value); }
