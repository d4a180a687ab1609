#include "backend/watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/watchdog_test_clock.h"
#include "bus/test_endpoint.h"

namespace {

using namespace std::chrono_literals;
using backend::testing::StepClock;

// One report: when (ms after the test's start), what and with which value.
struct Call {
  int64_t at_ms;
  std::string what;  // "stuck" or "fps"
  int64_t value;
  bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << "{" << c.at_ms << " " << c.what << " " << c.value << "}";
}

// Records what the watchdog reports, at the clock's time.
class Recorder final : public backend::Watchdog {
 public:
  Recorder(std::shared_ptr<platform::base::Clock> clock, platform::base::Clock::TimePoint origin)
      : backend::Watchdog(nullptr, clock), clock_(std::move(clock)), origin_(origin) {}
  ~Recorder() { shutdown(); }

  void on_stuck(bool stuck) override { record("stuck", stuck); }
  void on_fps(int32_t count) override {
    record("fps", count);
    std::unique_lock lock(mutex_);
    gate_.wait(lock, [this] { return !hold_fps_; });
  }

  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<Call> calls_of(const std::string& what) {
    std::vector<Call> out;
    for (const Call& c : calls()) {
      if (c.what == what) out.push_back(c);
    }
    return out;
  }
  // While held, an fps report does not return.
  void hold_fps(bool hold) {
    std::lock_guard lock(mutex_);
    hold_fps_ = hold;
    gate_.notify_all();
  }
  bool wait_calls(size_t n) {
    std::unique_lock lock(mutex_);
    return gate_.wait_for(lock, 20s, [&] { return calls_.size() >= n; });
  }

 private:
  void record(const char* what, int64_t value) {
    const int64_t at = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->Now() - origin_).count();
    std::lock_guard lock(mutex_);
    calls_.push_back({at, what, value});
    gate_.notify_all();
  }

  std::shared_ptr<platform::base::Clock> clock_;
  platform::base::Clock::TimePoint origin_;
  std::mutex mutex_;
  std::condition_variable gate_;
  std::vector<Call> calls_;
  bool hold_fps_ = false;
};

struct WatchdogTest : ::testing::Test {
  std::shared_ptr<StepClock> clock = std::make_shared<StepClock>();
  const platform::base::Clock::TimePoint origin = clock->Now();
  Recorder dog{clock, origin};

  // Moves to `ms` after the start with both watcher threads running.
  void at(int64_t ms, size_t sleepers = 2) {
    ASSERT_TRUE(clock->AdvanceTo(origin + std::chrono::milliseconds(ms), sleepers)) << "at " << ms;
  }
  void start() {
    dog.start();
    ASSERT_TRUE(clock->WaitSleepers(2));
  }
};

