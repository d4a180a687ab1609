// Lock-free linked queues for handing values between threads: queue_sc (many
// producers, one consumer), queue (many producers, many consumers) and sync,
// which wraps either with an element count and a blocking wait_pop.
// Queues are unbounded: push allocates one node, pop frees one; nothing is dropped.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace lists {

template <typename T>
class pusher {
 public:
  virtual ~pusher() = default;
  virtual void push(const T& value) = 0;
};

template <typename T>
class popper {
 public:
  virtual ~popper() = default;
  // Takes the oldest visible element; false (out untouched) when none is visible.
  virtual bool pop(T& out) = 0;
};

template <typename T>
class push_popper : public pusher<T>, public popper<T> {};

namespace detail {
// The stub node carries no value, so T needs no default constructor.
template <typename T>
struct node {
  std::atomic<node*> next{nullptr};
  std::optional<T> value;
  node() = default;
  explicit node(const T& v) : value(v) {}
};
}  // namespace detail

// Many producers, one consumer at a time: callers of pop must not overlap.
// An element whose producer is still inside push is not yet visible, and neither
// is anything pushed behind it until that producer finishes.
template <typename T>
class queue_sc : public push_popper<T> {
  using Node = detail::node<T>;

 public:
  queue_sc() : head_(new Node) { tail_.store(head_); }
  queue_sc(const queue_sc&) = delete;
  queue_sc& operator=(const queue_sc&) = delete;
  ~queue_sc() override {
    for (Node* n = head_; n;) {
      Node* next = n->next.load(std::memory_order_relaxed);
      delete n;
      n = next;
    }
  }

  void push(const T& value) override {
    Node* node = new Node(value);
    Node* prev = tail_.exchange(node, std::memory_order_seq_cst);
    prev->next.store(node, std::memory_order_release);
  }

  bool pop(T& out) override {
    Node* next = head_->next.load(std::memory_order_acquire);
    if (!next) return false;
    // Moved out rather than copied, so the queue holds no reference to a
    // delivered element (an event dies with its last consumer).
    out = std::move(*next->value);
    next->value.reset();
    delete head_;
    head_ = next;
    return true;
  }

 private:
  alignas(64) Node* head_;  // consumer only; the node before the first element
  alignas(64) std::atomic<Node*> tail_;
};

// Many producers and many consumers. Popped nodes are freed by the next pop
// that finds itself alone inside the queue, so no node is freed while another
// consumer may still read it.
template <typename T>
class queue : public push_popper<T> {
  using Node = detail::node<T>;

 public:
  queue() {
    Node* stub = new Node;
    retired_ = stub;
    head_.store(stub);
    tail_.store(stub);
  }
  queue(const queue&) = delete;
  queue& operator=(const queue&) = delete;
  ~queue() override {
    for (Node* n = retired_; n;) {
      Node* next = n->next.load(std::memory_order_relaxed);
      delete n;
      n = next;
    }
  }

  // Push does not count itself in: it never reads a node that a pop could
  // retire (the previous tail is never freed before it is linked, since head
  // cannot pass a node whose next is still null), so only pops pay for the counter.
  void push(const T& value) override {
    Node* node = new Node(value);
    Node* prev = tail_.exchange(node, std::memory_order_seq_cst);
    prev->next.store(node, std::memory_order_release);
  }

  bool pop(T& out) override {
    enter();
    bool got = false;
    Node* head = head_.load(std::memory_order_seq_cst);
    for (;;) {
      Node* next = head->next.load(std::memory_order_acquire);
      if (!next) break;
      if (head_.compare_exchange_weak(head, next, std::memory_order_seq_cst)) {
        // Winning the swap makes this caller the only one to touch next's value.
        out = std::move(*next->value);
        next->value.reset();
        got = true;
        break;
      }
    }
    active_.fetch_sub(1, std::memory_order_seq_cst);
    return got;
  }

 private:
  // Counts this caller in; a caller that finds nobody else inside frees every
  // node before the current head (none of them is reachable any more).
  void enter() {
    for (;;) {
      Node* head = head_.load(std::memory_order_seq_cst);
      if (active_.fetch_add(1, std::memory_order_seq_cst) != 0) return;
      if (head_.load(std::memory_order_seq_cst) == head) {
        while (retired_ != head) {
          Node* n = retired_;
          retired_ = n->next.load(std::memory_order_relaxed);
          delete n;
        }
        return;
      }
      active_.fetch_sub(1, std::memory_order_seq_cst);
    }
  }

  // Poppers touch active_ and head_ together; one cache line serves both.
  alignas(64) std::atomic<int32_t> active_{0};
  std::atomic<Node*> head_;
  Node* retired_;  // touched only by a caller that is alone inside
  alignas(64) std::atomic<Node*> tail_;
};

// A queue with an element count and a blocking wait_pop. Producers never block
// or take a lock. Waiters are serialised by a mutex (so a sync over a queue_sc
// may have several waiting threads, one popping at a time); pop does not take
// it, so a sync over a queue_sc must not mix pop callers on several threads.
template <typename Q, typename T>
class sync : public push_popper<T> {
 public:
  void push(const T& value) override {
    queue_.push(value);
    count_.fetch_add(1, std::memory_order_seq_cst);
    // The wait below compares the count atomically before it sleeps, so a push
    // landing between a waiter's check and its sleep still wakes it.
    count_.notify_one();
  }

  bool pop(T& out) override {
    if (!queue_.pop(out)) return false;
    count_.fetch_sub(1, std::memory_order_seq_cst);
    return true;
  }

  // Takes the oldest element, waiting as long as none is available.
  void wait_pop(T& out) {
    std::lock_guard lock(waiters_);
    for (;;) {
      if (pop(out)) return;
      int32_t seen = count_.load(std::memory_order_seq_cst);
      if (seen <= 0) {
        count_.wait(seen, std::memory_order_seq_cst);
      } else {
        // Counted but not yet visible: its producer is finishing its push.
        std::this_thread::yield();
      }
    }
  }

  // Elements pushed and not yet popped (briefly off by the pushes and pops in progress).
  int32_t count() const { return count_.load(std::memory_order_seq_cst); }

 private:
  Q queue_;
  std::atomic<int32_t> count_{0};
  std::mutex waiters_;
};

}  // namespace lists
