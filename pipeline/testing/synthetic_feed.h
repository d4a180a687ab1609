// Test support for chains wired by hand: the synthetic camera streaming into a
// camera node while a reader process reads the chain's output, and a bus for
// nodes whose messages nobody reads.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bus/pubsub.h"
#include "capture/capture.h"
#include "pipeline/camera_node.h"
#include "pipeline/vcam/testing/reader_process.h"
#include "platform/capture/synthetic/synthetic_camera.h"

namespace pipeline::testing {

// Takes every subscription, publication and call, and answers none.
struct SilentBus final : pubsub::Interface {
  bus::Subscription subscribe(const std::string&, const std::string&, EventHandler) override {
    return {};
  }
  void publish(const std::string&, const std::string&, const pubsub::Json&) override {}
  void assign(const std::string&, RequestHandler) override {}
  void call(const std::string&, const std::shared_ptr<pubsub::JsonPromise>&,
            const pubsub::Json&) override {}
};

// Frames from the capture layer to the camera node; an error loses one frame.
class FeedDelegate : public capture::Delegate {
 public:
  explicit FeedDelegate(std::weak_ptr<CameraNode> camera) : camera_(std::move(camera)) {}
  void on_frame(std::shared_ptr<image::Image> image) override {
    auto camera = camera_.lock();
    if (camera == nullptr) return;
    try {
      camera->on_frame(std::move(image));
    } catch (const std::exception&) {
    }
  }

 private:
  std::weak_ptr<CameraNode> camera_;
};

// Streams the synthetic camera at width x height into `camera` until `reader`
// has finished, then stops it; the reader's report goes to `report`. A step
// that fails fails the test fatally (ASSERT_NO_FATAL_FAILURE).
template <typename Report>
void FeedUntilRead(const std::shared_ptr<CameraNode>& camera, int width, int height,
                   vcam::testing::ReaderProcess<Report>& reader, std::optional<Report>& report) {
  std::vector<std::shared_ptr<capture::Device>> devices;
  ASSERT_TRUE(capture::ScanDevices(devices));
  std::shared_ptr<capture::Device> device;
  for (const auto& d : devices)
    if (d->name == platform::capture::synthetic::kCameraName) device = d;
  ASSERT_NE(device, nullptr);
  // The session holds the delegate only weakly.
  auto delegate = std::make_shared<FeedDelegate>(camera);
  auto session = device->MakeSession(delegate);
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->SetResolution({width, height}));
  ASSERT_TRUE(session->Start());
  report = reader.wait();
  session->Stop();
  session.reset();
  delegate.reset();
}

}  // namespace pipeline::testing
