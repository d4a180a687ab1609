// Lock-free linked queues for handing values between threads: queue_sc (many
// producers, one consumer), queue (many producers, many consumers) and sync,
// which wraps either with an element count and a blocking wait_pop.
// Queues are unbounded: push takes one node, pop gives one up; nothing is dropped.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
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

// Makes and frees nodes through a stateless allocator (rebound to the node
// type): any instance may free what another made, so a node can move between
// the queues and threads that share its type.
template <typename Node, typename Alloc>
struct node_maker {
  using alloc_type = typename std::allocator_traits<Alloc>::template rebind_alloc<Node>;
  using traits = std::allocator_traits<alloc_type>;
  static_assert(traits::is_always_equal::value, "queue allocators must be stateless");

  template <typename... Args>
  static Node* make(Args&&... args) {
    alloc_type alloc;
    Node* n = traits::allocate(alloc, 1);
    try {
      traits::construct(alloc, n, std::forward<Args>(args)...);
    } catch (...) {
      traits::deallocate(alloc, n, 1);
      throw;
    }
    return n;
  }
  static void free(Node* n) {
    alloc_type alloc;
    traits::destroy(alloc, n);
    traits::deallocate(alloc, n, 1);
  }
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

namespace detail {

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Marks the threads that are inside a pop of a many-consumer queue, each with
// the reclamation epoch it entered in; one registry per element type. A node
// that has left a queue is freed only once every caller still inside entered
// after it left, so no node is freed while a caller may read it. A pop pays one
// store to a slot of its own thread instead of read-modify-writes on a counter
// that every consumer shares. A caller that stalls inside holds back the freeing
// in every queue of its element type until it leaves.
struct alignas(64) reader_slot {
  std::atomic<uint64_t> state{0};  // 0 outside, else entry epoch << 1 | 1
  std::atomic<bool> taken{false};
};

struct reader_registry {
  static constexpr int kSlots = 128;
  reader_slot slots[kSlots];
  alignas(64) std::atomic<int> used{0};  // slots handed out so far: the scan bound
  std::atomic<uint64_t> epoch{1};
  // Callers inside that found no free slot; any of them holds back every node.
  alignas(64) std::atomic<int32_t> overflow{0};

  // True when no caller inside entered in epoch `since` or before.
  bool quiet_since(uint64_t since) const {
    if (overflow.load(std::memory_order_seq_cst) != 0) return false;
    const int n = used.load(std::memory_order_seq_cst);
    for (int i = 0; i < n; ++i) {
      const uint64_t s = slots[i].state.load(std::memory_order_seq_cst);
      if ((s & 1) && (s >> 1) <= since) return false;
    }
    return true;
  }
};
template <typename T>
inline reader_registry readers_of;

// This thread's slot in one registry; nested entries (an element's assignment
// that pops another queue) count as one.
class reader {
 public:
  explicit reader(reader_registry& registry) : readers_(registry) {
    for (int i = 0; i < reader_registry::kSlots; ++i) {
      bool free = false;
      if (readers_.slots[i].taken.compare_exchange_strong(free, true, std::memory_order_seq_cst)) {
        slot_ = &readers_.slots[i];
        int seen = readers_.used.load(std::memory_order_seq_cst);
        while (seen < i + 1 &&
               !readers_.used.compare_exchange_weak(seen, i + 1, std::memory_order_seq_cst)) {
        }
        return;
      }
    }
  }
  ~reader() {
    if (slot_) slot_->taken.store(false, std::memory_order_release);
  }
  reader(const reader&) = delete;
  reader& operator=(const reader&) = delete;

  // The entry mark is stored before head is read (both sequentially consistent),
  // so a reclaimer that sees this thread outside knows it will read a later head.
  void enter() {
    if (depth_++ != 0) return;
    if (slot_) {
      slot_->state.store(readers_.epoch.load(std::memory_order_seq_cst) << 1 | 1,
                         std::memory_order_seq_cst);
    } else {
      readers_.overflow.fetch_add(1, std::memory_order_seq_cst);
    }
  }
  void leave() {
    if (--depth_ != 0) return;
    if (slot_) {
      slot_->state.store(0, std::memory_order_release);
    } else {
      readers_.overflow.fetch_sub(1, std::memory_order_seq_cst);
    }
  }
  // Spreads reclamation over the pops: one attempt every kReclaimEvery per thread.
  bool reclaim_due() { return (++pops_ & (kReclaimEvery - 1)) == 0; }

 private:
  static constexpr uint32_t kReclaimEvery = 32;
  reader_registry& readers_;
  reader_slot* slot_ = nullptr;
  int depth_ = 0;
  uint32_t pops_ = 0;
};

template <typename T>
reader& this_reader() {
  thread_local reader r(readers_of<T>);
  return r;
}

}  // namespace detail

// Many producers and many consumers. A popped node is freed (or kept for reuse
// by a later push) once no caller that could still read it is inside a pop.
// Nodes come from Alloc, which must be stateless.
template <typename T, typename Alloc = std::allocator<T>>
class queue : public push_popper<T> {
  using Node = detail::node<T>;
  using Nodes = detail::node_maker<Node, Alloc>;

 public:
  queue() {
    Node* stub = Nodes::make();
    retired_ = stub;
    head_.store(stub);
    tail_.store(stub);
  }
  queue(const queue&) = delete;
  queue& operator=(const queue&) = delete;
  ~queue() override {
    stash spare{spare_.load(std::memory_order_acquire)};
    for (Node* n = retired_; n;) {
      Node* next = n->next.load(std::memory_order_relaxed);
      Nodes::free(n);
      n = next;
    }
  }

