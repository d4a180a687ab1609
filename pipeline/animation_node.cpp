#include "pipeline/animation_node.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>
#include <rlottie.h>

#include "pipeline/image_loader.h"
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

// Bounds of the composition's timing, far beyond any real animation: they
// keep rlottie's conversions of them to long and float defined, and the
// play time in ticks inside int64.
constexpr double kMaxFrameRate = 1000;
constexpr double kMaxFrameNumber = 1e9;
constexpr double kMaxSeconds = 24 * 60 * 60;

// Collects the top-level "fr", "ip" and "op" of a JSON text; nothing else is
// kept. A value that is no number is kept as nullopt.
class TimingReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  struct Field {
    int seen = 0;
    std::optional<double> value;
  };
  Field fr, ip, op;
  bool object = false;  // the text is one JSON object

  bool null() override { return scalar(std::nullopt); }
  bool boolean(bool) override { return scalar(std::nullopt); }
  bool number_integer(number_integer_t v) override { return scalar(static_cast<double>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(static_cast<double>(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(v); }
  bool string(string_t&) override { return scalar(std::nullopt); }
  bool binary(binary_t&) override { return scalar(std::nullopt); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) object = true;
    return open();
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth_ == 1) field_ = k == "fr" ? &fr : k == "ip" ? &ip : k == "op" ? &op : nullptr;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool scalar(std::optional<double> v) {
    if (depth_ == 1 && field_ != nullptr) {
      ++field_->seen;
      field_->value = v;
    }
    return true;
  }
  bool open() {
    scalar(std::nullopt);  // an object or array where a number belongs
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
  Field* field_ = nullptr;
};

std::string Text(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// Why the Lottie text's timing cannot be played, or "" when it can. rlottie
// turns "ip" and "op" into long and "fr" into float without a test, plays
// trunc(op) - trunc(ip) - 1 frames, and every position divides by the
// duration that gives.
std::string TimingProblem(const std::string& text) {
  TimingReader timing;
  if (!nlohmann::json::sax_parse(text, &timing) || !timing.object) return "it is no JSON object";
  for (const auto& [name, field] :
       {std::pair{"fr", &timing.fr}, {"ip", &timing.ip}, {"op", &timing.op}}) {
    if (field->seen == 0) return std::string("\"") + name + "\" is missing";
    if (field->seen > 1) return std::string("\"") + name + "\" is given more than once";
    if (!field->value) return std::string("\"") + name + "\" is no number";
  }
  const double fr = *timing.fr.value, ip = *timing.ip.value, op = *timing.op.value;
  if (!(fr > 0 && fr <= kMaxFrameRate)) {
    return "the frame rate \"fr\" must be above 0 and at most " + Text(kMaxFrameRate);
  }
  if (!(std::fabs(ip) <= kMaxFrameNumber && std::fabs(op) <= kMaxFrameNumber)) {
    return "\"ip\" and \"op\" must lie between -" + Text(kMaxFrameNumber) + " and " +
           Text(kMaxFrameNumber);
  }
  const double frames = std::trunc(op) - std::trunc(ip) - 1;
  if (!(frames >= 1)) return "\"op\" must lie at least two whole frames after \"ip\"";
  if (!(frames / static_cast<float>(fr) <= kMaxSeconds)) return "it would play for more than a day";
  return "";
}

// The folder part of the path, with its final '/', that rlottie resolves
// image assets against; "" for a bare name.
std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool Refused(const std::string& location, const std::string& why) {
  log_error("animation", "Lottie file refused: %s: %s", location.c_str(), why.c_str());
  return false;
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
  // Read once, and what was checked is what rlottie parses: it would
  // otherwise open the path again itself, and find a FIFO there by then.
  auto bytes = pipeline::ReadPictureFile(location);
  if (!bytes.ok()) {
    return Refused(location, "it cannot be read (" + bytes.status().ToString() + ")");
  }
  std::string text(bytes->begin(), bytes->end());
  bytes->clear();
  const std::string problem = TimingProblem(text);
  if (!problem.empty()) return Refused(location, problem);
  // The location is the cache key, as rlottie's own file loading has it.
  std::unique_ptr<rlottie::Animation> loaded =
      rlottie::Animation::loadFromData(std::move(text), location, Folder(location), true);
  if (loaded == nullptr) return Refused(location, "rlottie cannot load it");
  // A model from rlottie's cache was not parsed from these bytes.
  const double duration = loaded->duration();
  if (!(duration > 0 && duration <= kMaxSeconds)) {
    return Refused(location, "its duration is out of range");
  }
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
