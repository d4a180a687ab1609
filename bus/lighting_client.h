// The presenter's face brightness for the colour-correction node: listens for
// the face colours that answer "cameraman.get_face_color" (the event
// "rpc_result" / "cameraman.get_face_color", a list of {"r","g","b"}, one per
// face), keeps the first face's colour for 1.5 s and serves its luma.
//
// The handler runs on the interface's delivering thread and face_luma on any
// other: the colour and its expiry are one unit under the client's own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "bus/pubsub.h"
#include "platform/base/clock.h"
#include "platform/base/mutex.h"

namespace pubsub {

class LightingClient {
 public:
  static constexpr int64_t kValidForNs = 1'500'000'000;

  struct FaceColor {
    math::Color<unsigned char> last_color{};
    // last_color is served while the clock is before this (ns of the clock); 0 at first.
    int64_t valid_until_ns = 0;
  };

  // clock: the monotonic time both the expiry and face_luma read.
  explicit LightingClient(const std::shared_ptr<Interface>& bus,
                          std::shared_ptr<const platform::base::Clock> clock = platform::base::RealClock::Instance());
  LightingClient(const LightingClient&) = delete;
  LightingClient& operator=(const LightingClient&) = delete;

  // The studio-range luma (16..236) of the kept colour, or nothing once its
  // time is up (or before any face was reported).
  std::optional<double> face_luma() const;
  // The kept colour and its expiry, read together.
  FaceColor face_color_state() const;

  // Further handlers see each parsed list after the client has kept its colour.
  std::shared_ptr<Event<std::vector<math::Color<unsigned char>>>> face_color;

 private:
  void on_face_colors(const std::vector<math::Color<unsigned char>>& colors);
  int64_t now_ns() const;

  std::shared_ptr<const platform::base::Clock> clock_;
  mutable platform::Mutex mutex_;
  FaceColor state_ ABSL_GUARDED_BY(mutex_);
  bus::Subscription kept_;  // last: ends before the state goes
};

}  // namespace pubsub
