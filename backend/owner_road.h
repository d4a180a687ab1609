// The pipeline owner's chain run on its own, as the run script and the
// end-to-end test run it: a backend of the services-library bridge and the
// pipeline over the endpoint "backend", its loop thread, and a camera session
// whose frames go to the pipeline's camera node, without the backend handler
// (which owns the capture session in the program).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "absl/status/statusor.h"
#include "backend/pipeline.h"
#include "bus/svclink.h"
#include "capture/capture.h"
#include "platform/base/mutex.h"

namespace backend {

// The services-library bridge and the pipeline over one subscriber and one
// method table.
class OwnerBackend final : public virtual rpc::LookupHandler,
                           public virtual Event::Subscriber,
                           public svclink::Subscriber,
                           public Pipeline {
 public:
  // With print_rates, every "fps_input" and "fps_output" is written to
  // standard error.
  OwnerBackend(std::shared_ptr<Event::Endpoint> endpoint, PipelineOptions options, bool print_rates = false);
  ~OwnerBackend() override;

 private:
  bus::Subscriptions rates_;
};

// Frames from the capture layer to the camera node, which it holds weakly.
// close() waits for a frame being handed over and lets no later one through,
// so that the pipeline can go once it returns.
class FrameFeed final : public capture::Delegate {
 public:
  explicit FrameFeed(std::weak_ptr<capture::Delegate> camera) : camera_(std::move(camera)) {}
  void on_frame(std::shared_ptr<image::Image> image) override;
  void close();
  uint64_t frames() const { return frames_.load(); }

 private:
  platform::Mutex mutex_;  // held while a frame is handed over
  std::weak_ptr<capture::Delegate> camera_ ABSL_GUARDED_BY(mutex_);
  std::atomic<uint64_t> frames_{0};
  uint64_t errors_ ABSL_GUARDED_BY(mutex_) = 0;
};

struct OwnerRoadOptions {
  int width = 1920;
  int height = 1080;
  bool print_rates = false;
  PipelineOptions pipeline;
};

class OwnerRoad {
 public:
  // Builds the backend on `endpoint` (made before the hub started), starts the
  // pipeline, the hub and the backend loop, opens the first camera whose name
  // holds "Tessik Camera - Raw" (else the first found) at the requested size,
  // starts it and then publishes ("raw", "raw_capture", true).
  static absl::StatusOr<std::unique_ptr<OwnerRoad>> Open(std::shared_ptr<Event::Endpoint> endpoint,
                                                         OwnerRoadOptions options);
  // Stops the camera and waits for its frame hand-over, publishes
  // raw_capture false, ends and joins the backend loop, then lets the
  // pipeline go.
  ~OwnerRoad();

  const std::string& camera_name() const { return camera_name_; }
  uint64_t frames_in() const { return feed_ ? feed_->frames() : 0; }
  OwnerBackend& backend() { return *backend_; }

 private:
  OwnerRoad() = default;

  std::shared_ptr<OwnerBackend> backend_;
  std::shared_ptr<svclink::RPC> rpc_;
  std::thread loop_;
  std::shared_ptr<FrameFeed> feed_;
  std::shared_ptr<capture::Session> session_;
  std::string camera_name_;
};

}  // namespace backend
