#include "controllers/assign.h"

bool assignIfChanged(QString& target, const QString& value) {
  if (target == value) return false;
  QString copy = value;
  target.swap(copy);
  return true;
}

bool assignIfChanged(bool& target, const bool& value) {
  if (target == value) return false;
  target = value;
  return true;
}

bool assignIfChanged(int& target, const int& value) {
  if (target == value) return false;
  target = value;
  return true;
}

bool assignFromJson(QString& target, const nlohmann::json& object, const std::string& key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return false;
  const QString value = QString::fromStdString(it->get<std::string>());
  return assignIfChanged(target, value);
}