TEST_F(WatchdogTest, WithoutABeatOnlyFpsReportsOfZeroCome) {
  start();
  at(10'000);
  std::vector<Call> want;
  for (int64_t s = 2; s <= 10; ++s) want.push_back({s * 1000, "fps", 0});
  EXPECT_EQ(dog.calls(), want);
}

TEST_F(WatchdogTest, StuckAfterMoreThanFiveSecondsOnceThenFalseWithinAPollOfTheNextBeat) {
  // The heartbeat is polled every 300 ms from the start: a beat at 100 ms is
  // exactly 5000 ms old at the poll of 5100 ms (not stuck) and stuck at 5400;
  // one at 99 ms is 5001 ms old at 5100.
  struct Case {
    int64_t beat_ms;
    int64_t stuck_at_ms;
  };
  for (const Case c : {Case{100, 5400}, Case{99, 5100}}) {
    SCOPED_TRACE(c.beat_ms);
    auto clock = std::make_shared<StepClock>();
    const auto origin = clock->Now();
    Recorder dog(clock, origin);
    auto at = [&](int64_t ms) { return clock->AdvanceTo(origin + std::chrono::milliseconds(ms), 2); };
    dog.start();
    ASSERT_TRUE(clock->WaitSleepers(2));
    ASSERT_TRUE(at(c.beat_ms));
    dog.beat();
    ASSERT_TRUE(at(20'000));  // the state holds: one event
    EXPECT_EQ(dog.calls_of("stuck"), (std::vector<Call>{{c.stuck_at_ms, "stuck", 1}}));
    ASSERT_TRUE(at(20'050));
    dog.beat();
    ASSERT_TRUE(at(25'000));
    // The first poll after the beat (20 100 ms) sees it.
    EXPECT_EQ(dog.calls_of("stuck"), (std::vector<Call>{{c.stuck_at_ms, "stuck", 1}, {20'100, "stuck", 0}}));
  }
}

TEST_F(WatchdogTest, ReportsAboutThirtyAtThirtyBeatsPerSecondFromTheSecondPeriodOn) {
  start();
  const auto interval = std::chrono::nanoseconds(1'000'000'000 / 30);
  for (int i = 1; i <= 150; ++i) {
    ASSERT_TRUE(clock->AdvanceTo(origin + i * interval, 2));
    dog.beat();
  }
  at(5'000);
  EXPECT_EQ(dog.calls(), (std::vector<Call>{{2000, "fps", 30}, {3000, "fps", 30}, {4000, "fps", 30},
                                            {5000, "fps", 30}}));
}

TEST_F(WatchdogTest, StartAndStopTwiceEachAndAStoppedWatchdogSendsNothing) {
  start();
  dog.start();  // no second pair of threads
  EXPECT_TRUE(clock->WaitSleepers(2));
  EXPECT_TRUE(dog.started());
  for (int i = 1; i <= 45; ++i) {  // beats up to 1.5 s, then silence
    at(i * 33);
    dog.beat();
  }
  dog.stop();
  dog.stop();
  EXPECT_FALSE(dog.started());
  ASSERT_TRUE(clock->WaitSleepers(0));  // both threads leave at once
  ASSERT_TRUE(clock->AdvanceTo(origin + 30s, 0));
  EXPECT_EQ(dog.calls(), std::vector<Call>{});  // not even the period in progress

  start();  // and it runs again
  ASSERT_TRUE(clock->AdvanceTo(origin + 32s, 2));
  EXPECT_EQ(dog.calls(), (std::vector<Call>{{32'000, "fps", 0}}));
}

TEST_F(WatchdogTest, ARestartClearsTheHeartbeatDropsTheFirstPeriodAndSendsNoFalseForAnEarlierStuck) {
  start();
  at(10);
  dog.beat();
  at(6'000);
  ASSERT_EQ(dog.calls_of("stuck"), (std::vector<Call>{{5'100, "stuck", 1}}));
  for (int i = 0; i < 5; ++i) dog.beat();  // counted in the period the stop cuts short
  dog.stop();
  ASSERT_TRUE(clock->WaitSleepers(0));
  ASSERT_TRUE(clock->AdvanceTo(origin + 7'000ms, 0));
  const size_t before = dog.calls().size();

  start();  // at 7 000 ms, with the old heartbeat 6 990 ms old
  at(20'000);
  const std::vector<Call> all = dog.calls();
  std::vector<Call> after(all.begin() + before, all.end());
  std::vector<Call> want;
  for (int64_t s = 9; s <= 20; ++s) want.push_back({s * 1000, "fps", 0});
  EXPECT_EQ(after, want) << "a heartbeat left from before the restart, or a false for the old stuck";
  dog.beat();
  at(24'000);
  EXPECT_EQ(dog.calls_of("stuck").size(), 1u) << "the restart's stuck state starts at false";
}

TEST_F(WatchdogTest, TheDestructorReturnsOnlyAfterBothThreadsHaveEnded) {
  auto clock = std::make_shared<StepClock>();
  auto dog = std::make_unique<Recorder>(clock, clock->Now());
  dog->start();
  ASSERT_TRUE(clock->WaitSleepers(2));
  dog->hold_fps(true);
  // The fps thread reports at 2 s and stays in the report; the heartbeat
  // thread sleeps on.
  ASSERT_TRUE(clock->AdvanceTo(clock->Now() + 1999ms, 2));
  std::thread reach([&] { clock->AdvanceTo(clock->Now() + 1ms, 1); });
  ASSERT_TRUE(dog->wait_calls(1));
  reach.join();
  Recorder* raw = dog.get();
  auto destroyed = std::async(std::launch::async, [&] { dog.reset(); });
  EXPECT_EQ(destroyed.wait_for(200ms), std::future_status::timeout) << "returned with a thread still running";
  raw->hold_fps(false);
  destroyed.get();
  EXPECT_TRUE(clock->WaitSleepers(0));
}

// The frame thread restarts the watchdog (and, joining the previous run's
// threads, waits for a report still in progress) while the backend loop stops
// it. The stop must not fall inside the restart: whichever comes last wins,
// and after a stop no watcher thread runs on.
TEST_F(WatchdogTest, AStopDuringARestartLeavesNoThreadRunning) {
  start();
  dog.hold_fps(true);
  at(1'999);
  std::thread reach([&] { clock->AdvanceTo(origin + 2'000ms, 1); });
  ASSERT_TRUE(dog.wait_calls(1));  // the fps thread is inside its report
  reach.join();
  dog.stop();
  auto restart = std::async(std::launch::async, [&] { dog.start(); });  // waits for the old threads
  ASSERT_EQ(restart.wait_for(100ms), std::future_status::timeout);
  auto stop = std::async(std::launch::async, [&] { dog.stop(); });
  stop.wait_for(200ms);  // lets a stop that does not wait for the restart finish first
  dog.hold_fps(false);
  restart.get();
  stop.get();
  EXPECT_FALSE(dog.started());
  EXPECT_TRUE(clock->WaitSleepers(0)) << "watcher threads run on for a stopped watchdog";
  ASSERT_TRUE(clock->AdvanceTo(origin + 30s, 0));
  EXPECT_EQ(dog.calls().size(), 1u);
}

// The camera's frame thread works on each frame itself (the first nodes of
// the chain) before it takes the next one: time spent on a frame is not the
// camera's silence; the silence counts from the end of that work.
TEST_F(WatchdogTest, TimeSpentOnAFrameIsNoSilenceOfTheSource) {
  start();
  at(100);
  dog.work_begun();
  dog.beat();
  at(10'000);  // twice the limit inside one frame
  EXPECT_EQ(dog.calls_of("stuck"), std::vector<Call>{});
  dog.work_done();
  at(15'000);  // exactly 5000 ms after the work ended: not stuck
  EXPECT_EQ(dog.calls_of("stuck"), std::vector<Call>{});
  at(16'000);
  EXPECT_EQ(dog.calls_of("stuck"), (std::vector<Call>{{15'300, "stuck", 1}}));
  // Work begun on the next frame ends the stall at the next poll, before the
  // frame's beat.
  dog.work_begun();
  at(16'500);
  EXPECT_EQ(dog.calls_of("stuck"), (std::vector<Call>{{15'300, "stuck", 1}, {16'200, "stuck", 0}}));
  dog.work_done();
}

TEST_F(WatchdogTest, WorkWithoutABeatSinceTheStartGivesNoHeartbeat) {
  start();
  at(100);
  dog.work_begun();
  dog.work_done();
  at(20'000);
  EXPECT_EQ(dog.calls_of("stuck"), std::vector<Call>{});
}

// A slow pipeline under load: the camera delivers on time, but frames leave
// the pipeline late, in bursts with gaps of more than five seconds, and the
// camera's frame thread itself is held for seconds now and then (a first use
// of an effect: before the frame's beat, or after it). Only the pipeline is
// reported stuck, never the camera; the camera is, once it sends nothing.
TEST(WatchdogPair, APipelineLateUnderLoadIsNotACameraGone) {
  auto endpoint = running_endpoint();
  auto clock = std::make_shared<StepClock>();
  const auto origin = clock->Now();
  backend::RawCameraWatchdog camera(endpoint, clock);
  backend::PipelineWatchdog output(endpoint, clock);
  auto at = [&](int64_t ms) { return clock->AdvanceTo(origin + std::chrono::milliseconds(ms), 4); };
  camera.start();
  output.start();
  ASSERT_TRUE(clock->WaitSleepers(4));
  int64_t t = 0;
  for (int frame = 0; t < 60'000; ++frame, t += 33) {
    ASSERT_TRUE(at(t));
    camera.work_begun();  // the camera node receives the frame
    if (frame % 600 == 150) ASSERT_TRUE(at(t += 7'000));  // held before its beat (the upload)
    camera.beat();
    if (frame % 600 == 450) ASSERT_TRUE(at(t += 7'000));  // held after it (auto-framing, the blur's intake)
    camera.work_done();
    if ((t / 8'000) % 2 == 1 && frame % 10 == 0) output.beat();  // leaves late, in bursts
  }
  std::vector<std::string> stuck;
  auto take = [&] {
    Event::EventPtr e;
    while (endpoint->queue()->pop(e))
      if (e->event == "capture_stuck" || e->event == "pipeline_stuck") stuck.push_back(e->event + "=" + e->data.dump());
  };
  take();
  EXPECT_EQ(std::count(stuck.begin(), stuck.end(), "capture_stuck=true"), 0) << "the camera was never gone";
  EXPECT_GE(std::count(stuck.begin(), stuck.end(), "pipeline_stuck=true"), 1) << "the output was late";

  // The camera sends nothing at all.
  stuck.clear();
  ASSERT_TRUE(at(t + 6'000));
  take();
  EXPECT_EQ(std::count(stuck.begin(), stuck.end(), "capture_stuck=true"), 1);
}

TEST_F(WatchdogTest, StartIfStartsOnlyWhileTheConditionHolds) {
  std::atomic<bool> capturing{false};
  dog.start_if(capturing);
  EXPECT_FALSE(dog.started());
  capturing = true;
  dog.start_if(capturing);
  EXPECT_TRUE(dog.started());
  EXPECT_TRUE(clock->WaitSleepers(2));
}

TEST(WatchdogRealClock, ReportsStuckAfterFiveSecondsAndRecoversWithinAPoll) {
  auto clock = platform::base::RealClock::Instance();
  Recorder dog(clock, clock->Now());
  dog.start();
  dog.beat();
  const auto beat = std::chrono::steady_clock::now();
  ASSERT_TRUE(dog.wait_calls(1));  // fps reports may come first
  while (dog.calls_of("stuck").empty()) ASSERT_TRUE(dog.wait_calls(dog.calls().size() + 1));
  const auto stuck = std::chrono::steady_clock::now();
  EXPECT_GE(stuck - beat, 5000ms);
  EXPECT_LE(stuck - beat, 6500ms);
  dog.beat();
  const auto back = std::chrono::steady_clock::now();
  while (dog.calls_of("stuck").size() < 2) ASSERT_TRUE(dog.wait_calls(dog.calls().size() + 1));
  EXPECT_LE(std::chrono::steady_clock::now() - back, 1500ms);
  EXPECT_EQ(dog.calls_of("stuck")[1].value, 0);
}

TEST(WatchdogEvents, EachKindPublishesItsEventsOnImagePipe) {
  auto endpoint = running_endpoint();
  auto clock = std::make_shared<StepClock>();
  backend::PipelineWatchdog pipeline(endpoint, clock);
  backend::RawCameraWatchdog raw(endpoint, clock);
  pipeline.on_fps(29);
  pipeline.on_stuck(true);
  raw.on_fps(31);
  raw.on_stuck(false);
  std::vector<std::string> got;
  Event::EventPtr e;
  while (endpoint->queue()->pop(e)) {
    EXPECT_EQ(e->source, endpoint->name());
    got.push_back(e->topic + "/" + e->event + "=" + e->data.dump());
  }
  EXPECT_EQ(got, (std::vector<std::string>{"image_pipe/fps_output=29", "image_pipe/pipeline_stuck=true",
                                           "image_pipe/fps_input=31", "image_pipe/capture_stuck=false"}));
}

}  // namespace
