// The displayed framing box glides towards its target like a damped spring,
// each coordinate on its own: x'' = (k/m)(target - x) - (c/m) x', integrated
// with classic fourth-order Runge-Kutta over the real time between steps.
//
// Threads: the framing controller calls set, value and step under its own
// mutex. The stiffness alone may be written from another thread (the
// auto-framing "speed" setting); it is read whole once per step.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "ai/facedetector/detector.h"
#include "platform/base/clock.h"

namespace math {

// Fixed-step RK4 over [t0, t1] in `steps` equal steps, from `initial`.
// `derivative(t, y, dydt)` fills dydt for the state y at time t. `times` gets
// steps + 1 values and `states` steps + 1 rows, the first being the start.
template <size_t Dims, typename Derivative>
void rk4(Derivative&& derivative, double t0, double t1, const std::array<double, Dims>& initial,
         size_t steps, std::span<double> times, std::span<std::array<double, Dims>> states) {
  using State = std::array<double, Dims>;
  const double h = (t1 - t0) / static_cast<double>(steps);
  times[0] = t0;
  states[0] = initial;
  State k1, k2, k3, k4, probe;
  auto along = [&probe](const State& y, const State& slope, double by) -> const State& {
    for (size_t i = 0; i < Dims; ++i) probe[i] = y[i] + by * slope[i];
    return probe;
  };
  for (size_t step = 0; step < steps; ++step) {
    const double t = times[step];
    const State& y = states[step];
    derivative(t, y, k1);
    derivative(t + h / 2, along(y, k1, h / 2), k2);
    derivative(t + h / 2, along(y, k2, h / 2), k3);
    derivative(t + h, along(y, k3, h), k4);
    State& next = states[step + 1];
    for (size_t i = 0; i < Dims; ++i) next[i] = y[i] + h * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]) / 6;
    times[step + 1] = t + h;
  }
}

// The spring's state y = (position, velocity) and its rate of change.
inline void spring_derivative(double target, double stiffness, double mass, double damping, double /*t*/,
                              const std::array<double, 2>& y, std::array<double, 2>& dydt) {
  dydt[0] = y[1];
  dydt[1] = target * stiffness / mass + (-damping / mass * y[1] - stiffness / mass * y[0]);
}

// N springs of type T that share their parameters and their clock.
template <size_t N, typename T>
class EasingFilter {
 public:
  // One spring's sub-step never exceeds this: RK4 leaves its stability range
  // at about 0.22 s with the default parameters (the stiff pole lies near
  // -12.6 per second), and far sooner with a high stiffness, so a pause or a
  // slow frame is integrated in equal pieces no longer than this.
  static constexpr double kMaxSubstepSeconds = 1.0 / 60.0;
  // A longer pause is integrated as if it lasted this long, so the cost of
  // the sub-steps stays bounded: by then the spring has all but arrived for
  // every speed the settings offer (within 2 % at the slowest, 0.1).
  static constexpr double kMaxIntervalSeconds = 60.0;

  explicit EasingFilter(std::shared_ptr<platform::base::Clock> clock)
      : clock_(std::move(clock)) {}
  virtual ~EasingFilter() = default;

  // Integrates one spring over dt seconds and writes its new state back.
  virtual void advance(double dt, double stiffness, double mass, double damping, T& position, T& velocity,
                       T target) {
    if (!(dt > 0.0)) return;
    const double interval = std::min(dt, kMaxIntervalSeconds);
    const size_t pieces = static_cast<size_t>(std::ceil(interval / kMaxSubstepSeconds));
    const double piece = interval / static_cast<double>(pieces);
    auto derivative = [&](double t, const std::array<double, 2>& y, std::array<double, 2>& dydt) {
      spring_derivative(target, stiffness, mass, damping, t, y, dydt);
    };
    std::array<double, 2> times;
    std::array<std::array<double, 2>, 2> states;
    std::array<double, 2> y{static_cast<double>(position), static_cast<double>(velocity)};
    for (size_t i = 0; i < pieces; ++i) {
      rk4<2>(derivative, 0.0, piece, y, 1, times, states);
      y = states[1];
    }
    position = static_cast<T>(y[0]);
    velocity = static_cast<T>(y[1]);
  }

  double stiffness() const { return stiffness_.load(std::memory_order_relaxed); }
  void set_stiffness(double stiffness) { stiffness_.store(stiffness, std::memory_order_relaxed); }
  double mass() const { return mass_; }
  double damping() const { return damping_; }

 protected:
  // Seconds since the previous call; 0 for the first call after a restart.
  double elapsed_seconds() { return steps_.Step(*clock_); }
  void restart_clock() { steps_.Restart(); }

  std::array<T, N> position_{};
  std::array<T, N> velocity_{};

 private:
  std::shared_ptr<platform::base::Clock> clock_;
  platform::base::StepTimer steps_;
  double mass_ = 0.1;
  std::atomic<double> stiffness_{3.0};
  double damping_ = 1.5;
};

}  // namespace math

// The eased box (x1, y1, x2, y2). With the default parameters the spring is
// overdamped: the box glides to its target without overshoot.
class EasingBox : public math::EasingFilter<4, double> {
 public:
  explicit EasingBox(std::shared_ptr<platform::base::Clock> clock = platform::base::RealClock::Instance());

  // Puts the box at `box` at rest; the next step measures time from itself.
  void set(const FaceBox& box);
  FaceBox value() const;
  // Moves every coordinate towards the target over the time since the last step.
  void step(const FaceBox& target);
};
