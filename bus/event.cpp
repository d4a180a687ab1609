#include "bus/event.h"

namespace Event {

std::shared_ptr<Center> Center::instance() {
  static std::shared_ptr<Center> hub = std::make_shared<Center>();
  return hub;
}

void Center::publish(const EventPtr& event) {
  in_flight_.fetch_add(1, std::memory_order_seq_cst);
  queue_.push(event);
  pending_.fetch_add(1, std::memory_order_seq_cst);
  if (in_flight_.fetch_sub(1, std::memory_order_seq_cst) == 1) dispatch();
}

void Center::dispatch() {
  while (dispatch_once()) {
  }
}

bool Center::dispatch_once() {
  // Only the caller that finds in_flight at 0 drains the input queue, so it has
  // one consumer at a time and every endpoint sees one order.
  if (in_flight_.fetch_add(1, std::memory_order_seq_cst) == 0 &&
      started.load(std::memory_order_acquire)) {
    EventPtr event;
    while (queue_.pop(event)) {
      pending_.fetch_sub(1, std::memory_order_seq_cst);
      platform::ReaderMutexLock lock(lock_);
      for (const auto& [name, weak] : endpoints_) {
        if (std::shared_ptr<Queue> queue = weak.lock()) queue->push(event);
      }
    }
  }
  // A publisher that pushed while this dispatcher was finishing found in_flight
  // above 0 and left the work here. When this decrement is the last one out and
  // such work exists, go round again: otherwise it would wait for the next publish.
  if (in_flight_.fetch_sub(1, std::memory_order_seq_cst) != 1) return false;
  return started.load(std::memory_order_acquire) && pending_.load(std::memory_order_seq_cst) > 0;
}

std::shared_ptr<Queue> Center::endpoint_queue(const std::string& name) {
  {
    platform::ReaderMutexLock lock(lock_);
    auto it = endpoints_.find(name);
    if (it != endpoints_.end()) return it->second.lock();
  }
  if (started.load(std::memory_order_acquire)) return nullptr;
  auto queue = std::make_shared<Queue>();
  platform::WriterMutexLock lock(lock_);
  // Two simultaneous first registrations of one name share the first queue.
  auto [it, inserted] = endpoints_.try_emplace(name, queue);
  if (!inserted) return it->second.lock();
  return queue;
}

Endpoint::Endpoint(std::shared_ptr<Center> center, std::string name) : name_(std::move(name)) {
  queue_ = center->endpoint_queue(name_);
}

std::shared_ptr<Endpoint> Endpoint::create(const char* name) {
  return std::make_shared<Endpoint>(Center::instance(), name ? name : "");
}

void publish(const std::string& source, const std::string& topic, const std::string& event,
             const nlohmann::json& data) {
  Center::instance()->publish(std::make_shared<const Event>(Event{source, topic, event, data}));
}

}  // namespace Event
