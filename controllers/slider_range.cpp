#include "controllers/slider_range.h"

#include "controllers/assign.h"

#include <string>

namespace {

// Stores through the cell (dropping any binding) and reports whether to signal.
bool store(QProperty<double>& cell, const nlohmann::json& object, const std::string& key) {
  double copy = cell.value();
  try {
    if (!assignFromJson(copy, object, key)) return false;
  } catch (const nlohmann::json::type_error&) {
    return false;  // a member that is no number is skipped; the others apply
  }
  cell.setValue(copy);
  return true;
}

bool store(QProperty<double>& cell, double value) {
  double copy = cell.value();
  if (!assignIfChanged(copy, value)) return false;
  cell.setValue(copy);
  return true;
}

}  // namespace

SliderRange::SliderRange(double min, double max, double step, QObject* parent)
    : QObject(parent), current_((min + max) * 0.5), min_(min), max_(max), step_(step) {}

void SliderRange::updateFromJson(const nlohmann::json& value) {
  if (!value.is_object()) return;
  // Built once: every report passes through here for every control.
  static const std::string kCurrent = "current", kMin = "min", kMax = "max", kStep = "step";
  if (store(current_, value, kCurrent)) Q_EMIT currentChanged();
  if (store(min_, value, kMin)) Q_EMIT minChanged();
  if (store(max_, value, kMax)) Q_EMIT maxChanged();
  if (store(step_, value, kStep)) Q_EMIT stepChanged();
}

void SliderRange::setMin(double value) {
  if (store(min_, value)) Q_EMIT minChanged();
}

void SliderRange::setMax(double value) {
  if (store(max_, value)) Q_EMIT maxChanged();
}
