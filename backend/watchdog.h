// Watchdogs of the frame flow: each counts the frames of one point of the
// pipeline, reports their rate once a second and reports when no frame has
// come for more than five seconds, and again when frames come back. They only
// report; recovery belongs to whoever listens.
//
// Threads: start, beat, work_begun and work_done on the one frame thread that
// feeds the watchdog; stop on the backend loop; construction and destruction
// on the pipeline's owner. The two watcher threads ("heartbeat_watcher",
// "fps_watcher") call on_stuck and on_fps. start's restart and stop are
// serialised by one mutex, so a stop can never fall inside a restart and leave
// watcher threads running for a stopped watchdog; once started, start costs
// one flag test and beat a clock read and two atomic operations, with no lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <thread>

#include "bus/subscriber.h"
#include "platform/base/clock.h"
#include "platform/base/mutex.h"

namespace backend {

class Watchdog : public Event::Subscriber {
 public:
  static constexpr std::chrono::milliseconds kPollInterval{300};
  static constexpr std::chrono::milliseconds kFpsPeriod{1000};
  // A gap longer than this is stuck; exactly this long is not.
  static constexpr int64_t kStuckAfterMs = 5000;

  // Publishes over `endpoint` (its events carry the endpoint's name); time and
  // sleeps come from `clock`, the real clock when empty. No thread runs yet.
  explicit Watchdog(std::shared_ptr<Event::Endpoint> endpoint,
                    std::shared_ptr<platform::base::Clock> clock = nullptr);
  // Not virtual: the watchdogs are members, never deleted through the base.
  // Joins both threads; a derived class calls shutdown() first in its own
  // destructor, since the threads call its overrides.
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // On the heartbeat thread, each time the stuck state changes.
  virtual void on_stuck(bool stuck) = 0;
  // On the fps thread, once per period after the first, with the period's beats.
  virtual void on_fps(int32_t count) = 0;

  // (Re)starts the watcher threads unless started already: heartbeat and frame
  // counter begin at 0 and the first fps period is dropped. A restart joins
  // the threads of the previous run on the calling thread. A thread that
  // cannot be created raises std::system_error; started stays set.
  void start();
  // The same, but only while `condition` holds when the start would happen
  // (read under the lock that stop takes): a caller that clears its condition
  // before calling stop cannot have a start slip in after that stop.
  void start_if(const std::atomic<bool>& condition);
  // Heartbeat := now in milliseconds; one more frame in this period.
  void beat();
  // For a source whose frames the feeding thread works on itself before it
  // can take the next one (the camera's frame thread runs the first nodes of
  // the chain): between work_begun() and work_done() no frame can come, so a
  // silence then is the work's, not the source's, and is never reported as
  // stuck; from work_done() on it counts again. Neither is a beat.
  void work_begun();
  void work_done();
  // Clears started and lets the threads leave at once; they are joined by the
  // next start or by the destructor. Nothing is reported after it returns.
  void stop();

  bool started() const { return started_.load(); }

 protected:
  // Stops the threads and joins them. Idempotent.
  void shutdown();

 private:
  void run() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void join_threads() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void heartbeat_watcher(std::stop_token stop);
  void fps_watcher(std::stop_token stop);
  int64_t now_ms() const;

  const std::shared_ptr<platform::base::Clock> clock_;
  std::atomic<int64_t> heartbeat_{0};  // 0: no beat since the last (re)start
  std::atomic<uint64_t> frame_counter_{0};
  // Between work_begun and work_done; follows the feeding thread, so a
  // restart leaves it as it is.
  std::atomic<bool> working_{false};
  std::atomic<bool> running_{true};
  platform::Mutex mutex_;
  std::thread heartbeat_thread_ ABSL_GUARDED_BY(mutex_);
  std::thread fps_thread_ ABSL_GUARDED_BY(mutex_);
  // Wakes the current run's threads out of their sleeps.
  std::stop_source stop_source_ ABSL_GUARDED_BY(mutex_);
  std::atomic<bool> started_{false};
};

// Frames as the virtual-camera node commits them: "fps_output" and
// "pipeline_stuck" on topic "image_pipe".
class PipelineWatchdog : public virtual Watchdog {
 public:
  explicit PipelineWatchdog(std::shared_ptr<Event::Endpoint> endpoint,
                            std::shared_ptr<platform::base::Clock> clock = nullptr);
  ~PipelineWatchdog();
  void on_stuck(bool stuck) override;
  void on_fps(int32_t count) override;
};

// Frames as the camera node receives them: "fps_input" and "capture_stuck" on
// topic "image_pipe".
class RawCameraWatchdog : public virtual Watchdog {
 public:
  explicit RawCameraWatchdog(std::shared_ptr<Event::Endpoint> endpoint,
                             std::shared_ptr<platform::base::Clock> clock = nullptr);
  ~RawCameraWatchdog();
  void on_stuck(bool stuck) override;
  void on_fps(int32_t count) override;
};

}  // namespace backend
