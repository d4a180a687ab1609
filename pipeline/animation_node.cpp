#include "pipeline/animation_node.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <rlottie.h>

#include "platform/log/logger.h"
#include "image/image.h"
#include "image/pixel_format.h"
#include "opencl/blend.h"
#include "opencl/image.h"
#include "opencl/queue.h"
#include "opencl/transfer.h"

namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;

// [start, start + length) clamped to [0, limit); nothing when either is not finite.
std::pair<size_t, size_t> Clamp(double start, double length, size_t limit) {
  if (!std::isfinite(start) || !std::isfinite(length)) return {0, 0};
  const double lo = std::clamp(start, 0.0, static_cast<double>(limit));
  const double hi = std::clamp(start + length, 0.0, static_cast<double>(limit));
  if (!(hi > lo)) return {0, 0};
  return {static_cast<size_t>(lo), static_cast<size_t>(hi - lo)};
}

}  // namespace

Animation::Animation(std::shared_ptr<opencl::Context> context,
                     std::shared_ptr<opencl::Allocator> allocator, int pool_size, Clock now)
    : BufferNode(std::move(context), std::move(allocator), pool_size, "Animation"),
      surfaces_(static_cast<size_t>(pool_size)),
      now_(now ? std::move(now) : Clock(&pipeline::Packet::now_ticks)) {}

Animation::~Animation() {
  log_info("pipeline", "Animation is destroyed");
  stop_workers();  // no worker renders with released state or emits into a released node
}

bool Animation::load(const std::string& name, const std::string& location) {
  std::unique_ptr<rlottie::Animation> loaded = rlottie::Animation::loadFromFile(location, true);
  if (loaded == nullptr) return false;
  animations_[name] = std::move(loaded);
  return true;
}

bool Animation::show(const std::string& name, float scale, float x, float y) {
  auto it = animations_.find(name);
  if (it == animations_.end()) return false;
  auto draw = std::make_shared<AnimationDraw>();
  draw->animation = it->second;
  draw->scale = scale;
  draw->x = x;
  draw->y = y;
  platform::MutexLock lock(mutex_);
  draws_.push_back(std::move(draw));
  return true;
}

std::vector<Animation::Active> Animation::take_active_draws() {
  const int64_t now = now_();
  std::vector<Active> active;
  platform::MutexLock lock(mutex_);
  std::vector<std::shared_ptr<AnimationDraw>> kept;
  for (auto& d : draws_) {
    if (!d->started) {
      log_info("animation", "started");
      d->started = true;
      d->start_time = now;
    } else {
      // The duration is cut to whole milliseconds before it becomes ticks.
      const int64_t end =
          static_cast<int64_t>(std::trunc(d->animation->duration() * 1000.0)) * 10'000 +
          d->start_time;
      if (end <= now) {
        log_info("animation", "stopped");
        continue;
      }
    }
    active.push_back({d, d->start_time});
    kept.push_back(d);
  }
  draws_ = std::move(kept);
  return active;
}

void Animation::process(const Ticket& ticket, opencl::Queue& queue,
                        std::shared_ptr<pipeline::Packet> packet) {
  const std::vector<Active> active = take_active_draws();
  if (active.empty()) {
    emit(queue, std::move(packet));
    return;
  }
  const std::shared_ptr<opencl::Image> frame = packet->image;
  const uint32_t w = frame->width(), h = frame->height();
  const int64_t t = now_();
  Surface& surface = surfaces_.at(static_cast<size_t>(ticket.slot));
  std::vector<std::shared_ptr<opencl::Image>> layers{frame};

  for (const Active& a : active) {
    rlottie::Animation& animation = *a.draw->animation;
    const double pos =
        (static_cast<double>(t - a.start_time) / kTicksPerSecond) / animation.duration();
    const size_t frame_number = animation.frameAtPos(pos);

    if (!surface.image || surface.image->width() != w || surface.image->height() != h) {
      surface.image = std::make_shared<image::Heap>(PixelFormat_BGRA, w, h, 0);  // transparent
      surface.drawn = {};
    }
    // The renderer is not relied on to clear what it drew before: a layer
    // must hold this draw alone.
    uint8_t* pixels = surface.image->data();
    const int64_t stride = surface.image->stride();
    for (size_t row = surface.drawn.top; row < surface.drawn.top + surface.drawn.height; ++row) {
      std::memset(pixels + row * stride + surface.drawn.left * 4, 0, surface.drawn.width * 4);
    }
    surface.drawn = {};

    // The area as a fraction of the frame, kept inside the frame so that the
    // renderer never writes outside the image.
    const AnimationDraw& d = *a.draw;
    const double left = std::trunc(w * (static_cast<double>(d.x) * (1.0 - d.scale)));
    const double top = std::trunc(h * (static_cast<double>(d.y) * (1.0 - d.scale)));
    const double width = std::trunc(static_cast<float>(w) * d.scale);
    const double height = std::trunc(static_cast<float>(h) * d.scale);
    const auto [x0, region_w] = Clamp(left, width, w);
    const auto [y0, region_h] = Clamp(top, height, h);
    if (region_w == 0 || region_h == 0) continue;  // nothing of it inside the frame

    rlottie::Surface target(reinterpret_cast<uint32_t*>(pixels), w, h, static_cast<size_t>(stride));
    target.setDrawRegion(x0, y0, region_w, region_h);
    animation.renderSync(frame_number, target, true);
    surface.drawn = {x0, y0, region_w, region_h};
    layers.push_back(opencl::Upload(queue, surface.image));
  }

  std::shared_ptr<opencl::Image> result = layers.front();
  for (size_t i = 1; i < layers.size(); ++i) {
    result = opencl::AlphaBlending2(queue, result, layers[i], 0, 0, 0.0f);
  }
  result = opencl::ColorConvert(queue, result, PixelFormat_RGB);
  packet->stamp("animation", result);
  emit(queue, std::move(packet));
}
