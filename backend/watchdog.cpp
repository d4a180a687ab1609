/*
 * Watches a stream of beats with two threads: one compares the age of the last beat with a limit
 * and reports each change between stuck and flowing, the other reports the number of beats per
 * period. The feeding thread shares only atomics with the watchers, while starting, stopping and
 * joining go through one mutex. run resets the state and starts both threads; stop asks them to
 * leave, and the next run or shutdown joins them. The two derived classes differ only in the event
 * names they publish.
 */
#include "backend/watchdog.h"

#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "bus/helpers.h"

namespace backend {

Watchdog::Watchdog(std::shared_ptr<Event::Endpoint> endpoint, std::shared_ptr<platform::base::Clock> clock)
    : Event::Subscriber(std::move(endpoint)),
      clock_(clock ? std::move(clock) : platform::base::RealClock::Instance()) {}

Watchdog::~Watchdog() {
  shutdown();
  heartbeat_.store(0);
  frame_counter_.store(0);
}

void Watchdog::shutdown() {
  platform::MutexLock lock(mutex_);
  running_.store(false);
  join_threads();
}

void Watchdog::join_threads() {
  stop_source_.request_stop();
  // Joins with mutex_ held, so neither a watcher nor an override it calls may take that mutex, or
  // this would deadlock.
  if (heartbeat_thread_.joinable()) heartbeat_thread_.join();
  if (fps_thread_.joinable()) fps_thread_.join();
}

void Watchdog::start() {
  if (started_.load()) return;
  platform::MutexLock lock(mutex_);
  // Tested again under the lock, since another start may have won between the first test and here.
  if (started_.load()) return;
  started_.store(true);
  run();
}

void Watchdog::start_if(const std::atomic<bool>& condition) {
  if (started_.load()) return;
  platform::MutexLock lock(mutex_);
  if (started_.load() || !condition.load()) return;
  started_.store(true);
  run();
}

void Watchdog::beat() {
  heartbeat_.exchange(now_ms());
  frame_counter_.fetch_add(1);
}

void Watchdog::work_begun() { working_.store(true); }

void Watchdog::work_done() {
  // The heartbeat first: a watcher that sees the work ended sees it ended now.
  // A watchdog with no beat since its (re)start keeps none.
  const int64_t now = now_ms();
  // Replaces a non-zero heartbeat with now. A failed exchange reloads h, so a reset to 0 by a
  // restart in between ends the loop and the 0 stays.
  for (int64_t h = heartbeat_.load(); h != 0 && !heartbeat_.compare_exchange_weak(h, now);) {
  }
  working_.store(false);
}

void Watchdog::stop() {
  platform::MutexLock lock(mutex_);
  if (!started_.load()) return;
  started_.store(false);
  running_.store(false);
  stop_source_.request_stop();
}

void Watchdog::run() {
  running_.store(false);
  heartbeat_.store(0);
  frame_counter_.store(0);
  // Joined before the thread members are assigned below, since assigning to a joinable std::thread
  // terminates the program.
  join_threads();
  running_.store(true);
  stop_source_ = std::stop_source();
  heartbeat_thread_ = std::thread([this, token = stop_source_.get_token()] {
    set_thread_name("heartbeat_watcher");
    heartbeat_watcher(token);
  });
  fps_thread_ = std::thread([this, token = stop_source_.get_token()] {
    set_thread_name("fps_watcher");
    fps_watcher(token);
  });
}

int64_t Watchdog::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->Now().time_since_epoch()).count();
}

void Watchdog::heartbeat_watcher(std::stop_token stop) {
  bool stuck = false;
  while (running_.load()) {
    clock_->SleepFor(kPollInterval, stop);
    if (!running_.load() || stop.stop_requested()) return;
    // Read before the heartbeat: work seen ended comes with the heartbeat of its end.
    const bool working = working_.load();
    const int64_t h = heartbeat_.load();
    // No beat yet in this run, so silence straight after a start is not reported.
    if (h == 0) continue;
    // A gap of 5000 ms is not stuck and 5001 is; with a poll every 300 ms the change is seen at
    // the next poll.
    const bool s = !working && now_ms() - h > kStuckAfterMs;
    if (s != stuck) {
      stuck = s;
      on_stuck(s);
    }
  }
}

void Watchdog::fps_watcher(std::stop_token stop) {
  bool first = true;
  while (running_.load()) {
    clock_->SleepFor(kFpsPeriod, stop);
    // Read and cleared in one step, so a beat arriving meanwhile counts in this period or the next
    // and is not lost.
    const uint64_t n = frame_counter_.exchange(0);
    if (!running_.load() || stop.stop_requested()) return;
    if (first) {
      first = false;
      continue;
    }
    const uint64_t max = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    on_fps(static_cast<int32_t>(n > max ? max : n));
  }
}

PipelineWatchdog::PipelineWatchdog(std::shared_ptr<Event::Endpoint> endpoint,
                                   std::shared_ptr<platform::base::Clock> clock)
    : Watchdog(std::move(endpoint), std::move(clock)) {}
PipelineWatchdog::~PipelineWatchdog() { shutdown(); }
void PipelineWatchdog::on_stuck(bool stuck) { publish("image_pipe", "pipeline_stuck", stuck); }
void PipelineWatchdog::on_fps(int32_t count) { publish("image_pipe", "fps_output", count); }

RawCameraWatchdog::RawCameraWatchdog(std::shared_ptr<Event::Endpoint> endpoint,
                                     std::shared_ptr<platform::base::Clock> clock)
    : Watchdog(std::move(endpoint), std::move(clock)) {}
RawCameraWatchdog::~RawCameraWatchdog() { shutdown(); }
void RawCameraWatchdog::on_stuck(bool stuck) { publish("image_pipe", "capture_stuck", stuck); }
void RawCameraWatchdog::on_fps(int32_t count) { publish("image_pipe", "fps_input", count); }

}  // namespace backend
