// The fixtures of the raw camera handler's tests: the handler alone over a
// stand-in camera node on a simulated pacing clock, the same with a folder for
// snapshots, and the whole backend handler over a scripted YUY2 camera.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "backend/device_test_support.h"
#include "backend/handler.h"
#include "backend/raw_handler.h"
#include "backend/watchdog_test_clock.h"
#include "capture/test_fakes.h"
#include "image/image.h"
#include "image/plain/pixel_format.h"
#include "opencl/cl.h"
#include "pipeline/pipeline_test_support.h"
#include "platform/base/clock.h"
#include "platform/capture/media_type.h"

namespace backend::testing {

struct RawHandlerTest : ::testing::Test {
  // Receives what the raw camera's receiver passes on; may throw instead.
  class Next : public capture::Delegate {
   public:
    void on_frame(std::shared_ptr<image::Image> image) override {
      ++frames;
      if (throw_cl) {
        throw_cl = false;
        throw cl::Error(-5, "clEnqueueReadBuffer");
      }
      if (hold) hold(image);
    }
    int frames = 0;
    bool throw_cl = false;
    std::function<void(const std::shared_ptr<image::Image>&)> hold;
  };

  static std::shared_ptr<image::Image> Frame(int width = 8, int height = 4) {
    cv::Mat bgr(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(x * 20, y * 50, 200);
    return image::MakeCVImage(bgr, PixelFormat_BGR);
  }

  void SetUp() override {
    platform::vandrel::testing::reset();
    current_device = nullptr;
    handler = std::make_unique<RawHandler>(endpoint, clock);
    handler->set_frame_delegate(next);
    TakePublished(endpoint);
  }
  void TearDown() override { current_device = nullptr; }

  // A frame that the pacer admits.
  void AdmittedFrame(std::shared_ptr<image::Image> image = Frame()) {
    clock->Advance(std::chrono::seconds(2));
    handler->delegate()->on_frame(std::move(image));
  }

  std::shared_ptr<Event::Endpoint> endpoint = running_endpoint();
  std::shared_ptr<platform::base::SimulatedClock> clock = std::make_shared<platform::base::SimulatedClock>();
  std::shared_ptr<Next> next = std::make_shared<Next>();
  std::unique_ptr<RawHandler> handler;
};

struct SnapshotTest : RawHandlerTest {
  void SetUp() override {
    RawHandlerTest::SetUp();
    folder = std::filesystem::temp_directory_path() / ("snapshots-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  void TearDown() override {
    std::filesystem::remove_all(folder);
    RawHandlerTest::TearDown();
  }
  std::string Bytes(const std::filesystem::path& p, size_t n) {
    std::ifstream in(p, std::ios::binary);
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    s.resize(static_cast<size_t>(in.gcount()));
    return s;
  }
  // Files in the folder other than `keep`: a write must leave nothing behind.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::filesystem::path folder;
};

// The whole backend handler over a real capture session of a scripted YUY2
// camera, with the pacing and the watchdogs on clocks of the test's own.
struct HandlerCameraTest : ::testing::Test {
  static constexpr int kWidth = 64, kHeight = 32;

  void SetUp() override {
    platform::vandrel::testing::reset();
    current_device = nullptr;
    ASSERT_NE(device, nullptr);
    HandlerOptions options;
    options.scan = [device = device](std::vector<std::shared_ptr<capture::Device>>& out) {
      out = {device};
      return true;
    };
    options.clock = pacing;
    options.pipeline.mapping_name = "TessikFMOTest-raw-" + std::to_string(::getpid());
    options.pipeline.context = pipeline::testing::SharedContext();
    options.pipeline.watchdog_clock = watchdogs;
    handler = std::make_unique<Handler>(endpoint, options);
  }
  void TearDown() override {
    handler.reset();
    current_device = nullptr;
  }

  rpc::LookupHandler& methods() { return *handler; }
  // Lets the handler see what reached its endpoint (its own events among
  // them) and keeps what it published there.
  void Dispatch() {
    Event::EventPtr e;
    while (endpoint->queue()->pop(e)) {
      if (e->source == endpoint->name()) published.emplace_back(e->topic, e->event, e->data);
      handler->dispatch(e);
    }
  }
  std::vector<std::string> Stalls() {
    Dispatch();
    std::vector<std::string> out;
    for (const auto& [topic, event, data] : published)
      if (event == "capture_stuck") out.push_back(event + "=" + data.dump());
    return out;
  }
  void Open() {
    EXPECT_EQ(Call(methods(), "raw.scan", nullptr).first, "resolve");
    EXPECT_EQ(Call(methods(), "raw.set", device->path), Resolved(true));
    EXPECT_EQ(Call(methods(), "raw.capture", true), Resolved(true));
    Dispatch();
  }
  // A YUY2 frame the pacer admits; it is handed on on the calling thread.
  bool Frame() {
    pacing->Advance(std::chrono::seconds(1));
    return camera->Push(std::vector<uint8_t>(kWidth * kHeight * 2, 128));
  }

  std::shared_ptr<capture::testing::FakeSource> camera = std::make_shared<capture::testing::FakeSource>(
      "cam", std::vector<platform::capture::MediaType>{platform::capture::MakeVideoMediaType(
                 platform::capture::MEDIASUBTYPE_YUY2, kWidth, kHeight, 333333)});
  std::shared_ptr<capture::Device> device = capture::testing::ScanOne({camera});
  std::shared_ptr<Event::Endpoint> endpoint = running_endpoint();
  std::shared_ptr<platform::base::SimulatedClock> pacing = std::make_shared<platform::base::SimulatedClock>();
  std::shared_ptr<backend::testing::StepClock> watchdogs = std::make_shared<backend::testing::StepClock>();
  std::unique_ptr<Handler> handler;
  std::vector<Published> published;
};

}  // namespace backend::testing
