// How the pipeline's setting events read their numbers: a JSON number of any
// kind goes into the 32-bit field that receives it, a fraction truncated
// toward zero, and a value beyond the field's range saturates at its bound
// (converting it unchecked would be undefined). Anything else is no number.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace backend {

std::optional<int32_t> SettingInt32(const nlohmann::json& value);
std::optional<float> SettingFloat(const nlohmann::json& value);

}  // namespace backend
