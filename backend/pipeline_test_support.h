// Test helpers for the pipeline owner's tests: a pipeline on the shared test
// context over an endpoint of its own, with its own frame memory and a stepped
// watchdog clock; what it published; RPC calls with their outcome.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/pipeline.h"
#include "backend/testing/pipeline_parts.h"
#include "backend/watchdog_test_clock.h"
#include "bus/test_endpoint.h"
#include "image/image.h"
#include "image/pixel_format.h"
#include "pipeline/pipeline_test_support.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace backend::testing {

using Json = nlohmann::json;

// How one RPC call settled, if it did. A call answered later, from another
// thread, is read after wait().
struct Outcome {
  bool settled = false;
  bool resolved = false;
  Json value;  // the result or the error
  std::thread::id thread;  // the one that settled it

  void settle(bool ok, const Json& v) {
    std::lock_guard lock(mutex);
    settled = true;
    thread = std::this_thread::get_id();
    resolved = ok;
    value = v;
    changed.notify_all();
  }
  // True once settled; waits at most `limit`.
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return settled; });
  }
  std::mutex mutex;
  std::condition_variable changed;
};

inline std::shared_ptr<Outcome> Call(Pipeline& pipeline, const std::string& method, const Json& params = nullptr) {
  auto outcome = std::make_shared<Outcome>();
  auto promise = promise::make_promise();
  promise->resolve_callback = [outcome](const Json& v) { outcome->settle(true, v); };
  promise->reject_callback = [outcome](const Json& e) { outcome->settle(false, e); };
  pipeline.handle(promise, method, params);
  return outcome;
}

inline bool Logged(const std::string& tag, const std::string& message) {
  for (const auto& line : platform::vandrel::testing::logged()) {
    if (line.tag == tag && line.message == message) return true;
  }
  return false;
}

inline std::string MappingName() {
  static std::atomic<int> serial{0};
  return "TessikFMOTest-owner-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
}

struct PipelineTest : ::testing::Test {
  PipelineTest() {
    platform::vandrel::testing::reset();
    PipelineOptions options;
    options.mapping_name = mapping_name;
    options.context = pipeline::testing::SharedContext();
    options.watchdog_clock = clock;
    pipeline = std::make_unique<Pipeline>(endpoint, options);
  }

  // What the pipeline published since the last call, as "topic/event=data"
  // (seen by an endpoint of its own, since the pipeline's endpoint dispatches
  // its own events too).
  std::vector<std::string> Published() {
    std::vector<std::string> out;
    Event::EventPtr e;
    while (observer->queue()->pop(e)) {
      if (e->source == endpoint->name()) out.push_back(e->topic + "/" + e->event + "=" + e->data.dump());
    }
    return out;
  }

  // Publishes the event on the bus and lets the pipeline dispatch what its
  // endpoint holds; false when an event was not handled.
  bool Deliver(const std::string& topic, const std::string& event, const Json& data) {
    Event::publish("ui", topic, event, data);
    return pipeline->dispatch_all();
  }

  static std::shared_ptr<image::Image> Frame(uint32_t width = 128, uint32_t height = 72) {
    auto frame = std::make_shared<image::Heap>(PixelFormat_RGB, width, height, 0);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width * 3; ++x) frame->data()[y * frame->stride() + x] = static_cast<uint8_t>(x + y);
    }
    return frame;
  }

  std::shared_ptr<Event::Endpoint> endpoint = running_endpoint();
  std::shared_ptr<Event::Endpoint> observer = running_endpoint("observer");
  std::shared_ptr<StepClock> clock = std::make_shared<StepClock>();
  std::string mapping_name = MappingName();
  std::unique_ptr<Pipeline> pipeline;
};

}  // namespace backend::testing
