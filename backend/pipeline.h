// The pipeline owner: builds and owns the OpenCL context and allocator, the
// eight nodes of the frame chain (camera, auto-framing, blur, colour
// correction, colour grading, overlay, animation, virtual camera) and the two
// watchdogs with the per-frame callbacks that feed them, and serves the
// pipeline's fourteen RPC methods and seven event handlers on the backend bus.
//
// Its callers see the building, the start, the teardown and the camera node
// as the receiver of frames; the nodes, the watchdogs and the handlers are its
// own, and tests reach them through backend/testing/pipeline_parts.h.
//
// Inside the backend handler the two virtual bases are shared with the other
// handlers and built by the handler; built on its own the pipeline builds them
// (an empty method table and a subscriber on the endpoint it is given).
//
// Threads: construction, start and destruction on the owner's thread, before
// the backend loop starts and after it has been joined; the RPC and event
// handlers on the backend loop; on_camera_input on the camera's frame thread,
// on_virtual_camera_output on the virtual-camera worker.
//
// Teardown: the buffered nodes take no more work (stop_work), the camera
// node's entrance shuts (waiting for a frame under way), the workers are
// joined and the chain released, so nothing calls into the pipeline once it
// is gone, whoever still holds the camera node. The owner of the capture
// session stops the camera first, or its last frames are merely dropped at
// that entrance.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/watchdog.h"
#include "bus/rpc.h"
#include "bus/subscriber.h"
#include "pipeline/vcam/frame_mapping.h"
#include "platform/base/clock.h"

namespace capture {
class Delegate;
}
namespace opencl {
class Allocator;
class Context;
class DeviceLister;
}  // namespace opencl
class Animation;
class BlurNode;
class BufferNode;
class CameraNode;
class CameramanFilter;
class ColorCorrectionNode;
class ColorGradingNode;
class OverlayNode;
class VirtualCameraNode;

namespace backend {

namespace testing {
class PipelineParts;
}

// What tests and tools change; the program uses the defaults.
struct PipelineOptions {
  // The shared frame memory the virtual-camera node writes.
  std::string mapping_name = vcam::kFrameMappingName;
  // An existing context instead of a new one.
  std::shared_ptr<opencl::Context> context;
  // The watchdogs' time and sleeps; the real clock when empty.
  std::shared_ptr<platform::base::Clock> watchdog_clock;
  // Where the GPU requests find platforms and devices; the runtime when empty.
  const opencl::DeviceLister* devices = nullptr;
};

class Pipeline : public virtual rpc::LookupHandler, public virtual Event::Subscriber {
 public:
  // Builds everything and publishes the four range records; starts no worker.
  // An OpenCL context that cannot be made leaves as the context's exception.
  explicit Pipeline(std::shared_ptr<Event::Endpoint> endpoint, PipelineOptions options = {});
  ~Pipeline() override;
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Starts the buffered nodes' workers (blur, colour correction, animation,
  // virtual camera). Once, after construction, before frames are expected.
  void start();

  // The first step of teardown (the destructor takes it too): every buffered
  // node lets go of the frames waiting and of every later one, and only the
  // frames being worked on are finished. An owner that is about to wait for a
  // frame under way takes it first, so that frame need not share the device
  // with the work still queued behind it.
  void stop_work();

  // The camera node as the receiver of captured frames. Hold it weakly: the
  // pipeline must stay its only long-lived holder.
  std::shared_ptr<capture::Delegate> camera_delegate() const;

 protected:
  // The watchdog of the frames the camera node receives, for the receiver
  // that hands them over to say how long it works on each one.
  Watchdog& camera_frame_watch() { return raw_camera_watchdog; }

 private:
  // Tests and benchmarks reach the parts below through it.
  friend class testing::PipelineParts;
  // The tables of the RPC methods and event handlers.
  struct Bindings;

