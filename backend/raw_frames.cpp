#include "backend/raw_frames.h"

#include <utility>

#include "backend/raw_recovery.h"
#include "backend/watchdog.h"
#include "image/image.h"
#include "opencl/cl.h"

namespace backend::internal {

namespace {

constexpr int64_t kRestartAfterNs = 1'000'000'000;
constexpr int64_t kFramesPerSecond = 30;

std::shared_ptr<platform::base::Clock> OrReal(std::shared_ptr<platform::base::Clock> clock) {
  if (clock) return clock;
  return platform::base::RealClock::Instance();
}

}  // namespace

rate_limiter::rate_limiter(int64_t rate, std::shared_ptr<platform::base::Clock> clock)
    : interval_ms(1000 / rate), clock_(OrReal(std::move(clock))) {}

bool rate_limiter::throttle() {
  const int64_t now = platform::base::NowNanoseconds(*clock_);
  int64_t base;
  if (now > next_ns + kRestartAfterNs) {
    base = now;
  } else if (now < next_ns) {
    return true;
  } else {
    base = next_ns;
  }
  next_ns = base + interval_ms * 1'000'000;
  return false;
}

raw_event_delegate::raw_event_delegate(std::string source, std::shared_ptr<platform::base::Clock> clock)
    : pacer(kFramesPerSecond, std::move(clock)), source_(std::move(source)) {}

raw_event_delegate::~raw_event_delegate() = default;

void raw_event_delegate::on_frame(std::shared_ptr<image::Image> image) {
  // Entered before closed is read, and close sets closed before it reads the
  // count (both sequentially consistent): either close sees this frame inside,
  // or this frame sees closed.
  in_frame_.fetch_add(1);
  struct Leave {
    raw_event_delegate* self;
    ~Leave() {
      if (self->in_frame_.fetch_sub(1) == 1) self->in_frame_.notify_all();
    }
  } leave{this};
  if (closed_.load()) return;
  if (pacer.throttle()) return;
  // Until this frame has been handed on and the requests served, no frame of
  // the camera can come: the watchdog knows the silence is not the camera's.
  struct Work {
    Watchdog* watch;
    explicit Work(Watchdog* w) : watch(w) {
      if (watch) watch->work_begun();
    }
    ~Work() {
      if (watch) watch->work_done();
    }
  } work{frame_watch};
  if (std::shared_ptr<capture::Delegate> next = frame_delegate.lock()) {
    try {
      next->on_frame(image);
    } catch (const cl::Error& e) {
      opencl::WriteErrorLine(e);
      throw;
    }
  }
  snapshots.serve(image);
}

void raw_event_delegate::on_device_lost(const std::string& reason) { camera_lost(source_, reason); }

void raw_event_delegate::close() {
  closed_.store(true);
  snapshots.shut();
  for (int32_t inside = in_frame_.load(); inside != 0; inside = in_frame_.load()) in_frame_.wait(inside);
  snapshots.refuse_waiting();
}

}  // namespace backend::internal
