#include "pipeline/main_road.h"

#include <exception>
#include <vector>

#include "absl/status/status.h"
#include "platform/log/logger.h"
#include "capture/capture.h"
#include "opencl/allocator.h"
#include "opencl/context.h"
#include "pipeline/camera_node.h"
#include "pipeline/virtual_camera_node.h"
#include "platform/base/status_macros.h"

namespace pipeline {

namespace {

// Hands frames to the camera node while it lives; an error loses that frame
// only, since an exception must not reach the capture layer's thread.
class RoadDelegate : public capture::Delegate {
 public:
  explicit RoadDelegate(std::weak_ptr<CameraNode> camera) : camera_(std::move(camera)) {}
  void on_frame(std::shared_ptr<image::Image> image) override {
    auto camera = camera_.lock();
    if (camera == nullptr) return;
    try {
      camera->on_frame(std::move(image));
    } catch (const std::exception& e) {
      if (errors_++ % 100 == 0) log_error("pipeline", "camera frame lost: %s", e.what());
    }
  }

 private:
  std::weak_ptr<CameraNode> camera_;
  uint64_t errors_ = 0;
};

// The first camera whose name holds "Tessik Camera - Raw", else the first found.
absl::StatusOr<std::shared_ptr<capture::Device>> ChooseCamera() {
  std::vector<std::shared_ptr<capture::Device>> devices;
  if (!capture::ScanDevices(devices) || devices.empty()) {
    return absl::NotFoundError("no camera found");
  }
  for (const auto& d : devices) {
    if (d->name.find("Tessik Camera - Raw") != std::string::npos) return d;
  }
  return devices.front();
}

absl::StatusOr<std::shared_ptr<opencl::Context>> OpenContext() {
  try {
    return std::make_shared<opencl::Context>();
  } catch (const std::exception& e) {
    return absl::UnavailableError(std::string("no OpenCL device: ") + e.what());
  }
}

// Sets the session's size and starts it; a start that throws has failed.
absl::Status StartCamera(capture::Session& session, const std::string& camera_name,
                         const RoadOptions& options) {
  if (!session.SetResolution({options.width, options.height})) {
    return absl::InvalidArgumentError(camera_name + " has no " + std::to_string(options.width) +
                                      "x" + std::to_string(options.height));
  }
  bool started = false;
  try {
    started = session.Start();
  } catch (const std::exception& e) {
    return absl::InternalError(std::string("camera start failed: ") + e.what());
  }
  if (!started) return absl::InternalError("camera start failed");
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<std::unique_ptr<MainRoad>> MainRoad::Open(const RoadOptions& options) {
  TESSIK_ASSIGN_OR_RETURN(std::shared_ptr<capture::Device> device, ChooseCamera());

  std::unique_ptr<MainRoad> road(new MainRoad);
  road->camera_name_ = device->name;
  TESSIK_ASSIGN_OR_RETURN(road->context_, OpenContext());
  road->allocator_ = std::make_shared<opencl::LookupAllocator>(
      std::make_shared<opencl::BasicAllocator>(road->context_));
  road->camera_ = std::make_shared<CameraNode>(road->context_, road->allocator_);
  road->output_ =
      std::make_shared<VirtualCameraNode>(road->context_, road->allocator_, options.mapping_name);
  std::shared_ptr<Counters> counters = road->counters_;
  road->camera_->set_on_input([counters] { counters->in.fetch_add(1); });
  road->output_->set_on_output([counters] { counters->out.fetch_add(1); });
  road->camera_->next = road->output_;
  road->output_->BufferNode::start();

  road->delegate_ = std::make_shared<RoadDelegate>(road->camera_);
  road->session_ = device->MakeSession(road->delegate_);
  if (road->session_ == nullptr) return absl::InternalError("cannot open " + device->name);
  TESSIK_RETURN_IF_ERROR(StartCamera(*road->session_, device->name, options));
  return road;
}

MainRoad::~MainRoad() {
  // The camera node shuts first (once a frame under way has left it), so the
  // frames the session still decodes as it stops are dropped there rather
  // than carried into the frame memory one after the other.
  if (camera_ != nullptr) camera_->close();
  if (output_ != nullptr) output_->abandon();
  if (session_ != nullptr) session_->Stop();
  session_.reset();
  delegate_.reset();
  output_.reset();  // the camera node holds it until it goes itself
  camera_.reset();
}

}  // namespace pipeline
