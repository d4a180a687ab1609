/*
 * Updates a variable from a plain value or a JSON member and returns whether it changed. The JSON
 * overloads look the key up, convert the value to the target's type and pass it to
 * assignIfChanged, which compares and writes. An absent or null member leaves the target alone and
 * returns false. A member of the wrong type throws before the target is touched.
 */
#include "controllers/assign.h"

#include <cmath>
#include <cstdint>

#include "bus/json_number.h"

namespace {

template <typename T>
bool assignScalar(T& target, const T& value) {
  // Written as "not equal" so that NaN on either side counts as a change.
  if (!(target != value)) return false;
  target = value;
  return true;
}

// The member to convert, or null when there is nothing to assign.
const nlohmann::json* member(const nlohmann::json& object, const std::string& key) {
  // Anything but an object counts as having no members rather than as an error.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  // Points into the caller's object, so it must not outlive it.
  return &*it;
}

// 302 is the id the library's own get<>() uses for a type mismatch, so callers can handle both
// alike.
[[noreturn]] void notANumber(const nlohmann::json& value) {
  throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(),
                                           &value);
}

}  // namespace

// Qt treats null and empty strings as equal, so replacing one with the other reports no change.
bool assignIfChanged(QString& target, const QString& value) {
  if (target == value) return false;
  QString copy = value;
  target.swap(copy);
  return true;
}

bool assignIfChanged(bool& target, const bool& value) { return assignScalar(target, value); }
bool assignIfChanged(int& target, const int& value) { return assignScalar(target, value); }
bool assignIfChanged(float& target, const float& value) { return assignScalar(target, value); }
bool assignIfChanged(double& target, const double& value) { return assignScalar(target, value); }

int truncateToInt(double value) { return numbers::TruncateToInt32(value); }

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
int roundToInt(double value) { return truncateToInt(std::round(value)); }

bool assignFromJson(QString& target, const nlohmann::json& object, const std::string& key) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr) return false;
  // A number or boolean throws here; it is not turned into text.
  const QString text = QString::fromStdString(value->get<std::string>());
  return assignIfChanged(target, text);
}

bool assignFromJson(bool& target, const nlohmann::json& object, const std::string& key) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr) return false;
  return assignIfChanged(target, value->get<bool>());
}

int intFromJson(const nlohmann::json& value) {
  if (std::optional<int32_t> n = numbers::JsonToInt32(value, {.wrap_wide_integers = true, .booleans = true})) return *n;
  // NaN has no integer; like the double conversion it gives 0.
  if (value.is_number()) return 0;
  notANumber(value);
}

bool assignFromJson(int& target, const nlohmann::json& object, const std::string& key) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr) return false;
  return assignIfChanged(target, intFromJson(*value));
}

bool assignFromJson(float& target, const nlohmann::json& object, const std::string& key) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr) return false;
  // Booleans pass, true becoming 1.0f. Narrowing to float happens before the comparison, so
  // receiving 0.1 twice reports one change.
  if (!value->is_number() && !value->is_boolean()) notANumber(*value);
  return assignIfChanged(target, value->get<float>());
}

bool assignFromJson(double& target, const nlohmann::json& object, const std::string& key) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr) return false;
  // Unlike the float overload, this one rejects booleans.
  if (!value->is_number()) notANumber(*value);
  return assignIfChanged(target, value->get<double>());
}
