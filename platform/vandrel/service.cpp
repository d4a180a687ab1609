/*
 * Gives the services their log line and their time of day: a clock that reads the system's time
 * but leaves its pauses to the real clock.
 */
#include "platform/vandrel/service.h"

#include <chrono>
#include <utility>

#include "platform/vandrel/vandrel.h"

namespace platform::vandrel {
namespace {

class WallClock final : public platform::base::Clock {
 public:
  TimePoint Now() const override {
    return TimePoint(
        std::chrono::duration_cast<Duration>(std::chrono::system_clock::now().time_since_epoch()));
  }
  void SleepFor(Duration duration, std::stop_token stop = {}) override {
    platform::base::RealClock::Instance()->SleepFor(duration, std::move(stop));
  }
  void SleepUntil(TimePoint deadline, std::stop_token stop = {}) override {
    // The wait is worked out once, so setting the system time during the pause does not move its
    // end.
    SleepFor(deadline - Now(), std::move(stop));
  }
};

}  // namespace

void log(int32_t level, const std::string& message) {
  vandrel_log(level, "vandrel", message.c_str());
}

int64_t milliseconds_of(const platform::base::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now().time_since_epoch())
      .count();
}

std::shared_ptr<const platform::base::Clock> real_wall_clock() {
  // Made on the first call and never deleted, so it outlasts the destruction of other statics at
  // exit.
  static const auto* clock =
      new std::shared_ptr<const platform::base::Clock>(std::make_shared<WallClock>());
  return *clock;
}

}  // namespace platform::vandrel
