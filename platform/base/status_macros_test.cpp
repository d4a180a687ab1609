/*
 * Checks the early-return macros through small functions that use them, as a macro that returns
 * needs a function to return from. The step types count their calls and hand back a preset result.
 * The tests compare the status that comes out with those counts, which shows that a step runs once
 * and that nothing after a failed step runs.
 */
#include "platform/base/status_macros.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// A step that counts its calls and gives what it was told to.
struct Step {
  absl::Status result;
  int calls = 0;
  absl::Status operator()() {
    ++calls;
    return result;
  }
};

// The value is a unique_ptr, which cannot be copied, so the functions below compile only if the
// macro moves it out.
struct ValueStep {
  absl::StatusOr<std::unique_ptr<int>> result;
  int calls = 0;
  absl::StatusOr<std::unique_ptr<int>> operator()() {
    ++calls;
    // Gives the member away, so each object is good for one call.
    return std::move(result);
  }
};

absl::Status TwoSteps(Step& first, Step& second) {
  TESSIK_RETURN_IF_ERROR(first());
  TESSIK_RETURN_IF_ERROR(second());
  return absl::OkStatus();
}

// The same steps in a function with another return type: the macro's Status converts to a
// StatusOr<int>.
absl::StatusOr<int> TwoStepsThenValue(Step& first, Step& second) {
  TESSIK_RETURN_IF_ERROR(first());
  TESSIK_RETURN_IF_ERROR(second());
  return 7;
}

// Declares one value and assigns another into an existing variable.
absl::StatusOr<int> SumOfValues(ValueStep& first, ValueStep& second, bool* reached_end) {
  TESSIK_ASSIGN_OR_RETURN(std::unique_ptr<int> a, first());
  std::unique_ptr<int> b;
  // A second use in the same scope works because the macro's hidden variable carries the line
  // number in its name.
  TESSIK_ASSIGN_OR_RETURN(b, second());
  *reached_end = true;
  return *a + *b;
}

// The reverse mix: the step yields a StatusOr while the function returns a plain Status.
absl::Status ValueIntoStatus(ValueStep& step, int* out) {
  TESSIK_ASSIGN_OR_RETURN(auto value, step());
  *out = *value;
  return absl::OkStatus();
}

TEST(StatusMacros, ReturnIfErrorPassesTheFirstFailureUpUnchanged) {
  const absl::Status bad = absl::DataLossError("store torn");
  const absl::Status worse = absl::NotFoundError("no key");
  const struct {
    absl::Status first, second, expected;
    // 0 when the first step fails, as the function has then returned before the second is
    // evaluated.
    int second_calls;
  } cases[] = {
      {absl::OkStatus(), absl::OkStatus(), absl::OkStatus(), 1},
      {bad, absl::OkStatus(), bad, 0},
      {absl::OkStatus(), worse, worse, 1},
      {bad, worse, bad, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first.ToString() + " then " + c.second.ToString());
    Step first{c.first}, second{c.second};
    EXPECT_EQ(TwoSteps(first, second), c.expected);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, c.second_calls);

    // Fresh steps, so that the counts start at 0 again.
    Step first_again{c.first}, second_again{c.second};
    absl::StatusOr<int> value = TwoStepsThenValue(first_again, second_again);
    EXPECT_EQ(value.status(), c.expected);
    if (c.expected.ok()) {
      EXPECT_EQ(*value, 7);
    }
    EXPECT_EQ(first_again.calls, 1);
    EXPECT_EQ(second_again.calls, c.second_calls);
  }
}

TEST(StatusMacros, AssignOrReturnMovesTheValueOrPassesTheStatusUp) {
  const absl::Status bad = absl::InvalidArgumentError("not a number");
  {
    ValueStep first{std::make_unique<int>(2)}, second{std::make_unique<int>(40)};
    bool reached_end = false;
    absl::StatusOr<int> sum = SumOfValues(first, second, &reached_end);
    ASSERT_TRUE(sum.ok()) << sum.status();
    EXPECT_EQ(*sum, 42);
    EXPECT_TRUE(reached_end);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
  }
  {
    ValueStep first{bad}, second{std::make_unique<int>(40)};
    bool reached_end = false;
    EXPECT_EQ(SumOfValues(first, second, &reached_end).status(), bad);
    EXPECT_FALSE(reached_end);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 0);
  }
  {
    // The first value is already held when the second step fails; its unique_ptr frees it on the
    // early return.
    ValueStep first{std::make_unique<int>(2)}, second{bad};
    bool reached_end = false;
    EXPECT_EQ(SumOfValues(first, second, &reached_end).status(), bad);
    EXPECT_FALSE(reached_end);
    EXPECT_EQ(second.calls, 1);
  }
  {
    ValueStep step{std::make_unique<int>(5)};
    int out = 0;
    EXPECT_EQ(ValueIntoStatus(step, &out), absl::OkStatus());
    EXPECT_EQ(out, 5);
    ValueStep failing{bad};
    // Reset from 5, so that a 0 afterwards shows that the failing step wrote nothing.
    out = 0;
    EXPECT_EQ(ValueIntoStatus(failing, &out), bad);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(failing.calls, 1);
  }
}

}  // namespace
