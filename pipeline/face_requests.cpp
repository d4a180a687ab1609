/*
 * Holds face requests in a locked queue until a frame takes them, works out their JSON replies
 * from the detected faces and the image, and settles the promises as a separate last step. Whoever
 * calls take() owns the promises from then on and must either pass them through answer() and
 * settle() or return them with put_back(). Meanwhile a polling thread rejects overdue requests,
 * and the destructor stops it before rejecting the rest. For colours, points are mapped from the
 * frame into the model's input and held to [0, 1] before they become pixel indices.
 */
#include "pipeline/face_requests.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <utility>

#include "image/plain/pixel_format.h"
#include "platform/log/logger.h"

namespace face_requests {
namespace {

// Holds v to [0, 1]: -0.2 gives 0, 1.3 gives 1. The negated test matters: NaN fails every
// comparison, so v <= 0.0 would let it through.
double unit(double v) {
  // NaN stays out too: it would index nowhere.
  if (!(v > 0.0)) return 0.0;
  return std::min(v, 1.0);
}

const float* row_of(const image::Image& image, int64_t row) {
  // The stride counts bytes, so it is applied before the cast to float; callers then step three
  // floats per pixel.
  return reinterpret_cast<const float*>(image.data() + row * image.stride());
}

// A channel 0..1 as 0..255, truncated; a value outside is held to the range,
// since converting a negative or huge float to unsigned is undefined.
unsigned to_byte(float v) {
  // 0.5 becomes 127.5 and then 127. NaN fails the next test and gives 0.
  const float scaled = v * 255.0f;
  if (!(scaled > 0.0f)) return 0;
  if (scaled >= 255.0f) return 255;
  return static_cast<unsigned>(scaled);
}

// Index = truncated product in single precision, held to [0, limit - 1].
int64_t index_of(float size, double p) {
  const int64_t i = static_cast<int64_t>(size * static_cast<float>(p));
  // p = 1 on a width of 640 gives 640, held to 639. size must be at least 1, since std::clamp
  // needs its upper bound not below the lower.
  return std::clamp<int64_t>(i, 0, static_cast<int64_t>(size) - 1);
}

FaceKeypoint point_or(const FaceDetection& face, size_t which, double cx, double cy) {
  const FaceKeypoint& k = face.keypoints[which];
  if (k.valid) return k;
  return {cx, cy, true};
}

// How often the expiry looks while requests wait; a request is rejected at
// most this much after its time-out.
constexpr auto kExpiryPoll = std::chrono::milliseconds(100);

// Runs on the queue's own thread and in its destructor, where nothing may
// escape: a failing callback is logged and the next request goes on.
void reject(JsonPromise& promise, const char* why) {
  try {
    promise.reject(Json(why));
  } catch (const std::exception& e) {
    log_error("cameraman", "rejecting a face request failed: %s", e.what());
  }
}

// Has to pass before pixels are read: the code below assumes three floats per pixel and at least
// one row and column.
bool usable(const image::Image* image) {
  return image != nullptr && image->format() == PixelFormat_RGBF && image->width() > 0 && image->height() > 0 &&
         image->data() != nullptr;
}

}  // namespace

double FaceInputMapping::x(double p) const {
  const double span = right - left;
  // Without a frame size or a crop of positive width the point passes through unmapped; the
  // negated tests catch NaN too.
  if (!(frame_width > 0.0) || !(span > 0.0)) return unit(p);
  // With a frame 1280 wide and a crop from 320 to 960, p = 0.5 gives (640 - 320) / 640 = 0.5,
  // while p = 0.1 lies left of the crop and gives 0.
  return unit((p * frame_width - left) / span);
}

double FaceInputMapping::y(double p) const {
  const double span = bottom - top;
  if (!(frame_height > 0.0) || !(span > 0.0)) return unit(p);
  return unit((p * frame_height - top) / span);
}

// Does not check the image; face_analysis() calls it only after usable().
Json pixel_color(const image::Image& image, double x, double y) {
  const int64_t column = index_of(static_cast<float>(image.width()), x);
  const int64_t row = index_of(static_cast<float>(image.height()), y);
  const float* px = row_of(image, row) + column * 3;
  return Json{{"r", to_byte(px[0])}, {"g", to_byte(px[1])}, {"b", to_byte(px[2])}};
}

Json region_json(const FaceBox& box) { return Json{{"l", box.x1}, {"t", box.y1}, {"r", box.x2}, {"b", box.y2}}; }

Json point_json(double x, double y) { return Json{{"x", x}, {"y", y}}; }

Json face_analysis(const FaceDetection& face, const image::Image* image, const FaceInputMapping& mapping) {
  const double cx = (face.box.x1 + face.box.x2) / 2, cy = (face.box.y1 + face.box.y2) / 2;
  Json out = Json::object();
  out["region"] = region_json(face.box);
  for (size_t k = 0; k < FaceDetection::kKeypointCount; ++k) {
    const FaceKeypoint p = point_or(face, k, cx, cy);
    // Goes out unmapped; the mapping serves only the colour lookup below.
    out[FaceDetection::kKeypointNames[k]] = point_json(p.x, p.y);
  }
  const FaceKeypoint nose = point_or(face, FaceDetection::kNoseTip, cx, cy);
  out["nose_tip_color"] = usable(image) ? pixel_color(*image, mapping.x(nose.x), mapping.y(nose.y))
                                        : Json{{"r", 0u}, {"g", 0u}, {"b", 0u}};
  return out;
}

Json face_color(const FaceDetection& face, const image::Image* image, const FaceInputMapping& mapping) {
  const double cx = (face.box.x1 + face.box.x2) / 2, cy = (face.box.y1 + face.box.y2) / 2;
  const FaceKeypoint pts[] = {point_or(face, FaceDetection::kEyeL, cx, cy),
                              point_or(face, FaceDetection::kEyeR, cx, cy),
                              point_or(face, FaceDetection::kMouth, cx, cy)};
  // Start values beyond any mapped point, so the first one replaces all four.
  double min_xd = 1e300, max_xd = -1e300, min_yd = 1e300, max_yd = -1e300;
  for (const FaceKeypoint& p : pts) {
    const double x = mapping.x(p.x), y = mapping.y(p.y);
    min_xd = std::min(min_xd, x);
    max_xd = std::max(max_xd, x);
    min_yd = std::min(min_yd, y);
    max_yd = std::max(max_yd, y);
  }
  const float min_x = static_cast<float>(min_xd), max_x = static_cast<float>(max_xd);
  const float min_y = static_cast<float>(min_yd), max_y = static_cast<float>(max_yd);
  // An unusable image gives size 0, so the log line is still written, with an empty pixel region,
  // before the early return.
  const float W = usable(image) ? static_cast<float>(image->width()) : 0.0f;
  const float H = usable(image) ? static_cast<float>(image->height()) : 0.0f;
  // The points are held to [0, 1], so the region stays inside the image.
  const int x0 = static_cast<int>(W * min_x), x1 = static_cast<int>(W * max_x);
  // The end is exclusive: a height of 480 with 0.25 to 0.5 covers rows 120 to 239.
  const int y0 = static_cast<int>(H * min_y), y1 = static_cast<int>(H * max_y);
  log_info("face color", "region (%f,%f) (%f,%f) => (%i,%i) (%i,%i)", min_x, min_y, max_x, max_y, x0, y0, x1, y1);
  // Points that fall into one pixel row or column also make the region empty. Past this line the
  // image can be read and n is at least 1.
  if (!usable(image) || x1 <= x0 || y1 <= y0) return Json{{"r", 0.0}, {"g", 0.0}, {"b", 0.0}};

  float r = 0, g = 0, b = 0;
  for (int row = y0; row < y1; ++row) {
    const float* px = row_of(*image, row) + static_cast<int64_t>(x0) * 3;
    for (int col = x0; col < x1; ++col, px += 3) {
      r += px[0];
      g += px[1];
      b += px[2];
    }
  }
  const int n = (y1 - y0) * (x1 - x0);
  const float divisor = n < 2 ? 1.0f : static_cast<float>(n);
  // Two pixels with red 0.2 and 0.6 give 0.8 * 255 / 2 = 102. Unlike pixel_color(), the mean is
  // neither truncated nor held to 0..255.
  return Json{{"r", static_cast<double>(r * 255.0f / divisor)},
              {"g", static_cast<double>(g * 255.0f / divisor)},
              {"b", static_cast<double>(b * 255.0f / divisor)}};
}

Queue::Queue(std::shared_ptr<platform::base::Clock> clock, std::chrono::milliseconds timeout, std::string left_over)
    : clock_(std::move(clock)), timeout_(timeout), left_over_(std::move(left_over)) {
  // Started in the body, once the members that the loop uses exist.
  expiry_ = std::jthread([this](std::stop_token stop) { expiry_loop(std::move(stop)); });
}

Queue::~Queue() {
  // Stop and join come first, so that the thread cannot be expiring requests while the rest are
  // taken and rejected.
  expiry_.request_stop();
  if (expiry_.joinable()) expiry_.join();
  for (Waiting& w : take()) reject(*w.request.promise, left_over_.c_str());
}

void Queue::push(const std::string& method, const std::shared_ptr<JsonPromise>& promise) {
  if (!promise) return;
  {
    std::lock_guard lock(mutex_);
    // The clock is read under the lock, so with a steady clock the deadlines rise in queue order,
    // which expire() relies on.
    waiting_.push_back({rpc::Request{promise, method, nullptr}, clock_->Now() + timeout_});
  }
  changed_.notify_all();
}

std::vector<Waiting> Queue::take() {
  std::lock_guard lock(mutex_);
  // Requests moved out here can no longer expire until they are put back.
  std::vector<Waiting> batch(std::make_move_iterator(waiting_.begin()), std::make_move_iterator(waiting_.end()));
  waiting_.clear();
  return batch;
}

void Queue::put_back(std::vector<Waiting> batch) {
  std::lock_guard lock(mutex_);
  // The batch is older than anything pushed since, so the front keeps the deadlines in order. One
  // that ran out meanwhile is rejected by the next expire().
  waiting_.insert(waiting_.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
}

void Queue::expire() {
  // A second caller waits here until the first has settled what it took. A rejection callback must
  // therefore not call expire() itself.
  std::lock_guard expiring(expiring_);
  std::vector<std::shared_ptr<JsonPromise>> expired;
  {
    std::lock_guard lock(mutex_);
    const auto now = clock_->Now();
    // Every request waits equally long, so the oldest come first.
    while (!waiting_.empty() && waiting_.front().deadline <= now) {
      expired.push_back(std::move(waiting_.front().request.promise));
      waiting_.pop_front();
    }
  }
  // mutex_ is free by now, so a callback may push a new request without a deadlock.
  for (const auto& p : expired) reject(*p, "face request timed out");
}

void Queue::expiry_loop(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (waiting_.empty()) {
      // Sleeps without polling while nothing waits; a push or a stop request wakes it, and the
      // loop condition then tells which.
      changed_.wait(lock, stop, [this] { return !waiting_.empty(); });
      continue;
    }
    // The false predicate keeps a push from cutting the pause short; only the time or a stop
    // request ends it. The pause is real time while deadlines follow clock_, so they are checked
    // afresh each round.
    changed_.wait_for(lock, stop, kExpiryPoll, [] { return false; });
    // expire() locks mutex_ itself, and the mutex is not recursive.
    lock.unlock();
    expire();
    lock.lock();
  }
}

std::vector<Reply> answer(std::vector<Waiting> batch, const std::vector<FaceDetection>& faces,
                          const image::Image* image, const FaceInputMapping& mapping) {
  std::vector<Reply> replies;
  replies.reserve(batch.size());
  for (Waiting& w : batch) {
    // Starts as a success with an empty array, so a known method resolves to [] when there are no
    // faces.
    Reply r{std::move(w.request.promise), true, Json::array()};
    if (w.request.method == "face_analysis") {
      for (const FaceDetection& f : faces) r.value.push_back(face_analysis(f, image, mapping));
    } else if (w.request.method == "get_face_color") {
      for (const FaceDetection& f : faces) r.value.push_back(face_color(f, image, mapping));
    } else {
      r.resolved = false;
      r.value = "unknown method";
    }
    replies.push_back(std::move(r));
  }
  return replies;
}

void settle(std::vector<Reply>& replies) {
  for (Reply& r : replies) {
    // value holds the result array or the reason for the rejection, depending on resolved.
    if (r.resolved) {
      r.promise->resolve(r.value);
    } else {
      r.promise->reject(r.value);
    }
  }
}

}  // namespace face_requests
