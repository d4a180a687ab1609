/*
 * Answers the requests that list cameras, select one and attach its controls. The calls build on
 * each other: raw_scan fills devices_, raw_set finds an id in that list and makes a session from
 * the device, and uvc_connect takes the filter from that session to create the camera and chip
 * controls. The selected session is held twice, in session_ here and through set_session() in the
 * base, and the two can come to differ. Permission requests touch none of this state.
 */
#include "backend/handler.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "platform/log/logger.h"
#include "sonix/dshow.h"
#include "uvc/uvc.h"

namespace backend {

namespace {
using Json = nlohmann::json;
}  // namespace

// Reports each kind as known and granted, so raw_perm and raw_check_perm both resolve true without
// asking.
PermissionStatus raw_perm_status(int /*kind*/) { return PermissionStatus{true, true}; }

// Runs the callback before returning, on the caller's thread; an empty callback is accepted.
// Clearing it afterwards releases what it captured, such as the promise raw_perm puts in it.
void raw_perm_request(int /*kind*/, std::function<void(bool)> callback) {
  if (callback) callback(true);
  callback = nullptr;
}

void raw_perm(const rpc::PromisePtr& promise, int kind) {
  const PermissionStatus status = raw_perm_status(kind);
  if (status.known) return promise->resolve(Json(status.granted));
  raw_perm_request(kind, [promise](bool granted) { promise->resolve(Json(granted)); });
}

// Unlike raw_perm this never asks: an unknown status resolves null, which a caller can tell from
// false, a refusal.
void raw_check_perm(const rpc::PromisePtr& promise, int kind) {
  const PermissionStatus status = raw_perm_status(kind);
  promise->resolve(status.known ? Json(status.granted) : Json(nullptr));
}

Handler::Handler(std::shared_ptr<Event::Endpoint> endpoint, HandlerOptions options)
    : Event::Subscriber(endpoint),
      AudioHandler(),
      Pipeline(endpoint, std::move(options.pipeline)),
      RawHandler(endpoint, std::move(options.clock)),
      SonixHandler(endpoint),
      UVCHandler(endpoint),
      scan_(options.scan ? std::move(options.scan) : std::function(capture::ScanDevices)) {
  // The lambdas that call members hold a plain this, so they must not run once the handler is
  // gone.
  assign("raw.scan", [this](const rpc::PromisePtr& p, const std::string&, const Json&) { raw_scan(p); });
  assign("raw.set", [this](const rpc::PromisePtr& p, const std::string&, const Json& v) { raw_set(p, v); });
  assign("raw.cam_perm", [](const rpc::PromisePtr& p, const std::string&, const Json&) { raw_perm(p, kCameraPermission); });
  assign("raw.mic_perm",
         [](const rpc::PromisePtr& p, const std::string&, const Json&) { raw_perm(p, kMicrophonePermission); });
  assign("raw.check_cam_perm",
         [](const rpc::PromisePtr& p, const std::string&, const Json&) { raw_check_perm(p, kCameraPermission); });
  assign("raw.check_mic_perm",
         [](const rpc::PromisePtr& p, const std::string&, const Json&) { raw_check_perm(p, kMicrophonePermission); });
  assign("uvc.connect", [this](const rpc::PromisePtr& p, const std::string&, const Json&) { uvc_connect(p); });
  assign("uvc.disconnect", [this](const rpc::PromisePtr& p, const std::string&, const Json&) { uvc_disconnect(p); });
  subscriptions_ +=
      subscribe("backend", "crash_backend", [this](const Event::EventPtr& e) { return on_crash_backend(e); });
  subscriptions_ += subscribe("backend", "break_event", [this](const Event::EventPtr& e) { return on_break_event(e); });
  set_frame_delegate(camera_delegate());
  // Time the frame thread spends inside the pipeline is not the camera's silence.
  set_frame_watch(&camera_frame_watch());
}

Handler::~Handler() {
  log_info("backend", "backend handler is destroyed");
  // The pipeline takes no more work, so a frame under way does not wait
  // behind the frames queued in it; then the frame receiver is shut: it
  // returns once that frame has left the pipeline, and the frames the
  // sessions still decode as they stop are dropped at its door instead of
  // being handed through the pipeline one after the other. Then both sessions
  // stop (the recovery may have left the raw handler another).
  stop_work();
  delegate()->close();
  // Stopped here only when it is not the session the base holds; a shared one is left to
  // stop_frames().
  if (session_ && session_ != session() && session_->IsRunning()) session_->Stop();
  stop_frames();
  session_.reset();
  devices_.clear();
}

// Only ids found by a scan can be selected later, because raw_set searches the devices_ filled
// here. A failed scan rejects and publishes nothing.
void Handler::raw_scan(const rpc::PromisePtr& promise) {
  if (!scan_(devices_)) return promise->reject(Json("failed to get raw cameras"));
  Json cameras = Json::object();
  for (const auto& device : devices_) {
    if (!device) continue;
    Json camera = {{"id", device->path}, {"name", device->name}};
    std::vector<capture::Resolution> sizes;
    // A device whose sizes cannot be read stays in the list, only without "resolutions_list". A
    // 1280 by 720 size becomes [1280,720].
    if (device->GetResolutions(sizes)) {
      Json list = Json::array();
      for (const auto& [w, h] : sizes) list.push_back(Json::array({w, h}));
      camera["resolutions_list"] = std::move(list);
    }
    cameras[device->path] = std::move(camera);
  }
  publish("raw", "raw_list", cameras);
  promise->resolve(cameras);
}

// Null deselects: controls and session are dropped, but devices_ is kept, so a camera can be
// selected again without a new scan.
void Handler::raw_set(const rpc::PromisePtr& promise, const Json& params) {
  if (params.is_null()) {
    set_session(nullptr);
    UVCHandler::attach(nullptr);
    SonixHandler::attach(nullptr);
    publish("raw", "raw_id", nullptr);
    session_.reset();
    return promise->resolve(true);
  }
  if (!params.is_string()) return promise->reject(Json("invalid param"));
  const std::string id = params.get<std::string>();
  std::shared_ptr<capture::Device> device;
  for (const auto& d : devices_) {
    if (d && d->path == id) {
      device = d;
      break;
    }
  }
  if (!device) return promise->reject(Json("unable to find camera"));

  // previous keeps the old device alive while the new session is made. On success it is released
  // only on return, after session_ has been replaced.
  std::shared_ptr<capture::Device> previous = std::move(current_device);
  current_device = nullptr;
  std::shared_ptr<capture::Session> made = device->MakeSession(delegate());
  if (!made) {
    // The previous session stays selected; so does its device, which a failed
    // start of that session reopens.
    current_device = std::move(previous);
    return promise->reject(Json("failed to get new session"));
  }
  current_device = device;
  set_session(made);
  publish("raw", "raw_id", id);
  session_ = std::move(made);
  promise->resolve(true);
}

// Without a session this rejects before touching the attached controls. Past that check the old
// ones are detached first, so a session of another type, for which the cast gives null, leaves
// none attached.
void Handler::uvc_connect(const rpc::PromisePtr& promise) {
  if (!session_) return promise->reject(Json("session is null"));
  UVCHandler::attach(nullptr);
  SonixHandler::attach(nullptr);
  auto dshow = std::dynamic_pointer_cast<capture::DShowSession>(session_);
  if (!dshow || !dshow->dshow_device) return promise->reject(Json("invalid dshow session"));
  std::shared_ptr<platform::capture::Filter> filter = dshow->dshow_device->filter;
  std::shared_ptr<uvc::InterfaceHigh> controls = uvc::Create(filter);
  std::shared_ptr<sonix::Interface> chip = sonix::Create(filter);
  UVCHandler::attach(std::move(controls));
  SonixHandler::attach(std::move(chip));
  promise->resolve(true);
}

// Keeps session_, so uvc_connect can follow without another raw_set.
void Handler::uvc_disconnect(const rpc::PromisePtr& promise) {
  UVCHandler::attach(nullptr);
  SonixHandler::attach(nullptr);
  promise->resolve(true);
}

// String data is thrown as the exception's message and leaves through the event's dispatcher;
// other data is ignored.
bool Handler::on_crash_backend(const Event::EventPtr& event) {
  if (event->data.is_string()) throw std::runtime_error(event->data.get<std::string>());
  return false;
}

bool Handler::on_break_event(const Event::EventPtr&) { return false; }

}  // namespace backend
