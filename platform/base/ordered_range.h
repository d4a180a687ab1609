// A range a device or a peer reports as two optional ends, such as a camera
// control's minimum and maximum. A clamp against an inverted range is
// undefined, so a range counts only with both ends, in order.
#pragma once

#include <optional>

namespace platform::base {

template <typename T>
struct Range {
  T min{};
  T max{};
};

// Both ends with min <= max, or nothing.
template <typename T>
std::optional<Range<T>> OrderedRange(const std::optional<T>& min, const std::optional<T>& max) {
  if (!min || !max || *max < *min) return std::nullopt;
  return Range<T>{*min, *max};
}

}  // namespace platform::base
