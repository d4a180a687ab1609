#include "pipeline/node.h"

#include <exception>

#include "bus/helpers.h"
#include "platform/log/logger.h"
#include "opencl/cl.h"
#include "opencl/queue.h"

void BufferNodeIn::push(opencl::Queue&, std::shared_ptr<pipeline::Packet>) {}

void BufferNodeIn::push_ordered(const BufferNodeTicket& ticket, opencl::Queue& upstream,
                                std::shared_ptr<pipeline::Packet> packet) {
  if (last_ticket.load() >= ticket.number) return;  // a newer packet went through already
  // Taking the ticket and pushing form one step, or a newer packet taken by
  // another upstream worker could be pushed ahead of this one. The wait for the
  // upstream queue comes first, outside it, so push's own wait finds nothing left.
  upstream.Finish();
  std::lock_guard lock(order_mutex_);
  if (last_ticket.load() >= ticket.number) return;
  last_ticket.store(ticket.number);
  push(upstream, std::move(packet));
}

BufferNode::BufferNode(std::shared_ptr<opencl::Context> context,
                       std::shared_ptr<opencl::Allocator> allocator, int pool_size,
                       std::string_view name)
    : name_(name) {
  queues_.reserve(static_cast<size_t>(pool_size));
  for (int k = 0; k < pool_size; ++k) queues_.emplace_back(context, allocator, 0);
}

BufferNode::~BufferNode() { stop_workers(); }

void BufferNode::start() {
  for (size_t k = workers_.size(); k < queues_.size(); ++k) {
    workers_.emplace_back([this, k] { worker(static_cast<int>(k)); });
    worker_count_.store(static_cast<int32_t>(workers_.size()));
  }
}

void BufferNode::stop_workers() {
  if (workers_.empty()) return;
  if (!markers_queued_) {
    for (size_t k = 0; k < workers_.size(); ++k) input_.push(nullptr);
  }
  for (auto& t : workers_) t.join();
  workers_.clear();
  markers_queued_ = false;
  worker_count_.store(0);
}

void BufferNode::abandon() {
  abandoned_.store(true);
  if (workers_.empty() || markers_queued_) return;
  // Behind the waiting packets, which the workers now pass over.
  for (size_t k = 0; k < workers_.size(); ++k) input_.push(nullptr);
  markers_queued_ = true;
}

void BufferNode::push(opencl::Queue& upstream, std::shared_ptr<pipeline::Packet> packet) {
  upstream.Finish();
  if (abandoned_.load()) return;
  // Raises the count and wakes one waiting worker; a worker that has just found
  // the queue empty still sees the new count before it sleeps.
  input_.push(packet);
  const int32_t w = waiting_.fetch_add(1) + 1;
  if (w > worker_count_.load()) {
    // More wait than there are workers: the oldest waiting packet goes.
    std::shared_ptr<pipeline::Packet> head;
    if (input_.pop(head)) {
      if (head != nullptr) {
        waiting_.fetch_sub(1);
      } else {
        input_.push(nullptr);  // a stop marker keeps its place for a worker
      }
    }
  }
}

void BufferNode::worker(int slot) {
  set_thread_name(std::string(name_).c_str());
  for (;;) {
    std::shared_ptr<pipeline::Packet> packet;
    input_.wait_pop(packet);
    if (packet == nullptr) return;  // stop marker
    waiting_.fetch_sub(1);
    if (abandoned_.load()) continue;
    const Ticket ticket{slot, next_ticket_.fetch_add(1)};
    // A failed frame is dropped and the worker keeps serving the next ones:
    // an exception leaving a thread body would end the process.
    try {
      process(ticket, queues_[static_cast<size_t>(slot)], std::move(packet));
    } catch (const cl::Error& e) {
      opencl::WriteErrorLine(e);
    } catch (const std::exception& e) {
      log_error("pipeline", "%.*s dropped a frame: %s", static_cast<int>(name_.size()),
                name_.data(), e.what());
    } catch (...) {
      log_error("pipeline", "%.*s dropped a frame", static_cast<int>(name_.size()), name_.data());
    }
  }
}
