/*
 * Narrows doubles and JSON numbers to int32_t without undefined casts: each JSON number kind gets
 * its own branch, and floating-point values end in TruncateToInt32.
 */
#include "bus/json_number.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace numbers {

namespace {
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
}  // namespace

int32_t TruncateToInt32(double value) {
  // NaN fails both comparisons below and would reach the cast.
  if (std::isnan(value)) return 0;
  // Everything strictly between these two truncates into the range.
  if (value >= 2147483648.0) return kMax;
  if (value <= -2147483649.0) return kMin;
  return static_cast<int32_t>(value);
}

std::optional<int32_t> JsonToInt32(const nlohmann::json& value, Int32Rules rules) {
  // Must come first: is_number_integer is also true for unsigned values, and reading 2^64 - 1 as
  // int64_t would give -1.
  if (value.is_number_unsigned()) {
    const uint64_t v = value.get<uint64_t>();
    if (rules.wrap_wide_integers) return static_cast<int32_t>(static_cast<uint32_t>(v));
    return v > static_cast<uint64_t>(kMax) ? kMax : static_cast<int32_t>(v);
  }
  if (value.is_number_integer()) {
    const int64_t v = value.get<int64_t>();
    if (rules.wrap_wide_integers) return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
    return v > kMax ? kMax : v < kMin ? kMin : static_cast<int32_t>(v);
  }
  if (value.is_number_float()) {
    const double v = value.get<double>();
    // Caught here because TruncateToInt32 would turn it into 0.
    if (std::isnan(v)) return std::nullopt;
    return TruncateToInt32(v);
  }
  if (value.is_boolean() && rules.booleans) return value.get<bool>() ? 1 : 0;
  return std::nullopt;
}

}  // namespace numbers