  // The RPC methods and the (topic, event) pairs of the event handlers, in the
  // order they are registered.
  static const std::vector<std::string>& method_names();
  static const std::vector<std::pair<std::string, std::string>>& event_names();

  // Per-frame callbacks, installed on the camera and virtual-camera nodes.
  void on_camera_input();
  void on_virtual_camera_output();
  // ("raw", "raw_capture"): true lets the next frames start the watchdogs,
  // false stops both. Data that is not a boolean changes nothing and is not handled.
  bool on_raw_capture(const Event::EventPtr& event);

  // Setting events on topic "image_pipe".
  bool on_set_blur(const Event::EventPtr& event);
  bool on_set_cameraman(const Event::EventPtr& event);
  bool on_set_sharpen(const Event::EventPtr& event);
  bool on_set_color_grading(const Event::EventPtr& event);
  bool on_set_custom_frame(const Event::EventPtr& event);
  bool on_name_overlay(const Event::EventPtr& event);

  // The range records, on topic "image_pipe".
  void publish_blur_info();
  void publish_cameraman_info();
  void publish_sharpen_info();
  void publish_color_grading_info();

  // RPC methods: (promise, method name, params).
  void animation_load(const rpc::PromisePtr& promise, const std::string& method, const rpc::Json& params);
  void animation_show(const rpc::PromisePtr& promise, const std::string& method, const rpc::Json& params);
  void vcam_lastfetch(const rpc::PromisePtr& promise, const std::string& method, const rpc::Json& params);
  void vcam_start(const rpc::PromisePtr& promise, const std::string& method, const rpc::Json& params);
  void vcam_stop(const rpc::PromisePtr& promise, const std::string& method, const rpc::Json& params);
  void sysext_install(const rpc::PromisePtr& promise, const std::string& method, const rpc::Json& params);
  void sysext_uninstall(const rpc::PromisePtr& promise, const std::string& method, const rpc::Json& params);
  void cameraman_face_analysis(const rpc::PromisePtr& promise, const std::string& method,
                               const rpc::Json& params);
  void cameraman_get_face_color(const rpc::PromisePtr& promise, const std::string& method,
                                const rpc::Json& params);
  void cameraman_get_debug_stats(const rpc::PromisePtr& promise, const std::string& method,
                                 const rpc::Json& params);
  void get_gpu_names(const rpc::PromisePtr& promise, const std::string& method, const rpc::Json& params);
  void get_gpu_infos(const rpc::PromisePtr& promise, const std::string& method, const rpc::Json& params);
  void get_gpu_id(const rpc::PromisePtr& promise, const std::string& method, const rpc::Json& params);
  void set_gpu_id(const rpc::PromisePtr& promise, const std::string& method, const rpc::Json& params);

  const opencl::DeviceLister& devices() const;
  // Blur, colour correction, animation, virtual camera: the chain's order.
  std::array<BufferNode*, 4> buffered_nodes() const;

  // Declared in this order, which is also the order of destruction reversed.
  std::shared_ptr<opencl::Context> context;
  std::shared_ptr<opencl::Allocator> allocator;
  PipelineWatchdog pipeline_watchdog;
  RawCameraWatchdog raw_camera_watchdog;
  std::shared_ptr<CameraNode> camera;
  std::shared_ptr<BlurNode> blur;
  std::shared_ptr<ColorCorrectionNode> color_correction;
  std::shared_ptr<ColorGradingNode> color_grading;
  std::shared_ptr<CameramanFilter> cameraman;
  std::shared_ptr<Animation> animation;
  std::shared_ptr<OverlayNode> overlay;
  std::shared_ptr<VirtualCameraNode> virtual_camera;
  // 100-ns system-clock ticks; "cameraman.get_debug_stats" only.
  int64_t last_moving_time = 0;
  std::atomic<bool> capturing{false};

  const opencl::DeviceLister* devices_ = nullptr;
  bus::Subscriptions subscriptions_;  // last: the handlers end before the rest goes
};

}  // namespace backend
