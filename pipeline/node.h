// The two sides of a frame-pipeline node and the buffered node: a node with
// its own worker pool, one OpenCL queue per worker, a drop rule that keeps
// the pipeline on the newest frames and an ordered entry for pools that
// finish frames out of order.
//
// Threads: push runs on the upstream node's thread (the camera streaming
// thread or an upstream worker), possibly on several at once; process runs on
// this node's workers. The output links are set once while the chain is built,
// before any thread runs, and read without a lock afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "bus/lists.h"
#include "pipeline/packet.h"

namespace opencl {
class Allocator;
class Context;
class Queue;
}  // namespace opencl

namespace pipeline {

class NodeIn {
 public:
  virtual ~NodeIn() = default;
  // The packet's image may still be in production on `upstream`.
  virtual void push(opencl::Queue& upstream, std::shared_ptr<Packet> packet) = 0;
};

class NodeOut {
 public:
  virtual ~NodeOut() = default;
  // Calls the next node's push on the same queue; the link must be set.
  void emit(opencl::Queue& queue, std::shared_ptr<Packet> packet) {
    next->push(queue, std::move(packet));
  }

  std::shared_ptr<NodeIn> next;
};

}  // namespace pipeline

// Which worker of a buffered node took a packet, and the packet's sequence
// number within that node.
struct BufferNodeTicket {
  int32_t slot = 0;
  int32_t number = 0;
};

class BufferNodeIn : public pipeline::NodeIn {
 public:
  // Every buffered node overrides this; here it only lets the packet go.
  void push(opencl::Queue& upstream, std::shared_ptr<pipeline::Packet> packet) override;

  // Accepts the packet only when its ticket is newer than every ticket
  // accepted before (so ticket 0, the first, is not), then pushes it. Packets
  // reach push in the order of their tickets even when several upstream
  // workers hand over at once; `upstream` is waited for before the hand-over,
  // so one upstream's wait holds up no other (cl::Error "clFinish" reaches the
  // caller and the ticket is not taken).
  void push_ordered(const BufferNodeTicket& ticket, opencl::Queue& upstream,
                    std::shared_ptr<pipeline::Packet> packet);

  // Changes only under order_mutex_.
  std::atomic<int32_t> last_ticket{0};

 private:
  std::mutex order_mutex_;  // one ordered hand-over at a time
};

class BufferNodeOut {
 public:
  virtual ~BufferNodeOut() = default;
  void emit(const BufferNodeTicket& ticket, opencl::Queue& queue,
            std::shared_ptr<pipeline::Packet> packet) {
    next->push_ordered(ticket, queue, std::move(packet));
  }

  std::shared_ptr<BufferNodeIn> next;
};

// A node whose work runs on a pool of workers. Never more packets wait than
// there are workers: a push drops the oldest waiting packet instead, so a slow
// node always works on the newest frames.
//
// A derived node must call stop_workers() first thing in its destructor (before its
// own members and its output go): the workers call process() until then.
class BufferNode : public BufferNodeIn {
 public:
  using Ticket = BufferNodeTicket;

  // Builds pool_size slot queues; starts no thread. `name` names every worker
  // thread and must be a string literal.
  BufferNode(std::shared_ptr<opencl::Context> context, std::shared_ptr<opencl::Allocator> allocator,
             int pool_size, std::string_view name);
  ~BufferNode() override;

  // Starts one worker per slot. Called once, by the pipeline owner.
  void start();

  // Waits for `upstream` (cl::Error "clFinish" reaches the caller and nothing
  // is queued), queues the packet and applies the drop rule.
  void push(opencl::Queue& upstream, std::shared_ptr<pipeline::Packet> packet) override;

  // The node's work on one packet, on the worker of ticket.slot with that
  // slot's queue; it emits its result itself. An exception from it drops the
  // packet (an OpenCL error is written to standard error) and the worker goes on.
  virtual void process(const Ticket& ticket, opencl::Queue& queue,
                       std::shared_ptr<pipeline::Packet> packet) = 0;

  std::string_view name() const { return name_; }
  // Packets queued and not yet taken by a worker.
  int32_t waiting() const { return waiting_.load(); }

  // Queues one stop marker per worker behind the waiting packets and joins the
  // workers, so every packet already waiting is processed first. Idempotent.
  // A derived node's destructor calls it; after abandon it only joins.
  void stop_workers();
  // Stops the node for good without the work still to come: the packets
  // waiting and every packet pushed from now on are let go, and each worker
  // ends once the packet it is on is done; stop_workers then joins them. For
  // the owner's teardown, where no frame is wanted any more: told one after
  // the other, the nodes of a chain finish their last packets side by side,
  // and nothing they emit is processed downstream.
  void abandon();

 protected:
  // Packets and stop markers in the input queue.
  int32_t queued() const { return input_.count(); }

 private:
  void worker(int slot);

  std::vector<opencl::Queue> queues_;
  // Many producers (upstream threads, and pushes that drop the oldest packet)
  // and many consumers (the workers); an empty pointer is a stop marker.
  lists::sync<lists::queue<std::shared_ptr<pipeline::Packet>>, std::shared_ptr<pipeline::Packet>>
      input_;
  std::vector<std::thread> workers_;
  // Owner's thread only: the stop markers of the running workers are queued.
  bool markers_queued_ = false;
  std::atomic<bool> abandoned_{false};
  std::atomic<int32_t> worker_count_{0};
  std::atomic<int32_t> waiting_{0};
  std::atomic<int32_t> next_ticket_{0};
  std::string_view name_;
};
