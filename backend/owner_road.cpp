/*
 * Runs a camera and the pipeline together behind one owner object. Open starts the pipeline's
 * workers, the hub and the loop thread before it opens a camera session, whose frames pass through
 * FrameFeed into the camera node. The feed's mutex keeps a hand-over and close() apart.
 * Destruction shuts the feed before it stops the session, and joins the loop before it releases
 * the backend.
 */
#include "backend/owner_road.h"

#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "pipeline/camera_node.h"
#include "platform/base/status_macros.h"
#include "platform/log/logger.h"

namespace backend {

// The most derived class constructs virtual bases, so the method table and the subscriber are made
// here, and Pipeline's own initialisers for them are skipped.
OwnerBackend::OwnerBackend(std::shared_ptr<Event::Endpoint> endpoint, PipelineOptions options, bool print_rates)
    : rpc::LookupHandler(),
      Event::Subscriber(endpoint),
      svclink::Subscriber(endpoint),
      Pipeline(endpoint, std::move(options)) {
  if (!print_rates) return;
  for (const char* name : {"fps_input", "fps_output"}) {
    rates_ += subscribe("image_pipe", name, [name](const Event::EventPtr& e) {
      std::fprintf(stderr, "%s: %s\n", name, e->data.dump().c_str());
      return true;
    });
  }
}

OwnerBackend::~OwnerBackend() = default;

void FrameFeed::on_frame(std::shared_ptr<image::Image> image) {
  platform::MutexLock lock(mutex_);
  // The strong reference lasts for the whole hand-over, so the node cannot be destroyed during it.
  // A frame counts once there is a node to take it, even if that node then throws.
  auto camera = camera_.lock();
  if (camera == nullptr) return;
  frames_.fetch_add(1);
  // An exception must not reach the capture layer's thread: that frame is lost.
  try {
    camera->on_frame(std::move(image));
  } catch (const std::exception& e) {
    // Logs failures 1, 101, 201 and so on, so that a camera failing on every frame does not flood
    // the log.
    if (errors_++ % 100 == 0) log_error("backend", "camera frame lost: %s", e.what());
  }
}

void FrameFeed::close() {
  platform::MutexLock lock(mutex_);
  camera_.reset();
}

namespace {

absl::StatusOr<std::shared_ptr<capture::Device>> ChooseCamera() {
  std::vector<std::shared_ptr<capture::Device>> devices;
  if (!capture::ScanDevices(devices) || devices.empty()) return absl::NotFoundError("no camera found");
  for (const auto& d : devices) {
    if (d->name.find("Tessik Camera - Raw") != std::string::npos) return d;
  }
  return devices.front();
}

}  // namespace

absl::StatusOr<std::unique_ptr<OwnerRoad>> OwnerRoad::Open(std::shared_ptr<Event::Endpoint> endpoint,
                                                           OwnerRoadOptions options) {
  // Each early return below destroys this half-built road, which is why the destructor tests its
  // members before using them.
  std::unique_ptr<OwnerRoad> road(new OwnerRoad);
  try {
    road->backend_ = std::make_shared<OwnerBackend>(endpoint, std::move(options.pipeline), options.print_rates);
  } catch (const std::exception& e) {
    return absl::UnavailableError(std::string("cannot build the pipeline: ") + e.what());
  }
  road->rpc_ = std::make_shared<svclink::RPC>(road->backend_);
  road->backend_->start();
  auto hub = Event::Center::instance();
  hub->started.store(true);
  hub->dispatch();
  svclink::start_run_thread(*road->backend_, road->loop_, road->rpc_);

  TESSIK_ASSIGN_OR_RETURN(std::shared_ptr<capture::Device> device, ChooseCamera());
  road->camera_name_ = device->name;
  road->feed_ = std::make_shared<FrameFeed>(road->backend_->camera_delegate());
  road->session_ = device->MakeSession(road->feed_);
  if (road->session_ == nullptr) return absl::InternalError("cannot open " + device->name);
  if (!road->session_->SetResolution({options.width, options.height})) {
    return absl::InvalidArgumentError(device->name + " has no " + std::to_string(options.width) + "x" +
                                      std::to_string(options.height));
  }
  bool started = false;
  try {
    started = road->session_->Start();
  } catch (const std::exception& e) {
    return absl::InternalError(std::string("camera start failed: ") + e.what());
  }
  if (!started) return absl::InternalError("camera start failed");
  // Comes last, so a failed open never marks the pipeline as capturing; until the event is
  // handled, arriving frames start no watchdog.
  road->backend_->publish("raw", "raw_capture", true);
  return road;
}

OwnerRoad::~OwnerRoad() {
  // As the program's handler does: the pipeline takes no more work and the
  // feed shuts (no frame is inside the camera node after this) before the
  // session stops, so the frames it still decodes go no further.
  if (backend_ != nullptr) backend_->stop_work();
  if (feed_ != nullptr) feed_->close();
  if (session_ != nullptr) session_->Stop();
  session_.reset();
  feed_.reset();
  if (backend_ != nullptr) {
    backend_->publish("raw", "raw_capture", false);
    backend_->publish("ui", "quit_app", nullptr);
  }
  // Not joinable when Open failed before the loop began. Handlers run on that thread, so the
  // backend is released only after the join.
  if (loop_.joinable()) loop_.join();
  rpc_.reset();
  backend_.reset();
}

}  // namespace backend
