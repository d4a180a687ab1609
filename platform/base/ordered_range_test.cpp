/*
 * Checks that a range comes back with its ends unchanged when both are present and in order, equal
 * ends included, and that anything else gives nothing.
 */
#include "platform/base/ordered_range.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace platform::base {
namespace {

TEST(OrderedRange, TakesOnlyBothEndsInOrder) {
  struct Case {
    std::optional<int32_t> min, max;
    bool taken;
  };
  const Case cases[] = {
      {0, 17, true},       {-40, 40, true},    {5, 5, true},  // one value is a range
      {17, 0, false},      {1, -1, false},                    // inverted
      {std::nullopt, 17, false}, {0, std::nullopt, false}, {std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const std::optional<Range<int32_t>> range = OrderedRange(c.min, c.max);
    ASSERT_EQ(range.has_value(), c.taken) << c.min.value_or(-999) << ".." << c.max.value_or(-999);
    // The assertion above has settled that a missing range was expected here, so there are no ends
    // to compare.
    if (!range) continue;
    EXPECT_EQ(range->min, *c.min);
    EXPECT_EQ(range->max, *c.max);
  }
}

}  // namespace
}  // namespace platform::base
