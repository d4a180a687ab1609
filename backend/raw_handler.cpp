#include "backend/raw_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "backend/watchdog.h"
#include "bus/json_number.h"
#include "image/files.h"
#include "image/image.h"
#include "opencl/cl.h"
#include "platform/log/logger.h"

namespace backend {

std::shared_ptr<capture::Device> current_device;

namespace {

using Json = nlohmann::json;

constexpr int64_t kRestartAfterNs = 1'000'000'000;
constexpr int64_t kFramesPerSecond = 30;

std::shared_ptr<platform::base::Clock> OrReal(std::shared_ptr<platform::base::Clock> clock) {
  if (clock) return clock;
  return platform::base::RealClock::Instance();
}

// A JSON array of numbers as 32-bit integers (fractions dropped, values beyond
// the range saturated); empty when an element is not a number or is NaN.
std::optional<std::vector<int32_t>> Int32List(const Json& data) {
  std::vector<int32_t> out;
  out.reserve(data.size());
  for (const Json& v : data) {
    const std::optional<int32_t> n = numbers::JsonToInt32(v);
    if (!n) return std::nullopt;
    out.push_back(*n);
  }
  return out;
}

// The pair [width, height] of a resolution event; empty for anything else.
std::optional<capture::Resolution> ResolutionOf(const Json& data) {
  if (!data.is_array()) return std::nullopt;
  std::optional<std::vector<int32_t>> values = Int32List(data);
  if (!values || values->size() != 2) return std::nullopt;
  return capture::Resolution{(*values)[0], (*values)[1]};
}

// Writes the image under a temporary name in the target's folder and renames
// it over the target, so a reader never sees half a file and a link at the
// target is never written through.
bool WriteSnapshot(const std::string& path, const std::shared_ptr<image::Image>& image) {
  namespace fs = std::filesystem;
  if (image::FileTypeOf(path) == image::FileType::Unknown) return false;
  struct stat target {};
  mode_t mode = 0644;
  if (::lstat(path.c_str(), &target) == 0) {
    if (!S_ISREG(target.st_mode)) {
      log_error("raw", "snapshot target is not a regular file: %s", path.c_str());
      return false;
    }
    mode = target.st_mode & 07777;
  } else if (errno != ENOENT) {
    return false;
  }
  const fs::path target_path(path);
  const std::string extension = target_path.extension().string();
  fs::path folder = target_path.parent_path();
  if (folder.empty()) folder = ".";
  std::string temp = (folder / ".snapshot-XXXXXX").string() + extension;
  const int fd = ::mkstemps(temp.data(), static_cast<int>(extension.size()));
  if (fd < 0) {
    log_error("raw", "cannot create a file beside %s", path.c_str());
    return false;
  }
  ::fchmod(fd, mode);
  ::close(fd);
  bool written = false;
  try {
    written = image::SaveToFile(temp, image);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  if (written) {
    // The target may have been swapped for something else while the picture was encoded.
    if (::lstat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) written = false;
  }
  if (written && ::rename(temp.c_str(), path.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

}  // namespace

namespace internal {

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

void save_snapshot(const std::shared_ptr<image::Image>& image, const rpc::PromisePtr& promise, const Json& params) {
  auto location = params.is_object() ? params.find("save_location") : params.end();
  if (!params.is_object() || location == params.end() || !location->is_string()) {
    log_error("raw", "snapshot without a save_location");
    promise->reject(Json("failed"));
    return;
  }
  const std::string path = location->get<std::string>();
  log_info("raw", "save snapshot to %s", path.c_str());
  bool written = false;
  try {
    written = image && WriteSnapshot(path, image);
  } catch (const std::exception& e) {
    // The encoder's own failure is a file not written, answered as such.
    log_error("raw", "snapshot to %s failed: %s", path.c_str(), e.what());
  }
  if (written) {
    promise->resolve(true);
  } else {
    promise->reject(Json("failed"));
  }
}

raw_event_delegate::raw_event_delegate(std::string source, std::shared_ptr<platform::base::Clock> clock)
    : pacer(kFramesPerSecond, std::move(clock)), source_(std::move(source)) {}

raw_event_delegate::~raw_event_delegate() { refuse_waiting(); }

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
  serve(image);
}

void raw_event_delegate::serve(const std::shared_ptr<image::Image>& image) {
  rpc::Request request;
  while (requests.pop(request)) {
    try {
      if (request.method == "snapshot") {
        save_snapshot(image, request.promise, request.params);
      } else {
        request.promise->reject(Json("raw delegate: unknown method: " + request.method));
      }
    } catch (const std::exception& e) {
      // The request has had its answer (a throw here comes from delivering
      // it), and one request's answer must not cost the others theirs.
      log_error("raw", "a queued request failed: %s", e.what());
    }
    request = {};
  }
}

void raw_event_delegate::refuse_waiting() {
  rpc::Request request;
  while (requests.pop(request)) {
    try {
      request.promise->reject(Json("failed"));
    } catch (const std::exception& e) {
      log_error("raw", "a queued request failed: %s", e.what());
    }
    request = {};
  }
}

void raw_event_delegate::queue(rpc::Request request) {
  if (closed_.load() || requests.count() >= kMaxWaitingSnapshots) {
    log_warn("raw", "%s refused: %d requests wait for a frame", request.method.c_str(),
             static_cast<int>(requests.count()));
    request.promise->reject(Json("failed"));
    return;
  }
  requests.push(std::move(request));
}

void raw_event_delegate::on_device_lost(const std::string& reason) {
  log_error("backend", "the camera stopped streaming: %s", reason.c_str());
  // First the state: the pipeline stops counting the silence as a stall, and
  // "raw.capture" answers from what the session really does.
  Event::publish(source_, "raw", "raw_capture", false);
  Event::publish(source_, "raw", "raw_capture_failed", nullptr);
  log_warn("backend", "Detecting DShow crash. Forcing a hard reset to attempt a recovery.");
  Event::publish(source_, "sonix", "hard_reset", nullptr);
}

void raw_event_delegate::close() {
  closed_.store(true);
  for (int32_t inside = in_frame_.load(); inside != 0; inside = in_frame_.load()) in_frame_.wait(inside);
  refuse_waiting();
}

}  // namespace internal

RawHandler::RawHandler(std::shared_ptr<Event::Endpoint> endpoint, std::shared_ptr<platform::base::Clock> clock)
    : Event::Subscriber(std::move(endpoint)) {
  assign("raw.capture", [this](const rpc::PromisePtr& p, const std::string&, const Json& v) { raw_capture(p, v); });
  assign("snapshot", [this](const rpc::PromisePtr& p, const std::string&, const Json& v) { snapshot(p, v); });
  subscriptions_ += subscribe("raw", "snapshot", [this](const Event::EventPtr& e) { return on_snapshot(e); });
  subscriptions_ += subscribe("raw", "resolution", [this](const Event::EventPtr& e) { return on_resolution(e); });
  subscriptions_ +=
      subscribe("raw", "resolution_stat", [this](const Event::EventPtr& e) { return on_resolution_stat(e); });
  delegate_ = std::make_shared<internal::raw_event_delegate>(Event::Subscriber::endpoint ? Event::Subscriber::endpoint->name() : std::string(),
                                                             std::move(clock));
}

RawHandler::~RawHandler() = default;

void RawHandler::set_session(std::shared_ptr<capture::Session> session) {
  session_ = std::move(session);
  publish("raw", "raw_capture", false);
}

void RawHandler::set_frame_delegate(const std::shared_ptr<capture::Delegate>& next) {
  delegate_->frame_delegate = next;
}

void RawHandler::set_frame_watch(Watchdog* watchdog) { delegate_->frame_watch = watchdog; }

void RawHandler::stop_frames() {
  if (session_ && session_->IsRunning()) session_->Stop();
  delegate_->close();
}

void RawHandler::raw_capture(const rpc::PromisePtr& promise, const Json& params) {
  if (!params.is_boolean()) return promise->reject(Json("wrong input"));
  if (!session_) return promise->reject(Json("session is null"));
  const bool want = params.get<bool>();
  const bool running = session_->IsRunning();
  if (want && running) return promise->reject(Json("already started"));
  if (!want && !running) return promise->reject(Json("already stopped"));

  if (!want) {
    if (!session_->Stop()) return promise->reject(Json("failed to stop the camera"));
    promise->resolve(true);
    publish("raw", "raw_capture", false);
    return;
  }

  bool started = false;
  bool camera_gone = false;
  try {
    started = session_->Start();
  } catch (const std::domain_error&) {
    camera_gone = true;
  }
  if (started) {
    promise->resolve(true);
    publish("raw", "raw_capture", true);
    return;
  }
  publish("raw", "raw_capture_failed", nullptr);
  promise->reject(Json("failed to start the camera"));

  if (camera_gone) {
    log_warn("backend", "Detecting DShow crash. Forcing a hard reset to attempt a recovery.");
    publish("sonix", "hard_reset", nullptr);
    return;
  }
  log_warn("backend", "Failed to start the camera. Attempting to recover by resetting the camera.");
  session_.reset();
  std::shared_ptr<capture::Session> reopened = current_device ? current_device->MakeSession(delegate_) : nullptr;
  if (!reopened) {
    // The request has had its answer; the reopen's outcome goes to the log only.
    log_error("backend", "failed to get new session");
    return;
  }
  set_session(std::move(reopened));
}

void RawHandler::snapshot(const rpc::PromisePtr& promise, const Json& params) {
  delegate_->queue(rpc::Request{promise, "snapshot", params});
}

bool RawHandler::on_snapshot(const Event::EventPtr& event) {
  snapshot(promise::make_promise<Json, Json>(), event->data);
  return true;
}

bool RawHandler::on_resolution(const Event::EventPtr& event) {
  if (Event::Subscriber::endpoint && event->source == Event::Subscriber::endpoint->name()) return true;
  if (!event->data.is_array() || !session_) return false;
  std::optional<capture::Resolution> size = ResolutionOf(event->data);
  if (!size) return false;
  session_->SetResolution(*size);
  return true;
}

bool RawHandler::on_resolution_stat(const Event::EventPtr& event) {
  std::optional<capture::Resolution> chosen = ResolutionOf(event->data);
  if (!chosen || !session_) return false;
  capture::Resolution actual;
  if (!session_->GetResolution(actual)) {
    log_error("backend", "failed to get current resolution");
    return true;
  }
  if (actual == *chosen) {
    publish("raw", "resolution_real", Json::array({actual.first, actual.second}));
    return false;
  }
  publish("ui", "resolution_changed_externally", Json::array({actual.first, actual.second}));
  if (!session_->SetResolution(*chosen)) log_error("backend", "failed to set current resolution");
  return true;
}

}  // namespace backend
