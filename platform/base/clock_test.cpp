/*
 * Exercises both clocks and the helpers that read them. The simulated clock goes through a table
 * of single steps, then through sleeps from several threads at once; it also feeds the nanosecond
 * conversions and StepTimer, so those tests compare exact times without waiting. Only the
 * RealClock test really sleeps: its lower bounds are tight and its upper bounds loose, because a
 * thread may wake late but an unstopped pause must not end early.
 */
#include "platform/base/clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <thread>
#include <vector>

namespace platform::base {
namespace {

using std::chrono::milliseconds;
using TimePoint = Clock::TimePoint;

// Away from the epoch, so that a sleep that set the clock to its duration instead of adding it
// would show.
const TimePoint kStart = TimePoint(std::chrono::seconds(100));

TEST(SimulatedClock, MovesOnlyBySleepsAndAdvance) {
  struct Case {
    const char* what;
    std::function<void(SimulatedClock&, std::stop_token)> step;
    milliseconds moved;
  };
  std::stop_source stopped;
  stopped.request_stop();
  const Case cases[] = {
      {"sleep for", [](SimulatedClock& c, std::stop_token) { c.SleepFor(milliseconds(5)); }, milliseconds(5)},
      {"sleep for nothing", [](SimulatedClock& c, std::stop_token) { c.SleepFor(milliseconds(0)); }, milliseconds(0)},
      {"sleep for less than nothing",
       [](SimulatedClock& c, std::stop_token) { c.SleepFor(milliseconds(-5)); }, milliseconds(0)},
      {"sleep until a deadline ahead",
       [](SimulatedClock& c, std::stop_token) { c.SleepUntil(kStart + milliseconds(250)); }, milliseconds(250)},
      {"sleep until a deadline passed",
       [](SimulatedClock& c, std::stop_token) { c.SleepUntil(kStart - milliseconds(250)); }, milliseconds(0)},
      {"advance", [](SimulatedClock& c, std::stop_token) { c.Advance(milliseconds(7)); }, milliseconds(7)},
      {"advance backwards", [](SimulatedClock& c, std::stop_token) { c.Advance(milliseconds(-7)); }, milliseconds(0)},
      {"stopped sleep for", [](SimulatedClock& c, std::stop_token s) { c.SleepFor(milliseconds(5), s); },
       milliseconds(0)},
      {"stopped sleep until",
       [](SimulatedClock& c, std::stop_token s) { c.SleepUntil(kStart + milliseconds(5), s); }, milliseconds(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatedClock clock(kStart);
    EXPECT_EQ(clock.Now(), kStart);
    // Each step is handed the stopped token, but only the two stopped cases pass it on to the
    // sleep.
    c.step(clock, stopped.get_token());
    EXPECT_EQ(clock.Now(), kStart + c.moved);
    EXPECT_EQ(clock.Now(), kStart + c.moved) << "reading the clock moves nothing";
  }
}

// Sleeps of many threads at once each move the one shared time, and a sleep
// until a deadline never moves it back past what others have slept.
TEST(SimulatedClock, SleepsOfManyThreadsAddUp) {
  SimulatedClock clock;
  constexpr int kThreads = 4, kSleeps = 100000;
  // Counts the four sleepers and the one deadline thread; with fewer arrivals than this, none of
  // them would be released.
  std::latch go(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      go.arrive_and_wait();
      for (int i = 0; i < kSleeps; ++i) clock.SleepFor(std::chrono::microseconds(1));
    });
  }
  threads.emplace_back([&] {
    go.arrive_and_wait();
    for (int i = 0; i < kSleeps; ++i) {
      const TimePoint before = clock.Now();
      clock.SleepUntil(TimePoint(std::chrono::microseconds(i)));
      EXPECT_GE(clock.Now(), before);
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_GE(clock.Now(), TimePoint(std::chrono::microseconds(kThreads * kSleeps)));
  // The deadlines reach only 99,999 us, so they add less than kSleeps microseconds to the 400,000
  // slept: the clock ends between 0.4 s and 0.5 s.
  EXPECT_LE(clock.Now(), TimePoint(std::chrono::microseconds(kThreads * kSleeps + kSleeps)));
}

TEST(ClockNanoseconds, CountWholeNanosecondsSinceTheEpoch) {
  SimulatedClock clock(kStart);
  EXPECT_EQ(NowNanoseconds(clock), 100'000'000'000);
  clock.Advance(std::chrono::microseconds(1) + std::chrono::nanoseconds(1));
  EXPECT_EQ(NowNanoseconds(clock), 100'000'001'001);
  EXPECT_EQ(ToNanoseconds(TimePoint(-std::chrono::seconds(2))), -2'000'000'000);
}

TEST(StepTimer, CountsSecondsFromStepToStepAndFromNothingAfterARestart) {
  SimulatedClock clock(kStart);
  StepTimer steps;
  EXPECT_EQ(steps.Step(clock), 0.0);
  clock.Advance(milliseconds(500));
  EXPECT_DOUBLE_EQ(steps.Step(clock), 0.5);
  EXPECT_EQ(steps.Step(clock), 0.0);
  clock.Advance(milliseconds(250));
  // The 250 ms before the restart are dropped: the next Step takes its own time as the new
  // starting point and returns 0.
  steps.Restart();
  EXPECT_EQ(steps.Step(clock), 0.0);
  clock.Advance(std::chrono::nanoseconds(1'500'000'001));
  EXPECT_DOUBLE_EQ(steps.Step(clock), 1.500000001);
}

// The one check of the real pauses: they never end early, and a stop request
// ends one long before its deadline.
TEST(RealClock, SleepsLastTheirTimeUnlessStopped) {
  RealClock& clock = *RealClock::Instance();
  const TimePoint start = clock.Now();
  clock.SleepFor(milliseconds(20));
  EXPECT_GE(clock.Now() - start, milliseconds(20));
  const TimePoint later = clock.Now();
  // The temporary stop source lives until the call ends, so a stop is possible and this pause
  // takes the condition variable wait; the SleepFor above, with its default token, took the plain
  // sleep_until.
  clock.SleepUntil(later + milliseconds(20), std::stop_source().get_token());
  EXPECT_GE(clock.Now(), later + milliseconds(20));

  std::stop_source stop;
  const TimePoint asleep = clock.Now();
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(20));
    stop.request_stop();
  });
  // A request made before the wait begins still ends it, since the wait checks the token before it
  // blocks.
  clock.SleepUntil(asleep + std::chrono::hours(1), stop.get_token());
  stopper.join();
  EXPECT_LT(clock.Now() - asleep, std::chrono::minutes(1)) << "the stop request ended the pause";
  const TimePoint stopped = clock.Now();
  clock.SleepFor(std::chrono::hours(1), stop.get_token());
  EXPECT_LT(clock.Now() - stopped, std::chrono::minutes(1)) << "an already stopped pause returns at once";
}

}  // namespace
}  // namespace platform::base
