// How a number that comes over the bus becomes a 32-bit integer. Casting a
// double to an integer type is undefined for NaN and for values beyond the
// type, and JSON integers may be 64 bits wide, so every conversion of outside
// input to an integer goes through here, under rules each caller states.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace numbers {

// Truncated toward zero; NaN gives 0, and a value beyond int32 (the
// infinities included) the nearer end of the range.
int32_t TruncateToInt32(double value);

struct Int32Rules {
  // A JSON integer beyond int32 keeps its low 32 bits (two's complement)
  // instead of saturating at the nearer end.
  bool wrap_wide_integers = false;
  // true counts 1 and false 0; otherwise a boolean is no number.
  bool booleans = false;
};

// A JSON value as int32: integers as the rules say, floating-point numbers
// truncated toward zero and saturated like TruncateToInt32. None for NaN (it
// has no integer; a value built in memory can hold it, JSON text cannot) and
// for whatever is not a number: strings, null, arrays, objects, and booleans
// unless the rules take them.
std::optional<int32_t> JsonToInt32(const nlohmann::json& value, Int32Rules rules = {});

}  // namespace numbers
