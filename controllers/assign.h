// Property assignment helpers of the QML-facing controllers: a new value goes
// into a working copy only when it differs, and the caller stores the copy and
// raises the change signal only when told it changed. They never emit, publish
// or log, and the scalar forms allocate nothing. GUI thread, like their callers.
#pragma once

#include <QString>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

// True (and the target takes the value) when the two differ. Floating-point
// values compare under IEEE rules: NaN differs from everything, itself
// included, so it is always assigned; -0 and +0 are equal.
bool assignIfChanged(QString& target, const QString& value);
bool assignIfChanged(bool& target, const bool& value);
bool assignIfChanged(int& target, const int& value);
bool assignIfChanged(float& target, const float& value);
bool assignIfChanged(double& target, const double& value);

// The member `key` of an object, converted to the target's type and assigned
// like assignIfChanged. A value that is not an object, an absent key or a null
// member change nothing. A member of a kind the target does not take raises the
// JSON library's type_error (302) and leaves the target alone:
// - QString: a string, decoded from UTF-8;
// - bool: a boolean only;
// - int: an integer keeps its low 32 bits; a floating-point number is cut
//   toward zero and saturated at the ends of int (NaN gives 0); a boolean 0 or 1;
// - float: any number, narrowed; a boolean 0 or 1;
// - double: any number, not a boolean.
bool assignFromJson(QString& target, const nlohmann::json& object, const std::string& key);
bool assignFromJson(bool& target, const nlohmann::json& object, const std::string& key);
bool assignFromJson(int& target, const nlohmann::json& object, const std::string& key);
bool assignFromJson(float& target, const nlohmann::json& object, const std::string& key);
bool assignFromJson(double& target, const nlohmann::json& object, const std::string& key);

// A JSON value as int under assignFromJson's rule for int (NaN gives 0);
// anything else raises the JSON library's type_error (302).
int intFromJson(const nlohmann::json& value);

// double to int without undefined behaviour: NaN gives 0, values beyond int
// give its ends. truncateToInt cuts toward zero; roundToInt rounds to the
// nearest integer, halves away from zero.
int truncateToInt(double value);
int roundToInt(double value);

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

// The same for a member of a bus payload: the property takes `key` of `object`
// under assignFromJson's rules (a mistyped member raises its type error and
// leaves the property alone).
template <typename Property>
bool storeFromJson(Property& property, const nlohmann::json& object, const std::string& key) {
  auto copy = property.value();
  if (!assignFromJson(copy, object, key)) return false;
  property.setValue(copy);
  return true;
}

// For a handler that reads members by name: a payload that is not an object is
// refused with std::invalid_argument, which the bus poll logs; the event is dropped.
inline void requireObject(const nlohmann::json& data, const char* event) {
  if (!data.is_object()) throw std::invalid_argument(std::string(event) + ": the payload is not a JSON object");
}
