// Test doubles for the device handlers: scripted capture devices and
// sessions, a recorder of RPC answers and a reader of what a handler
// published on its endpoint.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "bus/event.h"
#include "bus/promise.h"
#include "bus/rpc.h"
#include "bus/test_endpoint.h"
#include "capture/capture.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace backend::testing {

using Json = nlohmann::json;

// Every answer a promise was given, in order: ("resolve", value) or ("reject", error).
struct Answers {
  std::vector<std::pair<std::string, Json>> seen;
  rpc::PromisePtr promise() {
    auto p = promise::make_promise<Json, Json>();
    p->resolve_callback = [this](const Json& v) { seen.emplace_back("resolve", v); };
    p->reject_callback = [this](const Json& e) { seen.emplace_back("reject", e); };
    return p;
  }
};

// Calls `method` on `table` and returns its only answer; fails the test when
// there is not exactly one.
inline std::pair<std::string, Json> Call(rpc::LookupHandler& table, const std::string& method, const Json& params) {
  Answers answers;
  table.handle(answers.promise(), method, params);
  EXPECT_EQ(answers.seen.size(), 1u) << method << " " << params.dump();
  if (answers.seen.empty()) return {"none", nullptr};
  return answers.seen.front();
}
inline std::pair<std::string, Json> Resolved(Json value) { return {"resolve", std::move(value)}; }
inline std::pair<std::string, Json> Rejected(const std::string& error) { return {"reject", Json(error)}; }

using Published = std::tuple<std::string, std::string, Json>;  // topic, event, data

// What reached the endpoint's queue since the last call (the handler's own
// publications arrive there too).
inline std::vector<Published> TakePublished(const std::shared_ptr<Event::Endpoint>& endpoint) {
  std::vector<Published> out;
  Event::EventPtr event;
  while (endpoint->queue() && endpoint->queue()->pop(event)) out.emplace_back(event->topic, event->event, event->data);
  return out;
}

inline std::vector<std::string> Logged(const std::string& tag) {
  std::vector<std::string> out;
  for (const auto& line : platform::vandrel::testing::logged())
    if (line.tag == tag) out.push_back(line.message);
  return out;
}

inline Event::EventPtr MakeEvent(const std::string& topic, const std::string& event, Json data,
                                 const std::string& source = "svclink") {
  return std::make_shared<const Event::Event>(Event::Event{source, topic, event, std::move(data)});
}

// A session whose answers the test scripts; it records what it was asked.
class FakeSession : public capture::Session {
 public:
  enum class Outcome { kOk, kFail, kThrow };
  explicit FakeSession(std::shared_ptr<capture::Device> device = nullptr) : Session(std::move(device)) {}

  bool GetResolution(capture::Resolution& out) override {
    calls.push_back("get_resolution");
    if (!resolution) return false;
    out = *resolution;
    return true;
  }
  bool SetResolution(capture::Resolution size) override {
    calls.push_back("set_resolution " + std::to_string(size.first) + "x" + std::to_string(size.second));
    if (set_ok) resolution = size;
    return set_ok;
  }
  bool IsRunning() override { return running; }
  bool Start() override {
    calls.push_back("start");
    Outcome next = starts.empty() ? Outcome::kOk : starts.front();
    if (!starts.empty()) starts.pop_front();
    if (next == Outcome::kThrow) throw std::domain_error("OS-level exception. Likely DShow segmentation fault. Ignoring.");
    running = next == Outcome::kOk;
    return running;
  }
  bool Stop() override {
    calls.push_back("stop");
    if (stop_ok) running = false;
    return stop_ok;
  }

  bool running = false;
  std::deque<Outcome> starts;
  bool stop_ok = true;
  bool set_ok = true;
  std::optional<capture::Resolution> resolution = capture::Resolution{1920, 1080};
  std::vector<std::string> calls;
};

// A device whose sessions the test scripts: each MakeSession takes the next
// scripted session (an empty one means the device gives none).
class FakeDevice : public capture::Device {
 public:
  FakeDevice(std::string path, std::string name, std::vector<capture::Resolution> sizes = {{1920, 1080}})
      : Device(std::move(path), std::move(name)), sizes(std::move(sizes)) {}
  bool GetResolutions(std::vector<capture::Resolution>& out) override {
    out.insert(out.end(), sizes.begin(), sizes.end());
    return true;
  }
  std::shared_ptr<capture::Session> MakeSession(std::shared_ptr<capture::Delegate> delegate) override {
    ++makes;
    last_delegate = delegate;
    if (sessions.empty()) return std::make_shared<FakeSession>();
    auto next = sessions.front();
    sessions.pop_front();
    return next;
  }

  std::vector<capture::Resolution> sizes;
  std::deque<std::shared_ptr<capture::Session>> sessions;
  std::shared_ptr<capture::Delegate> last_delegate;
  int makes = 0;
};

}  // namespace backend::testing
