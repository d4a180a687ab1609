// The value model of one numeric control: its current value, bounds and step,
// as the sliders read them. Nothing checks the values against each other: the
// backend's reports are shown as they come. GUI thread only.
#pragma once

#include <QObject>
#include <QProperty>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "controllers/assign.h"

class SliderRange : public QObject {
  Q_OBJECT
  Q_PROPERTY(double current READ current NOTIFY currentChanged)
  Q_PROPERTY(double min READ min NOTIFY minChanged)
  Q_PROPERTY(double max READ max NOTIFY maxChanged)
  Q_PROPERTY(double step READ step NOTIFY stepChanged)
 public:
  // Starts at the midpoint of min and max.
  SliderRange(double min, double max, double step, QObject* parent);

  double current() const { return current_.value(); }
  double min() const { return min_.value(); }
  double max() const { return max_.value(); }
  double step() const { return step_.value(); }

  // Applies "current", "min", "max" and "step" of an object, in that order,
  // each signalled when it changed. Absent or null members change nothing, and
  // so does a value that is not an object. A member that is not a number is
  // skipped and the others still apply.
  void updateFromJson(const nlohmann::json& value);

  // For controllers that pin a bound whatever the reports say; signalled when changed.
  void setMin(double value);
  void setMax(double value);

 Q_SIGNALS:
  void currentChanged();
  void minChanged();
  void maxChanged();
  void stepChanged();

 private:
  Q_OBJECT_BINDABLE_PROPERTY(SliderRange, double, current_, &SliderRange::currentChanged)
  Q_OBJECT_BINDABLE_PROPERTY(SliderRange, double, min_, &SliderRange::minChanged)
  Q_OBJECT_BINDABLE_PROPERTY(SliderRange, double, max_, &SliderRange::maxChanged)
  Q_OBJECT_BINDABLE_PROPERTY(SliderRange, double, step_, &SliderRange::stepChanged)
};

// A range-driven property: from now on the cell (a bindable property of
// `owner`) takes the range's current value whenever it changes, an int
// property cut toward zero; the cell raises its change signal, never the
// FromQml one. Nothing copies the property back.
template <typename T>
void followRange(SliderRange* range, QObject* owner, QBindable<T> cell) {
  QObject::connect(range, &SliderRange::currentChanged, owner, [range, cell]() mutable {
    if constexpr (std::is_same_v<T, int>) {
      storeIfChanged(cell, truncateToInt(range->current()));
    } else {
      storeIfChanged(cell, static_cast<T>(range->current()));
    }
  });
}
