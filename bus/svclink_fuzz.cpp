// Fuzz target: what the services library hands the bridge. The input is split
// at zero bytes into texts that become events (topic, event, data) and RPC
// messages (requests and responses); the backend loop then runs until a final
// quit. Nothing may crash, leak, or hand a text back twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bus/svclink.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

std::shared_ptr<Event::Endpoint> endpoint() {
  static std::shared_ptr<Event::Endpoint> backend = [] {
    auto e = Event::Endpoint::create("backend");
    Event::Center::instance()->started.store(true);
    return e;
  }();
  return backend;
}

// The loop's idle pause quits it instead of waiting.
struct QuitOnPause final : platform::base::Clock {
  TimePoint Now() const override { return time.Now(); }
  void SleepFor(Duration, std::stop_token) override { Quit(); }
  void SleepUntil(TimePoint, std::stop_token) override { Quit(); }
  static void Quit() { platform::vandrel::testing::inject_event("ui", "quit_app", "null"); }
  platform::base::SimulatedClock time;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> texts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      texts.emplace_back();
    else
      texts.back().push_back(static_cast<char>(data[i]));
  }
  platform::vandrel::testing::reset();
  auto ep = endpoint();
  Event::EventPtr stale;
  while (ep->queue()->pop(stale)) {
  }

  // The first text of each group picks the kind.
  for (size_t i = 0; i + 3 < texts.size(); i += 4) {
    const std::string& kind = texts[i];
    if (!kind.empty() && kind[0] == 'r') {
      uint64_t id = kind.size() > 1 ? static_cast<uint8_t>(kind[1]) : 0;
      platform::vandrel::testing::inject_rpc({id, texts[i + 1], texts[i + 2], texts[i + 3], texts[i + 3]});
    } else {
      platform::vandrel::testing::inject_event(texts[i + 1], texts[i + 2], texts[i + 3]);
    }
  }
  platform::vandrel::testing::inject_event("ui", "quit_app", "null");

  auto bridge = std::make_shared<svclink::Subscriber>(ep);
  bridge->assign("echo", [](const rpc::PromisePtr& p, const std::string&, const nlohmann::json& params) {
    p->resolve(params);
  });
  bus::Subscription handled = bridge->subscribe("t", "e", [](const Event::EventPtr& e) { return !e->data.is_null(); });
  auto rpc = std::make_shared<svclink::RPC>(bridge);
  rpc->call("echo", nlohmann::json::array(), promise::make_promise());

  QuitOnPause clock;
  bridge->run(rpc, clock);
  rpc->poll();

  if (platform::vandrel::testing::bad_frees() != 0 || platform::vandrel::testing::outstanding_texts() != 0) {
    std::abort();
  }
  return 0;
}
