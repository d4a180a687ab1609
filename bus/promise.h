// Promises: the callbacks to run when a request that is answered later settles.
//
// A promise stores nothing but its three callbacks and does not guard against
// being settled twice: every settlement runs the callbacks again, so whoever
// settles one does it exactly once. The owner sets the callbacks before
// anyone can settle it; a promise settled before that loses the value.
#pragma once

#include <functional>
#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace promise {

template <typename T, typename E>
struct Promise {
  std::function<void(const T&)> resolve_callback;
  std::function<void(const E&)> reject_callback;
  std::function<void()> completion_callback;

  // The resolve callback when set, then the completion callback when set.
  void resolve(const T& value) {
    if (resolve_callback) resolve_callback(value);
    if (completion_callback) completion_callback();
  }
  // The reject callback when set, then the completion callback when set.
  void reject(const E& error) {
    if (reject_callback) reject_callback(error);
    if (completion_callback) completion_callback();
  }
};

// A shared promise with every callback empty; JSON value and JSON error by default.
template <typename T = nlohmann::json, typename E = nlohmann::json>
std::shared_ptr<Promise<T, E>> make_promise() {
  return std::make_shared<Promise<T, E>>();
}

}  // namespace promise
