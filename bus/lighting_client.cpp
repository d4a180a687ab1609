/*
 * Keeps the first colour of each non-empty face report together with an expiry time, and turns it
 * into a luma value on request. Reports arrive through the subscription made in the constructor;
 * readers copy colour and expiry under one lock and calculate outside it.
 */
#include "bus/lighting_client.h"

#include <cmath>
#include <utility>

namespace pubsub {

LightingClient::LightingClient(const std::shared_ptr<Interface>& bus,
                               std::shared_ptr<const platform::base::Clock> clock)
    : face_color(std::make_shared<Event<std::vector<math::Color<unsigned char>>>>(bus, "rpc_result",
                                                                                   "cameraman.get_face_color")),
      clock_(std::move(clock)) {
  // Subscribes in the body, once clock, lock and state exist, since the handler uses all three.
  kept_ =
      face_color->subscribe([this](const std::vector<math::Color<unsigned char>>& colors) { on_face_colors(colors); });
}

int64_t LightingClient::now_ns() const {
  return platform::base::NowNanoseconds(*clock_);
}

void LightingClient::on_face_colors(const std::vector<math::Color<unsigned char>>& colors) {
  // A report without faces neither clears the colour nor extends its time.
  if (colors.empty()) return;
  const int64_t until = now_ns() + kValidForNs;
  platform::MutexLock lock(mutex_);
  state_.last_color = colors.front();
  state_.valid_until_ns = until;
}

LightingClient::FaceColor LightingClient::face_color_state() const {
  platform::MutexLock lock(mutex_);
  return state_;
}

std::optional<double> LightingClient::face_luma() const {
  const int64_t now = now_ns();
  const FaceColor seen = face_color_state();
  if (!(now < seen.valid_until_ns)) return std::nullopt;
  const double r = seen.last_color.r / 255.0;
  const double g = seen.last_color.g / 255.0;
  const double b = seen.last_color.b / 255.0;
  // White gives 235.859, rounded to 236, and black 16, so the cast to unsigned char stays in
  // range.
  const double y = 16.0 + 65.738 * r + 129.057 * g + 25.064 * b;
  return static_cast<double>(static_cast<unsigned char>(std::round(y)));
}

}  // namespace pubsub
