/*
 * Two process-wide atomics hold the companion's on/off switch and its clock override; a router
 * registered during static initialization clears both on reset, leaving the companion off and on
 * the wall clock.
 */
#include "platform/vandrel/companion.h"

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/vandrel/router.h"

namespace platform::vandrel {
namespace {

std::atomic<bool>& on() {
  static std::atomic<bool> value{true};
  return value;
}
// A negative value means no override, so a test can set 0 and still be obeyed.
std::atomic<int64_t>& fake_now() {
  static std::atomic<int64_t> value{-1};
  return value;
}

class CompanionSwitch : public Router {
 public:
  void on_reset() override {
    on().store(false);
    fake_now().store(-1);
  }
};

const bool registered = [] {
  add_router(std::make_shared<CompanionSwitch>());
  return true;
}();

}  // namespace

bool companion_on() { return on().load(); }

int64_t companion_now_ms() {
  const int64_t fake = fake_now().load();
  if (fake >= 0) return fake;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace testing {
void set_companion_service(bool enabled) { on().store(enabled); }
void set_companion_time(int64_t ms) { fake_now().store(ms); }
}  // namespace testing

}  // namespace platform::vandrel
