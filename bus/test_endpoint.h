// Test helper: an endpoint with a queue on the process-wide hub, made while
// the hub is briefly stopped (new names get a queue only then), with the hub
// running again afterwards. Each call uses a fresh name.
#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "bus/event.h"

inline std::shared_ptr<Event::Endpoint> running_endpoint(const std::string& prefix = "backend") {
  static std::atomic<int> serial{0};
  auto hub = Event::Center::instance();
  hub->started.store(false);
  auto endpoint = Event::Endpoint::create((prefix + "-" + std::to_string(serial++)).c_str());
  hub->started.store(true);
  hub->dispatch();
  // Whatever earlier tests left in flight is not this endpoint's business.
  Event::EventPtr stale;
  while (endpoint->queue()->pop(stale)) {
  }
  return endpoint;
}
