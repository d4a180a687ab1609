// The in-process event bus: the hub (Event::Center) copies every published event
// into the queue of every registered endpoint; each endpoint's one consumer
// drains its queue on its own thread.
//
// Consumer side (what a dispatcher such as Event::Subscriber uses):
//   auto endpoint = Event::Endpoint::create("backend");   // before the hub starts
//   Event::EventPtr event;
//   while (endpoint->queue() && endpoint->queue()->pop(event)) handle(event);
// queue() is empty when the hub gave the name no queue (created after start, or
// the name's queue had already died); such an endpoint still publishes.
// Each queue has exactly one consumer thread; pop never waits. The events are
// shared (never copied) and must not be changed.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "bus/lists.h"
#include "nlohmann/json.hpp"
#include "platform/base/mutex.h"

namespace Event {

// One bus event: built once, never changed, shared by every queue that holds it.
struct Event {
  std::string source;  // the publishing endpoint's name ("backend", "qt_app", "svclink", ...)
  std::string topic;
  std::string event;
  nlohmann::json data;  // null when the event carries nothing
};

using EventPtr = std::shared_ptr<const Event>;
using Queue = lists::sync<lists::queue_sc<EventPtr>, EventPtr>;

// The process-wide hub. Publishing takes no lock; the dispatch runs on whichever
// publishing thread finishes last, inside its publish call, and delivers every
// event to every endpoint in one shared order.
class Center {
 public:
  // The process-wide hub, created on first use. Tests may build hubs of their own.
  static std::shared_ptr<Center> instance();

  Center() = default;
  Center(const Center&) = delete;
  Center& operator=(const Center&) = delete;

  // Enqueues the event and, when this call is the last one in flight, dispatches.
  // Never waits for a consumer. While `started` is true every published event
  // reaches every endpoint queue before the last concurrent publish returns.
  void publish(const EventPtr& event);

  // Moves every queued event into the endpoint queues (only while started).
  // The application calls it once right after it sets `started`.
  void dispatch();

  // The queue for a name: the existing one, a new one before start, or empty
  // (a new name after start; a name whose queue no longer exists).
  std::shared_ptr<Queue> endpoint_queue(const std::string& name);

  // Set and cleared by the application itself (seq_cst store on the main thread):
  // events published while false wait in the input queue, in order.
  std::atomic<bool> started{false};

 private:
  // One pass of the dispatch rule; true when events may have been left behind
  // for lack of a dispatcher and the caller should try again.
  bool dispatch_once();

  lists::queue_sc<EventPtr> queue_;
  std::atomic<int32_t> in_flight_{0};
  // Events pushed and not yet taken by a dispatcher; lets the last thread out
  // see work that arrived while a dispatcher was finishing.
  std::atomic<int64_t> pending_{0};
  platform::SharedMutex lock_;
  std::map<std::string, std::weak_ptr<Queue>> endpoints_ ABSL_GUARDED_BY(lock_);
};

// A named end of the bus: the source of what it publishes, and (when the hub
// gave it one) the queue that receives every event, its own included.
class Endpoint {
 public:
  Endpoint(std::shared_ptr<Center> center, std::string name);
  // An endpoint on the process-wide hub.
  static std::shared_ptr<Endpoint> create(const char* name);

  const std::string& name() const { return name_; }
  const std::shared_ptr<Queue>& queue() const { return queue_; }

 private:
  std::string name_;
  std::shared_ptr<Queue> queue_;
};

// Builds an event from copies of the four values and publishes it on the
// process-wide hub: the one publish operation of the program.
void publish(const std::string& source, const std::string& topic, const std::string& event,
             const nlohmann::json& data);

}  // namespace Event
