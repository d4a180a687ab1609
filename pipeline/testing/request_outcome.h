// For tests of the face requests: a promise that records how it was settled.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "pipeline/face_requests.h"

namespace pipeline::testing {

// Settled on whichever thread answers (the queue's expiry thread included):
// the value is written before the flags, which the test thread reads.
struct Outcome {
  std::atomic<bool> settled{false};
  std::atomic<bool> resolved{false};
  nlohmann::json value;
};

// order, when given, gets id appended as the promise is settled.
inline std::shared_ptr<face_requests::JsonPromise> Promise(const std::shared_ptr<Outcome>& o,
                                                           std::vector<int>* order = nullptr, int id = 0) {
  auto p = std::make_shared<face_requests::JsonPromise>();
  p->resolve_callback = [o, order, id](const nlohmann::json& v) {
    o->value = v;
    if (order) order->push_back(id);
    o->resolved = true;
    o->settled = true;
  };
  p->reject_callback = [o, order, id](const nlohmann::json& e) {
    o->value = e;
    if (order) order->push_back(id);
    o->settled = true;
  };
  return p;
}

}  // namespace pipeline::testing
