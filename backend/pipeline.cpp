#include "backend/pipeline.h"

#include <array>
#include <utility>

#include "backend/pubsub_interface.h"
#include "opencl/allocator.h"
#include "opencl/context.h"
#include "pipeline/animation_node.h"
#include "pipeline/blur_node.h"
#include "pipeline/camera_node.h"
#include "pipeline/cameraman_filter.h"
#include "pipeline/color_correction_node.h"
#include "pipeline/color_grading_node.h"
#include "pipeline/overlay_node.h"
#include "pipeline/virtual_camera_node.h"
#include "platform/log/logger.h"

namespace backend {

namespace {
// The blur node's frames in flight: four workers, each with its own queue, on a
// GPU. On the processor (pocl) the kernels of one frame already spread over
// every core the process may use, so there the pool follows the cores
// (BlurNode::PoolSizeFor) and four is only the most.
constexpr int kBlurFramesInFlight = 4;
}  // namespace

// Nested in the class, so that the tables may name its handlers.
struct Pipeline::Bindings {
  using Method = void (Pipeline::*)(const rpc::PromisePtr&, const std::string&, const rpc::Json&);
  using EventMethod = bool (Pipeline::*)(const Event::EventPtr&);

  struct MethodEntry {
    const char* name;
    Method method;
  };
  struct EventEntry {
    const char* topic;
    const char* event;
    EventMethod method;
  };

  // Registration order.
  static constexpr MethodEntry kMethods[] = {
      {"animation.load", &Pipeline::animation_load},
      {"animation.show", &Pipeline::animation_show},
      {"vcam.lastfetch", &Pipeline::vcam_lastfetch},
      {"vcam.start", &Pipeline::vcam_start},
      {"vcam.stop", &Pipeline::vcam_stop},
      {"sysext.install", &Pipeline::sysext_install},
      {"sysext.uninstall", &Pipeline::sysext_uninstall},
      {"cameraman.face_analysis", &Pipeline::cameraman_face_analysis},
      {"cameraman.get_face_color", &Pipeline::cameraman_get_face_color},
      {"cameraman.get_debug_stats", &Pipeline::cameraman_get_debug_stats},
      {"image_pipe.get_gpu_names", &Pipeline::get_gpu_names},
      {"image_pipe.get_gpu_infos", &Pipeline::get_gpu_infos},
      {"image_pipe.get_gpu_id", &Pipeline::get_gpu_id},
      {"image_pipe.set_gpu_id", &Pipeline::set_gpu_id},
  };

