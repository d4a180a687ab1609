// Property assignment helpers of the QML-facing controllers: a new value goes
// into a working copy only when it differs, and the caller stores the copy and
// raises the change signal only when told it changed. They never emit, publish
// or log. GUI thread, like their callers.
#pragma once

#include <QString>
#include <string>

#include <nlohmann/json.hpp>

// True (and the target takes the value) when the two differ.
bool assignIfChanged(QString& target, const QString& value);
bool assignIfChanged(bool& target, const bool& value);
bool assignIfChanged(int& target, const int& value);

// The member `key` of an object, decoded from UTF-8, assigned like
// assignIfChanged. A value that is not an object, an absent key or a null
// member change nothing; a member that is not a string raises the JSON
// library's type error and leaves the target alone.
bool assignFromJson(QString& target, const nlohmann::json& object, const std::string& key);

// Stores a bindable property's new value the way every controller does: only
// when it differs; then the property drops its binding, notifies its observers
// and raises its change signal. An equal value keeps the binding.
template <typename Property, typename T>
bool storeIfChanged(Property& property, const T& value) {
  T copy = property.value();
  if (!assignIfChanged(copy, value)) return false;
  property.setValue(copy);
  return true;
}
