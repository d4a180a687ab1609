#include "app/exit_deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(ExitDeadlineDeathTest, AStopPastTheLimitWaitingOnACompileEndsTheProcessWithTheRunsCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ExitDeadline deadline(100ms, [] { return true; });
        deadline.Arm(3);
        deadline.Arm(4);  // the first code holds
        std::this_thread::sleep_for(20s);  // a teardown that waits on a busy device
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "ending without waiting");
}

// In time, or slow for another reason than a compile: the stop goes on in order.
TEST(ExitDeadlineDeathTest, AStopInTimeOrNotWaitingOnACompileEndsAsItWould) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        {
          ExitDeadline armed(5s, [] { return true; });
          armed.Arm(3);
          ExitDeadline unarmed(1ms, [] { return true; });
          ExitDeadline slow(1ms, [] { return false; });
          slow.Arm(5);
          std::this_thread::sleep_for(500ms);
        }
        std::this_thread::sleep_for(200ms);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
