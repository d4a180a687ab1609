#include "app/exit_deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(ExitDeadlineDeathTest, ATeardownPastTheLimitEndsTheProcessWithTheRunsCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ExitDeadline deadline(100ms);
        deadline.Arm(3);
        deadline.Arm(4);  // the first code holds
        std::this_thread::sleep_for(20s);  // a teardown that waits on a busy device
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "ending without waiting");
}

TEST(ExitDeadlineDeathTest, ATeardownInTimeEndsAsItWould) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        {
          ExitDeadline armed(5s);
          armed.Arm(3);
          ExitDeadline unarmed(1ms);
        }
        std::this_thread::sleep_for(200ms);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
