#include "pipeline/animation_node.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <map>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <pthread.h>
#include <rlottie.h>

#include "bus/helpers.h"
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

std::string Text(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// Bounds on what rlottie is given to build, far beyond any animation made to
// be shown over a camera: its parser recurses once per level of nesting, and
// it builds one drawable item per shape and per repeater copy while it loads.
constexpr int kMaxDepth = 128;
constexpr double kMaxRepeaterCopies = 1000;
constexpr double kMaxShapes = 20000;
constexpr int kMaxPrecompNesting = 16;

// One pass over a Lottie text that keeps the top-level "fr", "ip" and "op"
// (a value that is no number is kept as nullopt) and stops at the first
// bound passed (`refusal`). It counts the shapes rlottie will build: a group
// counts with its items, a repeater ("ty":"rp") multiplies the shapes before
// it in its list by the largest number given for its copies ("c"), and each
// precomposition layer ("refId") counts with the layers of its asset.
class LottieReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  struct Field {
    int seen = 0;
    std::optional<double> value;
  };
  Field fr, ip, op;
  bool object = false;  // the text is one JSON object
  std::string refusal;  // why the text is refused; the pass stopped there

  bool null() override { return scalar(std::nullopt); }
  bool boolean(bool) override { return scalar(std::nullopt); }
  bool number_integer(number_integer_t v) override { return scalar(static_cast<double>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(static_cast<double>(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(v); }
  bool string(string_t& v) override {
    if (!levels_.empty() && !levels_.back().array) {
      Level& at = levels_.back();
      if (at.key == "ty") at.ty = v;
      if (at.key == "refId") at.refs.push_back(v);
      if (at.key == "id") at.id = v;
    }
    return scalar(std::nullopt);
  }
  bool binary(binary_t&) override { return scalar(std::nullopt); }
  bool start_object(std::size_t) override {
    if (levels_.empty()) object = true;
    return open(false);
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    levels_.back().key = k;
    if (levels_.size() == 1) field_ = k == "fr" ? &fr : k == "ip" ? &ip : k == "op" ? &op : nullptr;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  // The shapes of the whole animation, its precompositions opened; sets
  // `refusal` when they nest too deep or in a loop.
  double total_shapes() {
    std::map<std::string, int> state;  // 1 while being counted, 2 when done
    std::map<std::string, double> counted;
    return count(root_, 0, state, counted);
  }

 private:
  // A layer list (root or asset): its own shapes, and the assets it opens.
  struct Layers {
    double shapes = 0;
    std::vector<std::string> refs;
  };
  struct Level {
    bool array = false;
    std::string key;  // objects: the member being read; arrays: their own key in the parent
    // objects
    std::string ty, id;
    double copies = 0;               // the largest number under "c"
    double items = 0;                // the shapes of its "it" and "shapes" lists
    std::vector<std::string> refs;   // the assets its layers open
    Layers layers;                   // its "layers" list, once read
    int copies_of = -1;              // the object whose "c" this lies under, or -1
    // arrays
    double running = 0;
  };

  bool refuse(std::string why) {
    refusal = std::move(why);
    return false;
  }

  bool scalar(std::optional<double> v) {
    if (levels_.size() == 1 && field_ != nullptr) {
      ++field_->seen;
      field_->value = v;
    }
    if (v) {
      const int owner = owner_of_next();
      if (owner >= 0) {
        Level& at = levels_[static_cast<size_t>(owner)];
        at.copies = std::max(at.copies, std::isnan(*v) ? 0.0 : *v);
      }
    }
    return true;
  }

  // The object whose copies a value read now gives, or -1.
  int owner_of_next() const {
    if (levels_.empty()) return -1;
    const Level& at = levels_.back();
    if (!at.array && at.key == "c") return static_cast<int>(levels_.size()) - 1;
    return at.copies_of;
  }

  bool open(bool array) {
    scalar(std::nullopt);  // an object or array where a number belongs
    if (static_cast<int>(levels_.size()) >= kMaxDepth) {
      return refuse("it nests deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    Level level;
    level.array = array;
    level.copies_of = owner_of_next();
    if (!levels_.empty() && !levels_.back().array) level.key = levels_.back().key;
    if (!levels_.empty() && levels_.back().array) level.key = levels_.back().key;  // an array's elements share its key
    levels_.push_back(std::move(level));
    return true;
  }

  bool close() {
    Level done = std::move(levels_.back());
    levels_.pop_back();
    if (levels_.empty()) {
      root_ = std::move(done.layers);
      return true;
    }
    Level& parent = levels_.back();
    if (done.array) {
      if (parent.array) return true;
      if (done.key == "it" || done.key == "shapes") parent.items += done.running;
      if (done.key == "layers") {
        parent.layers.shapes += done.running;
        parent.layers.refs.insert(parent.layers.refs.end(), done.refs.begin(), done.refs.end());
      }
      return true;
    }
    if (!parent.array) return true;
    // An element of a list.
    if (parent.key == "it" || parent.key == "shapes") {
      if (done.ty == "rp") {
        if (done.copies > kMaxRepeaterCopies) {
          return refuse("a repeater makes " + Text(done.copies) + " copies (at most " +
                        Text(kMaxRepeaterCopies) + ")");
        }
        parent.running = parent.running * std::max(done.copies, 1.0) + 1;
      } else {
        parent.running += 1 + done.items;
      }
    } else if (parent.key == "layers") {
      parent.running += 1 + done.items;
      parent.refs.insert(parent.refs.end(), done.refs.begin(), done.refs.end());
    } else if (parent.key == "assets" && !done.id.empty()) {
      assets_[done.id] = std::move(done.layers);
    }
    if (parent.running > kMaxShapes) {
      return refuse("it has more than " + Text(kMaxShapes) + " shapes");
    }
    return true;
  }

  double count(const Layers& layers, int nesting, std::map<std::string, int>& state,
               std::map<std::string, double>& counted) {
    double total = layers.shapes;
    for (const std::string& ref : layers.refs) {
      auto asset = assets_.find(ref);
      if (asset == assets_.end() || !refusal.empty()) continue;
      if (state[ref] == 1) {
        refuse("its precompositions open each other in a loop");
        continue;
      }
      if (state[ref] == 0) {
        if (nesting >= kMaxPrecompNesting) {
          refuse("its precompositions nest deeper than " + std::to_string(kMaxPrecompNesting));
          continue;
        }
        state[ref] = 1;
        counted[ref] = count(asset->second, nesting + 1, state, counted);
        state[ref] = 2;
      }
      total = std::min(total + counted[ref], 1e300);
    }
    return total;
  }

  std::vector<Level> levels_;
  Field* field_ = nullptr;
  Layers root_;
  std::map<std::string, Layers> assets_;
};

// Why the Lottie text's timing cannot be played, or "" when it can. rlottie
// turns "ip" and "op" into long and "fr" into float without a test, plays
// trunc(op) - trunc(ip) - 1 frames, and every position divides by the
// duration that gives.
std::string TimingProblem(const std::string& text) {
  LottieReader timing;
  if (!nlohmann::json::sax_parse(text, &timing)) {
    return timing.refusal.empty() ? "it is no JSON object" : timing.refusal;
  }
  if (!timing.object) return "it is no JSON object";
  if (timing.total_shapes() > kMaxShapes && timing.refusal.empty()) {
    return "it has more than " + Text(kMaxShapes) + " shapes";
  }
  if (!timing.refusal.empty()) return timing.refusal;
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

// Read once, and what was checked is what rlottie parses: it would
// otherwise open the path again itself, and find a FIFO there by then.
// Nothing when refused, with the reason logged.
std::shared_ptr<rlottie::Animation> Parse(const std::string& location) {
  auto bytes = pipeline::ReadPictureFile(location);
  if (!bytes.ok()) {
    Refused(location, "it cannot be read (" + bytes.status().ToString() + ")");
    return nullptr;
  }
  std::string text(bytes->begin(), bytes->end());
  bytes->clear();
  const std::string problem = TimingProblem(text);
  if (!problem.empty()) {
    Refused(location, problem);
    return nullptr;
  }
  // The location is the cache key, as rlottie's own file loading has it.
  std::shared_ptr<rlottie::Animation> loaded =
      rlottie::Animation::loadFromData(std::move(text), location, Folder(location), true);
  if (loaded == nullptr) {
    Refused(location, "rlottie cannot load it");
    return nullptr;
  }
  // A model from rlottie's cache was not parsed from these bytes.
  const double duration = loaded->duration();
  if (!(duration > 0 && duration <= kMaxSeconds)) {
    Refused(location, "its duration is out of range");
    return nullptr;
  }
  return loaded;
}

// rlottie's parser recurses once per level of the file's nesting, which is
// bounded above; this leaves it room many times over.
constexpr size_t kLoadStackBytes = size_t{64} << 20;

}  // namespace

struct Animation::Loads {
  struct Job {
    std::string name, location;
    std::function<void(bool)> done;
  };

  void run() {
    set_thread_name("AnimationLoad");
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return ended || !jobs.empty(); });
      if (ended) return;
      Job job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      std::shared_ptr<rlottie::Animation> loaded;
      try {
        loaded = Parse(job.location);
      } catch (const std::exception& e) {
        Refused(job.location, e.what());
      }
      lock.lock();
      if (loaded) animations[job.name] = loaded;
      lock.unlock();
      try {
        if (job.done) job.done(loaded != nullptr);
      } catch (...) {
        // The caller's answer failed on its way; nothing may end the thread.
      }
      lock.lock();
    }
  }

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> jobs;   // under mutex
  bool ended = false;     // under mutex: the node is gone
  std::map<std::string, std::shared_ptr<rlottie::Animation>> animations;  // under mutex
};

Animation::Animation(std::shared_ptr<opencl::Context> context,
                     std::shared_ptr<opencl::Allocator> allocator, int pool_size, Clock now)
    : BufferNode(std::move(context), std::move(allocator), pool_size, "Animation"),
      loads_(std::make_shared<Loads>()),
      surfaces_(static_cast<size_t>(pool_size)),
      now_(now ? std::move(now) : Clock(&pipeline::Packet::now_ticks)) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kLoadStackBytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* arg = new std::shared_ptr<Loads>(loads_);
  pthread_t thread;
  // The thread holds the queue and the loaded animations until it ends.
  void* (*run)(void*) = [](void* shared) -> void* {
    std::unique_ptr<std::shared_ptr<Loads>> loads(static_cast<std::shared_ptr<Loads>*>(shared));
    (*loads)->run();
    return nullptr;
  };
  const int error = pthread_create(&thread, &attr, run, arg);
  pthread_attr_destroy(&attr);
  if (error != 0) {
    delete arg;
    throw std::system_error(error, std::generic_category(), "Animation: the loading thread");
  }
}

Animation::~Animation() {
  log_info("pipeline", "Animation is destroyed");
  {
    // A parse under way is not waited for: it ends on its own.
    std::lock_guard lock(loads_->mutex);
    loads_->ended = true;
  }
  loads_->wake.notify_all();
  stop_workers();  // no worker renders with released state or emits into a released node
}

void Animation::load_later(const std::string& name, const std::string& location, std::function<void(bool)> done) {
  {
    std::lock_guard lock(loads_->mutex);
    loads_->jobs.push_back({name, location, std::move(done)});
  }
  loads_->wake.notify_all();
}

bool Animation::load(const std::string& name, const std::string& location) {
  auto outcome = std::make_shared<std::promise<bool>>();
  std::future<bool> loaded = outcome->get_future();
  load_later(name, location, [outcome](bool ok) { outcome->set_value(ok); });
  return loaded.get();
}

bool Animation::show(const std::string& name, float scale, float x, float y) {
  auto draw = std::make_shared<AnimationDraw>();
  {
    std::lock_guard lock(loads_->mutex);
    auto it = loads_->animations.find(name);
    if (it == loads_->animations.end()) return false;
    draw->animation = it->second;
  }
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
