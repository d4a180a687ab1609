// How a QML-facing controller stores a property and raises its signals. Every
// value property is a bindable cell declared with Q_OBJECT_BINDABLE_PROPERTY
// and its <name>Changed signal: the cell raises that signal itself whenever it
// takes a different value, so no caller emits it by hand. What is left to the
// caller is the FromQml signal of a QML write. GUI thread only.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "controllers/assign.h"

// Gives each cell its place in the owner's binding storage now; a
// controller calls it with all its cells from its constructor. The storage
// grows when a cell is first watched. Under Qt 6.4, a growth while the
// watchers of one cell are being told of a change (a QML binding that starts
// to read another value of this controller in answer) was seen to leave the
// QML bindings of a third cell unnotified for good. With every place made at
// construction the storage never grows afterwards.
template <typename... Cells>
void reserveBindingData(Cells&... cells) {
  (cells.bindingData(), ...);
}

// A QML write: a different value is stored (the cell raises <name>Changed),
// then `fromQml` is raised. An equal value raises nothing. True when it changed.
template <typename Cell, typename T, typename Owner>
bool writeFromQml(Cell& cell, const T& value, Owner* owner, void (Owner::*fromQml)()) {
  if (!storeIfChanged(cell, value)) return false;
  (owner->*fromQml)();
  return true;
}

// A member of a bus payload where each member stands on its own: the cell
// takes `key` of `object` under assignFromJson's rules; a member of a kind the
// cell refuses is skipped, so the members handled before and after it still
// apply. True when the cell changed.
template <typename Cell>
bool takeMember(Cell& cell, const nlohmann::json& object, const std::string& key) {
  try {
    return storeFromJson(cell, object, key);
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}
