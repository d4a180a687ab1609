// Test support: a pubsub::Interface that records what typed clients do and lets
// a test play the rest of the bus.
//
// - Every publish is kept in order as (topic, event, JSON).
// - inject() hands an event to the handlers subscribed for it, in subscription
//   order, on the calling thread.
// - serve() runs an assigned method with a fresh promise and reports what
//   became of it (now, or later if the handler keeps the promise).
// - call() is kept with its promise, for the test to settle.
// - Own publishes come back like the backend endpoint's: never (the default),
//   at once inside publish, or queued until deliver_echoes().
//
// Publishing and reading the records are safe from any thread; handlers run
// without the fake's lock held, so they may publish or subscribe in turn.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "absl/base/thread_annotations.h"
#include "bus/pubsub.h"
#include "bus/subscription.h"
#include "platform/base/mutex.h"

namespace pubsub::testing {

struct Published {
  std::string topic;
  std::string event;
  Json data;
  bool operator==(const Published&) const = default;
};

inline void PrintTo(const Published& p, std::ostream* os) {
  *os << p.topic << "/" << p.event << " " << p.data.dump();
}

// What became of a served request's promise; completions counts the
// completion callback, which runs once per settlement. A promise kept by the
// handler is to be settled on the test's thread before this is read.
struct Served {
  std::optional<Json> result;
  std::optional<Json> error;
  int completions = 0;
  bool settled() const { return result.has_value() || error.has_value(); }
};

struct Call {
  std::string method;
  std::shared_ptr<JsonPromise> promise;
  Json params;
};

class RecordingInterface final : public Interface {
 public:
  enum class Echo {
    kNever,     // own publishes are only recorded
    kAtOnce,    // delivered to the subscribers inside publish
    kOnDemand,  // queued until deliver_echoes()
  };

  explicit RecordingInterface(Echo echo = Echo::kNever) : echo_(echo) {}

  bus::Subscription subscribe(const std::string& topic, const std::string& event, EventHandler handler) override {
    return handlers_.add({topic, event}, std::move(handler));
  }

  void publish(const std::string& topic, const std::string& event, const Json& data) override {
    Echo echo;
    {
      platform::MutexLock lock(mutex_);
      published_.push_back({topic, event, data});
      echo = echo_;
      if (echo == Echo::kOnDemand) echoes_.push_back({topic, event, data});
    }
    if (echo == Echo::kAtOnce) inject(topic, event, data);
  }

  void assign(const std::string& method, RequestHandler handler) override {
    if (!handler) return;
    platform::MutexLock lock(mutex_);
    ++assignments_[method];
    methods_[method] = std::move(handler);
  }

  void call(const std::string& method, const std::shared_ptr<JsonPromise>& promise, const Json& params) override {
    platform::MutexLock lock(mutex_);
    calls_.push_back({method, promise, params});
  }

  // --- the test's side ---

  void set_echo(Echo echo) {
    platform::MutexLock lock(mutex_);
    echo_ = echo;
  }

  // Runs every handler of (topic, event) with data; returns how many ran.
  std::size_t inject(const std::string& topic, const std::string& event, const Json& data) {
    std::size_t ran = 0;
    handlers_.each({topic, event}, [&](const EventHandler& handler) {
      handler(data);
      ++ran;
      return true;
    });
    return ran;
  }

  // Delivers queued own publishes oldest first, including those published
  // while delivering; returns how many were delivered.
  std::size_t deliver_echoes() {
    std::size_t delivered = 0;
    for (;;) {
      Published next;
      {
        platform::MutexLock lock(mutex_);
        if (echoes_.empty()) return delivered;
        next = std::move(echoes_.front());
        echoes_.pop_front();
      }
      inject(next.topic, next.event, next.data);
      ++delivered;
    }
  }

  // Serves one request through the assigned handler. nullptr when the method
  // has no handler. The returned record follows the promise if it is settled later.
  std::shared_ptr<const Served> serve(const std::string& method, const Json& params) {
    RequestHandler handler;
    {
      platform::MutexLock lock(mutex_);
      auto it = methods_.find(method);
      if (it == methods_.end()) return nullptr;
      handler = it->second;
    }
    auto served = std::make_shared<Served>();
    auto p = std::make_shared<JsonPromise>();
    p->resolve_callback = [served](const Json& v) { served->result = v; };
    p->reject_callback = [served](const Json& e) { served->error = e; };
    p->completion_callback = [served] { ++served->completions; };
    handler(p, params);
    return served;
  }

  bool has_method(const std::string& method) const {
    platform::MutexLock lock(mutex_);
    return methods_.count(method) != 0;
  }
  // The handler assigned last for the method (empty when none), for tests
  // that watch a promise of their own.
  RequestHandler method(const std::string& method) const {
    platform::MutexLock lock(mutex_);
    auto it = methods_.find(method);
    return it == methods_.end() ? RequestHandler() : it->second;
  }
  // How often a handler was assigned for the method.
  int assignments(const std::string& method) const {
    platform::MutexLock lock(mutex_);
    auto it = assignments_.find(method);
    return it == assignments_.end() ? 0 : it->second;
  }

  // How many JSON handlers are registered for (topic, event).
  std::size_t subscriptions(const std::string& topic, const std::string& event) const {
    return handlers_.size({topic, event});
  }

  std::vector<Published> published() const {
    platform::MutexLock lock(mutex_);
    return published_;
  }
  // The publishes since the last take (or since construction), and forgets them.
  std::vector<Published> take_published() {
    platform::MutexLock lock(mutex_);
    std::vector<Published> out = std::move(published_);
    published_.clear();
    return out;
  }

  std::vector<Call> calls() const {
    platform::MutexLock lock(mutex_);
    return calls_;
  }

 private:
  mutable platform::Mutex mutex_;
  Echo echo_ ABSL_GUARDED_BY(mutex_);
  std::map<std::string, RequestHandler> methods_ ABSL_GUARDED_BY(mutex_);
  std::map<std::string, int> assignments_ ABSL_GUARDED_BY(mutex_);
  std::vector<Published> published_ ABSL_GUARDED_BY(mutex_);
  std::deque<Published> echoes_ ABSL_GUARDED_BY(mutex_);
  std::vector<Call> calls_ ABSL_GUARDED_BY(mutex_);
  bus::HandlerTable<void(const Json&), std::pair<std::string, std::string>> handlers_;
};

}  // namespace pubsub::testing