  static constexpr EventEntry kEvents[] = {
      {"image_pipe", "set_blur", &Pipeline::on_set_blur},
      {"image_pipe", "set_cameraman", &Pipeline::on_set_cameraman},
      {"image_pipe", "set_sharpen", &Pipeline::on_set_sharpen},
      {"image_pipe", "set_color_grading", &Pipeline::on_set_color_grading},
      {"image_pipe", "set_custom_frame", &Pipeline::on_set_custom_frame},
      {"image_pipe", "name_overlay", &Pipeline::on_name_overlay},
      {"raw", "raw_capture", &Pipeline::on_raw_capture},
  };
};

const std::vector<std::string>& Pipeline::method_names() {
  static const auto* names = [] {
    auto* v = new std::vector<std::string>;
    for (const Bindings::MethodEntry& m : Bindings::kMethods) v->emplace_back(m.name);
    return v;
  }();
  return *names;
}

const std::vector<std::pair<std::string, std::string>>& Pipeline::event_names() {
  static const auto* names = [] {
    auto* v = new std::vector<std::pair<std::string, std::string>>;
    for (const Bindings::EventEntry& e : Bindings::kEvents) v->emplace_back(e.topic, e.event);
    return v;
  }();
  return *names;
}

Pipeline::Pipeline(std::shared_ptr<Event::Endpoint> endpoint, PipelineOptions options)
    : rpc::LookupHandler(),
      Event::Subscriber(endpoint),
      context(options.context ? std::move(options.context) : std::make_shared<opencl::Context>()),
      allocator(std::make_shared<opencl::LookupAllocator>(std::make_shared<opencl::BasicAllocator>(context))),
      pipeline_watchdog(endpoint, options.watchdog_clock),
      raw_camera_watchdog(endpoint, options.watchdog_clock),
      devices_(options.devices) {
  for (const Bindings::MethodEntry& m : Bindings::kMethods) {
    assign(m.name, [this, method = m.method](const rpc::PromisePtr& promise, const std::string& name,
                                             const rpc::Json& params) { (this->*method)(promise, name, params); });
  }
  for (const Bindings::EventEntry& e : Bindings::kEvents) {
    subscriptions_ += subscribe(e.topic, e.event, [this, method = e.method](const Event::EventPtr& event) {
      return (this->*method)(event);
    });
  }

  auto bus = std::make_shared<PubsubInterface>(static_cast<Event::Subscriber*>(this),
                                               static_cast<rpc::LookupHandler*>(this));
  camera = std::make_shared<CameraNode>(context, allocator);
  blur = std::make_shared<BlurNode>(bus, context, allocator,
                                    BlurNode::PoolSizeFor(*context, kBlurFramesInFlight));
  cameraman = std::make_shared<CameramanFilter>(bus, context, allocator);
  animation = std::make_shared<Animation>(context, allocator, 1);
  overlay = std::make_shared<OverlayNode>(context, allocator);
  virtual_camera = std::make_shared<VirtualCameraNode>(context, allocator, options.mapping_name);

  virtual_camera->set_on_output([this] { on_virtual_camera_output(); });
  camera->set_on_input([this] { on_camera_input(); });

  color_correction = std::make_shared<ColorCorrectionNode>(bus, context, allocator, 1);
  color_grading = std::make_shared<ColorGradingNode>(context, allocator);

  camera->next = cameraman;
  cameraman->next = blur;
  blur->BufferNodeOut::next = color_correction;
  color_correction->next = color_grading;
  color_grading->next = overlay;
  overlay->next = animation;
  animation->next = virtual_camera;

  publish_blur_info();
  publish_cameraman_info();
  publish_sharpen_info();
  publish_color_grading_info();
}

Pipeline::~Pipeline() {
  log_info("backend", "pipeline is destroyed");
  // Whoever still holds the camera node, nothing calls into this object once
  // the chain is shut in this order: the buffered nodes take no more work,
  // the entrance closes (it returns once a frame under way has left, drops
  // every later one and lets go of the input callback), and the workers are
  // joined; the virtual camera's stopped worker never calls the output
  // callback again. Only the frames being worked on are finished, side by
  // side, and the nodes' destruction below waits for nothing.
  stop_work();
  camera->close();
  for (BufferNode* node : buffered_nodes()) node->stop_workers();
  virtual_camera.reset();
  overlay.reset();
  animation.reset();
  cameraman.reset();
  color_grading.reset();
  color_correction.reset();
  blur.reset();
  camera.reset();
  // The members go in reverse order: the raw-camera watchdog, the pipeline
  // watchdog, then the allocator and the context with their last holders.
}

std::array<BufferNode*, 4> Pipeline::buffered_nodes() const {
  return {blur.get(), color_correction.get(), animation.get(), virtual_camera.get()};
}

void Pipeline::stop_work() {
  for (BufferNode* node : buffered_nodes()) node->abandon();
}

void Pipeline::start() {
  log_info("pipeline", "starting...");
  blur->BufferNode::start();
  color_correction->BufferNode::start();
  animation->BufferNode::start();
  virtual_camera->BufferNode::start();
}

std::shared_ptr<capture::Delegate> Pipeline::camera_delegate() const { return camera; }

bool Pipeline::on_raw_capture(const Event::EventPtr& event) {
  if (!event->data.is_boolean()) return false;
  if (event->data.get<bool>()) {
    capturing.store(true);
    return true;
  }
  capturing.store(false);
  raw_camera_watchdog.stop();
  pipeline_watchdog.stop();
  return true;
}

void Pipeline::on_camera_input() {
  if (!capturing.load()) return;
  raw_camera_watchdog.start_if(capturing);
  raw_camera_watchdog.beat();
}

void Pipeline::on_virtual_camera_output() {
  if (!capturing.load()) return;
  pipeline_watchdog.start_if(capturing);
  pipeline_watchdog.beat();
}

const opencl::DeviceLister& Pipeline::devices() const {
  return devices_ != nullptr ? *devices_ : opencl::RuntimeDevices();
}

}  // namespace backend