  // Push reads no node that a pop could retire (the previous tail is at or
  // after head, since head cannot pass a node whose next is still null), so it
  // does not mark itself inside.
  void push(const T& value) override {
    Node* node = take_spare();
    if (node) {
      node->next.store(nullptr, std::memory_order_relaxed);
      try {
        node->value.emplace(value);
      } catch (...) {
        Nodes::free(node);
        throw;
      }
    } else {
      node = Nodes::make(value);
    }
    Node* prev = tail_.exchange(node, std::memory_order_seq_cst);
    prev->next.store(node, std::memory_order_release);
  }

  bool pop(T& out) override {
    detail::reader& me = detail::this_reader<T>();
    me.enter();
    bool got = false;
    int pauses = 1;
    Node* head = head_.load(std::memory_order_seq_cst);
    for (;;) {
      Node* next = head->next.load(std::memory_order_acquire);
      if (!next) break;
      if (head_.compare_exchange_weak(head, next, std::memory_order_seq_cst)) {
        // Winning the swap makes this caller the only one to touch next's value.
        // Moved out rather than copied, so the queue holds no reference to a
        // delivered element.
        out = std::move(*next->value);
        next->value.reset();
        got = true;
        break;
      }
      // Another consumer took that element. Retrying at once would only fight
      // over head's cache line with the winners; stepping back lets them go.
      for (int i = 0; i < pauses; ++i) detail::cpu_relax();
      if (pauses < kMaxBackoffPauses) pauses *= 2;
    }
    me.leave();
    if (got && me.reclaim_due()) reclaim();
    return got;
  }

 private:
  static constexpr int kMaxBackoffPauses = 256;
  // A queue keeps at most this many spare nodes (never more than it once held
  // elements); the rest are freed. Enough to ride out a burst without going
  // back to the allocator for every element.
  static constexpr int32_t kMaxSpare = 65536;

  // A singly linked chain of spare nodes owned by one holder.
  struct stash {
    Node* top = nullptr;
    ~stash() {
      while (top) {
        Node* n = top;
        top = n->next.load(std::memory_order_relaxed);
        Nodes::free(n);
      }
    }
  };

  // Ends the grace period of the previous snapshot of head when no caller that
  // entered before it is still inside, then takes a new snapshot. One caller at a
  // time; the others skip. The nodes whose grace period ended are recycled after
  // letting go, so several consumers can free at once and none of them holds
  // up the next round while it frees a long run.
  void reclaim() {
    if (reclaiming_.exchange(true, std::memory_order_acquire)) return;
    Node* done_first = nullptr;
    Node* done_end = nullptr;
    if (pending_) {
      if (!detail::readers_of<T>.quiet_since(pending_epoch_)) {
        reclaiming_.store(false, std::memory_order_release);
        return;
      }
      done_first = retired_;
      done_end = pending_;
      retired_ = pending_;
      pending_ = nullptr;
    }
    // Head is read before the epoch moves on: a caller that enters in the new
    // epoch reads this head or a later one.
    Node* head = head_.load(std::memory_order_seq_cst);
    if (head != retired_) {
      pending_ = head;
      pending_epoch_ = detail::readers_of<T>.epoch.fetch_add(1, std::memory_order_seq_cst);
    }
    reclaiming_.store(false, std::memory_order_release);
    if (done_first != done_end) recycle(done_first, done_end);
  }

  // [first, end) have left the queue and no caller can see them any more: they
  // become spares for pushes, as many as keep the spares within kMaxSpare, and
  // the rest are freed.
  void recycle(Node* first, Node* end) {
    const int32_t room = kMaxSpare - spare_count_.load(std::memory_order_relaxed);
    Node* last = nullptr;  // the last node kept as a spare
    int32_t kept = 0;
    for (Node* n = first; n != end && kept < room; n = n->next.load(std::memory_order_relaxed)) {
      last = n;
      ++kept;
    }
    for (Node* n = last ? last->next.load(std::memory_order_relaxed) : first; n != end;) {
      Node* next = n->next.load(std::memory_order_relaxed);
      Nodes::free(n);
      n = next;
    }
    if (!last) return;
    Node* top = spare_.load(std::memory_order_relaxed);
    do {
      last->next.store(top, std::memory_order_relaxed);
    } while (!spare_.compare_exchange_weak(top, first, std::memory_order_release,
                                           std::memory_order_relaxed));
    spare_count_.fetch_add(kept, std::memory_order_relaxed);
  }

  // A producer takes every spare at once into a stash of its own thread (an
  // exchange of the whole list cannot suffer ABA), so steady pushing neither
  // allocates nor contends. The stash serves every queue of this type and is
  // freed when the thread ends.
  Node* take_spare() {
    thread_local stash mine;
    if (!mine.top && spare_.load(std::memory_order_relaxed)) {
      mine.top = spare_.exchange(nullptr, std::memory_order_acquire);
      spare_count_.store(0, std::memory_order_relaxed);
    }
    Node* n = mine.top;
    if (n) mine.top = n->next.load(std::memory_order_relaxed);
    return n;
  }

  alignas(64) std::atomic<Node*> head_;
  alignas(64) std::atomic<Node*> tail_;
  alignas(64) std::atomic<Node*> spare_{nullptr};
  std::atomic<int32_t> spare_count_{0};  // about how many spares; only a bound
  alignas(64) std::atomic<bool> reclaiming_{false};
  // Only the caller holding reclaiming_ touches these.
  Node* retired_;  // the oldest node not yet freed
  Node* pending_ = nullptr;  // snapshot of head waiting for its grace period
  uint64_t pending_epoch_ = 0;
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
