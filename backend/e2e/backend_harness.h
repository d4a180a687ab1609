// The backend as the program runs it, for the end-to-end tests: AllSubs and
// its loop thread, requests sent the way the UI sends them (an "rpc" event the
// services library relays) and answered as ("rpc_response", ""), and a tap on
// the bus that keeps every event it has seen.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/all_subs.h"
#include "bus/event.h"
#include "bus/svclink.h"
#include "bus/test_endpoint.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace backend_testing {

inline constexpr std::chrono::seconds kWaitLimit{30};

class Backend {
 public:
  using MakeEndpoint = std::function<std::shared_ptr<Event::Endpoint>()>;

  // `make_backend` gives the backend's endpoint, made after the stand-in's reset.
  explicit Backend(const MakeEndpoint& make_backend = [] { return running_endpoint("backend"); }) {
    platform::vandrel::testing::reset();
    tap_ = running_endpoint("ui-tap");
    subs_ = std::make_shared<AllSubs>(make_backend());
    subs_->start();
    rpc_ = std::make_shared<svclink::RPC>(subs_);
    svclink::start_run_thread(*subs_, loop_, rpc_);
  }
  ~Backend() { Quit(); }

  // Stops the loop; the aggregate (and the camera, streaming or not) goes later.
  void Quit() {
    if (!loop_.joinable()) return;
    Event::publish("qt_app", "ui", "quit_app", nullptr);
    loop_.join();
  }
  void Destroy() {
    Quit();
    rpc_.reset();
    subs_.reset();
  }

  // Sends a request as the UI does and waits for its answer {"result", "error"}.
  nlohmann::json Request(const std::string& method, const nlohmann::json& params) {
    Event::publish("qt_app", "rpc", method, params);
    nlohmann::json answer;
    const bool got = WaitFor([&](const Event::Event& e) {
      if (e.topic != "rpc_response" || e.data.value("method", "") != method) return false;
      answer = e.data;
      return true;
    });
    EXPECT_TRUE(got) << method;
    answer.erase("method");
    return answer;
  }

  // Waits for an event on the bus that `match` accepts; everything before it
  // is kept in `seen`.
  template <typename Match>
  bool WaitFor(Match match, std::chrono::steady_clock::duration limit = kWaitLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      Event::EventPtr e;
      while (tap_->queue()->pop(e)) {
        seen.push_back(e);
        if (match(*e)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  std::vector<nlohmann::json> Seen(const std::string& topic, const std::string& event) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : seen)
      if (e->topic == topic && e->event == event) out.push_back(e->data);
    return out;
  }

  std::vector<Event::EventPtr> seen;

 private:
  std::shared_ptr<Event::Endpoint> tap_;
  std::shared_ptr<AllSubs> subs_;
  std::shared_ptr<svclink::RPC> rpc_;
  std::thread loop_;
};

inline nlohmann::json Ok(nlohmann::json result) { return {{"result", std::move(result)}, {"error", nullptr}}; }

}  // namespace backend_testing
