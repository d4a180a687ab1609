// Member readers of the status controllers for the value types the shared
// helpers do not cover yet (bool, int, float), with the same rules: not an
// object, an absent key or a null member change nothing; a member of a type
// the reader does not accept raises the JSON library's type error and leaves
// the target alone. GUI thread, like their callers.
#pragma once

#include <QString>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "controllers/assign.h"

namespace Tessik::System {

// A handler that reads members by name refuses a payload that is not an
// object; the bus poll logs the failure and drops the event.
inline void requireObject(const nlohmann::json& data, const char* event) {
  if (!data.is_object()) throw std::invalid_argument(std::string(event) + ": the payload is not a JSON object");
}

// Booleans only.
inline bool memberChanged(bool& target, const nlohmann::json& object, const std::string& key) {
  if (!object.is_object() || !object.contains(key) || object[key].is_null()) return false;
  const bool value = object[key].get<bool>();
  return assignIfChanged(target, value);
}

// Integers keep their low 32 bits, floating-point numbers are truncated,
// booleans give 0 or 1.
inline bool memberChanged(int& target, const nlohmann::json& object, const std::string& key) {
  if (!object.is_object() || !object.contains(key) || object[key].is_null()) return false;
  const nlohmann::json& member = object[key];
  int value = 0;
  if (member.is_number_integer()) {
    value = static_cast<int>(static_cast<std::uint32_t>(member.get<std::int64_t>()));
  } else {
    value = member.get<int>();  // floats truncate; other types raise the type error
  }
  return assignIfChanged(target, value);
}

// IEEE comparison: NaN always counts as a change, -0 equals +0.
inline bool assignFloatIfChanged(float& target, float value) {
  if (target == value) return false;
  target = value;
  return true;
}

inline bool memberChanged(float& target, const nlohmann::json& object, const std::string& key) {
  if (!object.is_object() || !object.contains(key) || object[key].is_null()) return false;
  return assignFloatIfChanged(target, object[key].get<float>());
}

inline bool memberChanged(QString& target, const nlohmann::json& object, const std::string& key) {
  return assignFromJson(target, object, key);
}

// Stores a bindable property's member of `object` the way storeIfChanged does.
template <typename Property>
bool storeMember(Property& property, const nlohmann::json& object, const std::string& key) {
  auto copy = property.value();
  if (!memberChanged(copy, object, key)) return false;
  property.setValue(copy);
  return true;
}

template <typename Property>
bool storeFloat(Property& property, float value) {
  float copy = property.value();
  if (!assignFloatIfChanged(copy, value)) return false;
  property.setValue(copy);
  return true;
}

}  // namespace Tessik::System
