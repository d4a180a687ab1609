// Member-wise property updates of the effect controllers (blur, auto-framing,
// colour grading): a bus member the conversion refuses is skipped on its own,
// so the members handled before and after it still apply. GUI thread only.
#pragma once

#include <QProperty>

#include <nlohmann/json.hpp>

#include "controllers/assign.h"

namespace Tessik::Controls {

// Takes `key` of `object` into the cell; on a change raises `changed`.
template <typename T, typename Owner>
void takeMember(QProperty<T>& cell, const nlohmann::json& object, const char* key, Owner* owner,
                void (Owner::*changed)()) {
  T copy = cell.value();
  try {
    if (!assignFromJson(copy, object, key)) return;
  } catch (const nlohmann::json::type_error&) {
    return;
  }
  cell.setValue(copy);
  (owner->*changed)();
}

// A QML write: on a change the change signal, then the FromQml signal.
template <typename T, typename Owner>
void writeFromQml(QProperty<T>& cell, const T& value, Owner* owner, void (Owner::*changed)(),
                  void (Owner::*fromQml)()) {
  if (!storeIfChanged(cell, value)) return;
  (owner->*changed)();
  (owner->*fromQml)();
}

}  // namespace Tessik::Controls
