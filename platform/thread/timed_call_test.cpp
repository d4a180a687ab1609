/*
 * Exercises the time-limited call with real threads. One task returns, one throws, and one is held
 * past its limit until the test releases it. The count of abandoned workers is shared by the whole
 * process, so the exact counts expected need earlier workers to have ended.
 */
#include "platform/thread/timed_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace platform::thread {
namespace {

using std::chrono::milliseconds;

TEST(TimedCallTest, CarriesTheValueOfACallThatEndsInTime) {
  CallOutcome outcome;
  auto value = CallWithTimeLimits<int>([] { return 42; }, TimeLimits{}, &outcome);
  EXPECT_EQ(outcome, CallOutcome::kDone);
  EXPECT_EQ(value, 42);
  // The worker swallows the exception and still reports the end, so the outcome is kDone while the
  // slot stays empty.
  value = CallWithTimeLimits<int>([]() -> int { throw std::runtime_error("no"); }, TimeLimits{}, &outcome);
  EXPECT_EQ(outcome, CallOutcome::kDone);
  EXPECT_FALSE(value.has_value());
}

TEST(TimedCallTest, AnAbandonedWorkerFinishesOnItsOwnAndOwnsItsState) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  auto finished = std::make_shared<std::atomic<bool>>(false);
  CallOutcome outcome;
  auto value = CallWithTimeLimits<int>(
      [&, finished] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return release; });
        finished->store(true);
        return 7;
      },
      TimeLimits{milliseconds(1000), milliseconds(20)}, &outcome);
  EXPECT_EQ(outcome, CallOutcome::kTimedOut);
  EXPECT_FALSE(value.has_value());
  EXPECT_EQ(AbandonedWorkers(), 1);
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  // The task refers to this test's locals, so the worker must be done with them before the test
  // returns. The count drops only after the task has ended, so finished is already set at zero.
  for (int i = 0; i < 500 && AbandonedWorkers() > 0; ++i) std::this_thread::sleep_for(milliseconds(2));
  EXPECT_EQ(AbandonedWorkers(), 0);
  EXPECT_TRUE(finished->load());
  EXPECT_FALSE(value.has_value());  // the late value never reaches the caller
}

}  // namespace
}  // namespace platform::thread
