// Inside the services-library stand-in: event and request data as JSON texts.
// Not exported from libvandrel.so; only files of this folder include it.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "platform/base/outside_json.h"

namespace platform::vandrel {

// The value of a JSON text; null for a text that is not JSON or nests too deep
// (platform/base/outside_json.h: the stored files are anyone's to rewrite).
inline nlohmann::json parse_or_null(const std::string& text) {
  absl::StatusOr<nlohmann::json> value = platform::base::ParseOutsideJson(text);
  return value.ok() ? *std::move(value) : nlohmann::json(nullptr);
}

// The compact text of a value; invalid UTF-8 in its strings is replaced.
inline std::string text_of(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace platform::vandrel
