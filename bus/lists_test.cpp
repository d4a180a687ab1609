#include "bus/lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Counts live instances, so tests can see when a queue really frees its nodes.
struct Counted {
  static inline std::atomic<int> live{0};
  int value = 0;
  Counted(int v = 0) : value(v) { ++live; }
  Counted(const Counted& o) : value(o.value) { ++live; }
  Counted& operator=(const Counted&) = default;
  ~Counted() { --live; }
};

template <typename Q>
class AnyQueue : public ::testing::Test {};

using QueueKinds =
    ::testing::Types<lists::queue_sc<int>, lists::queue<int>,
                     lists::sync<lists::queue_sc<int>, int>, lists::sync<lists::queue<int>, int>>;
TYPED_TEST_SUITE(AnyQueue, QueueKinds);

TYPED_TEST(AnyQueue, FifoAndEmptyPopLeavesTargetAlone) {
  TypeParam q;
  int out = -1;
  EXPECT_FALSE(q.pop(out));
  EXPECT_EQ(out, -1);
  q.push(1);
  q.push(2);
  ASSERT_TRUE(q.pop(out));
  EXPECT_EQ(out, 1);
  q.push(3);
  ASSERT_TRUE(q.pop(out));
  EXPECT_EQ(out, 2);
  ASSERT_TRUE(q.pop(out));
  EXPECT_EQ(out, 3);
  out = -1;
  EXPECT_FALSE(q.pop(out));
  EXPECT_EQ(out, -1);
}

// Values are (producer << 20 | sequence).
constexpr int kShift = 20;

TEST(QueueSc, ManyProducersOneConsumerEachElementOnceInProducerOrder) {
  constexpr int kProducers = 4, kEach = 20000;
  lists::queue_sc<int> q;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&q, p] {
      for (int i = 0; i < kEach; ++i) q.push(p << kShift | i);
    });
  }
  std::vector<int> next(kProducers, 0);
  int got = 0, value;
  while (got < kProducers * kEach) {
    if (!q.pop(value)) continue;
    const int p = value >> kShift, i = value & ((1 << kShift) - 1);
    ASSERT_EQ(i, next[p]) << "producer " << p;
    ++next[p];
    ++got;
  }
  for (auto& t : producers) t.join();
  EXPECT_FALSE(q.pop(value));
}

TEST(Queue, ManyConsumersTakeEachElementExactlyOnce) {
  constexpr int kProducers = 4, kConsumers = 4, kEach = 20000;
  lists::queue<int> q;
  std::vector<std::atomic<int>> seen(kProducers * kEach);
  std::atomic<int> taken{0};
  std::atomic<bool> order_ok{true};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&q, p] {
      for (int i = 0; i < kEach; ++i) q.push(p << kShift | i);
    });
  }
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&] {
      std::vector<int> last(kProducers, -1);
      int value;
      while (taken.load() < kProducers * kEach) {
        if (!q.pop(value)) continue;
        const int p = value >> kShift, i = value & ((1 << kShift) - 1);
        if (i <= last[p]) order_ok = false;  // one consumer sees a producer's order
        last[p] = i;
        seen[p * kEach + i].fetch_add(1);
        taken.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(order_ok);
  for (int k = 0; k < kProducers * kEach; ++k) ASSERT_EQ(seen[k].load(), 1) << k;
}

// Counts the nodes a queue takes from its allocator and gives back, so a test
// sees whether popped nodes are reclaimed while the queue is in use.
struct NodeCount {
  static inline std::atomic<int64_t> made{0}, freed{0};
  static void reset() { made = 0, freed = 0; }
  static int64_t live() { return made.load() - freed.load(); }
};
template <typename U>
struct CountingAllocator {
  using value_type = U;
  CountingAllocator() = default;
  template <typename V>
  CountingAllocator(const CountingAllocator<V>&) {}
  U* allocate(size_t n) {
    NodeCount::made += static_cast<int64_t>(n);
    return std::allocator<U>().allocate(n);
  }
  void deallocate(U* p, size_t n) {
    NodeCount::freed += static_cast<int64_t>(n);
    std::allocator<U>().deallocate(p, n);
  }
  template <typename V>
  bool operator==(const CountingAllocator<V>&) const { return true; }
};
using CountedQueue = lists::queue<Counted, CountingAllocator<Counted>>;

TEST(Queue, ReusesOrFreesPoppedNodesWhileInUseAndFreesEverythingAtDestruction) {
  // One thread, push and pop in turn: a queue that kept every popped node until
  // its destruction would hold one per push. A spare node a push reuses stays
  // allocated, so the count bounds the nodes held, not the frees.
  constexpr int kPairs = 20000;
  Counted::live = 0;
  NodeCount::reset();
  int64_t most = 0;
  // The queue lives on a thread of its own: spare nodes a thread keeps for its
  // pushes are freed when the thread ends.
  std::thread([&] {
    CountedQueue q;
    Counted out;
    for (int i = 0; i < kPairs; ++i) {
      q.push(Counted(i));
      ASSERT_TRUE(q.pop(out));
      ASSERT_EQ(out.value, i);
      most = std::max(most, NodeCount::live());
    }
    // out, the current head's (moved-from) value and at most one retired node.
    EXPECT_LE(Counted::live.load(), 3);
    for (int i = 0; i < 10; ++i) q.push(Counted(i));
  }).join();
  EXPECT_LE(most, 256) << "popped nodes pile up";
  EXPECT_LE(NodeCount::made.load(), 256) << "every push allocated";
  EXPECT_EQ(NodeCount::live(), 0) << "nodes left after the queue and its thread ended";
  EXPECT_EQ(Counted::live.load(), 0);
  {
    lists::queue_sc<Counted> q;
    for (int i = 0; i < 10; ++i) q.push(Counted(i));
  }
  EXPECT_EQ(Counted::live.load(), 0);
}

TEST(Queue, ManyConsumersReclaimNodesWhileOthersPush) {
  // Rounds of a bounded batch, drained before the next round starts, so the
  // queue never holds more than one batch; nodes reclaimed in one round serve
  // the pushes of later ones. A queue that freed only at destruction would
  // allocate once per push.
  constexpr int kProducers = 2, kConsumers = 2, kEach = 1000, kRounds = 100;
  constexpr int kBatch = kProducers * kEach;
  NodeCount::reset();
  {
    CountedQueue q;
    std::atomic<int> round{0}, pushed{0}, taken{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
      threads.emplace_back([&] {
        for (int r = 0; r < kRounds; ++r) {
          while (round.load() < r) std::this_thread::yield();
          for (int i = 0; i < kEach; ++i) q.push(Counted(i));
          pushed.fetch_add(kEach);
        }
      });
    }
    for (int c = 0; c < kConsumers; ++c) {
      threads.emplace_back([&] {
        Counted out;
        while (taken.load() < kRounds * kBatch) {
          if (q.pop(out)) taken.fetch_add(1);
        }
      });
    }
    for (int r = 1; r < kRounds; ++r) {
      while (taken.load() < r * kBatch) std::this_thread::yield();
      round.store(r);
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(pushed.load(), kRounds * kBatch);
    EXPECT_EQ(taken.load(), kRounds * kBatch);
  }
  // Generous: reclamation may lag a few rounds behind a consumer that was
  // descheduled inside a pop.
  EXPECT_LT(NodeCount::made.load(), kRounds * kBatch / 2) << "popped nodes were not reused";
  EXPECT_EQ(NodeCount::live(), 0) << "nodes left after the queue and its threads ended";
}

// An element whose move can be held up, so a consumer stays inside pop while
// it reads the node it took. It reads the source again after the hold: if the
// node was freed or handed to a push meanwhile, the value it ends with differs.
// Before holding it pops another queue of its type, as an element's destructor
// might: the inner pop ending must not count the outer one as gone.
struct Held {
  static constexpr int kStall = -7;
  static inline std::atomic<bool> hold{false}, holding{false};
  static inline lists::queue<Held>* nested = nullptr;
  int value = 0;
  Held(int v = 0) : value(v) {}
  Held(const Held&) = default;
  Held& operator=(Held&& o) {
    if (o.value == kStall) {
      Held inner;
      if (nested) nested->pop(inner);
      holding = true;
      while (hold.load()) std::this_thread::yield();
    }
    value = o.value;
    return *this;
  }
};

TEST(Queue, NodeOfAConsumerStalledInsidePopSurvivesOthersReclaiming) {
  lists::queue<Held> q;
  lists::queue<Held> other;
  other.push(Held(1));
  Held::nested = &other;
  Held::hold = true;
  q.push(Held(Held::kStall));
  Held stalled_out;
  std::thread stalled([&] { q.pop(stalled_out); });
  while (!Held::holding.load()) std::this_thread::yield();
  // Enough traffic behind it for many rounds of reclamation and node reuse.
  constexpr int kProducers = 2, kConsumers = 2, kEach = 20000;
  std::atomic<int> taken{0};
  std::atomic<bool> values_ok{true};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&q] {
      for (int i = 0; i < kEach; ++i) q.push(Held(i));
    });
  }
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&] {
      Held out;
      while (taken.load() < kProducers * kEach) {
        if (!q.pop(out)) continue;
        if (out.value < 0 || out.value >= kEach) values_ok = false;
        taken.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  Held::hold = false;
  stalled.join();
  Held::nested = nullptr;
  EXPECT_EQ(stalled_out.value, Held::kStall);
  EXPECT_TRUE(values_ok);
  Held out;
  EXPECT_FALSE(q.pop(out));
}

TEST(Queue, MoreLiveConsumerThreadsThanEntrySlots) {
  // Every thread stays alive until all have popped, so the ones beyond the
  // slots go through the shared fallback, and reclamation still runs.
  constexpr int kThreads = 140, kEach = 200;
  lists::queue<int> q;
  std::vector<std::atomic<int>> seen(kThreads * kEach);
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) q.push(t * kEach + i);
      int got = 0, v;
      while (got < kEach) {
        if (q.pop(v)) {
          seen[v].fetch_add(1);
          ++got;
        }
      }
      finished.fetch_add(1);
      while (finished.load() < kThreads) std::this_thread::yield();
    });
  }
  for (auto& t : threads) t.join();
  for (int k = 0; k < kThreads * kEach; ++k) ASSERT_EQ(seen[k].load(), 1) << k;
}

TEST(Queue, PoppedValueIsReleasedAtOnce) {
  // A delivered event must not be kept alive by the queue it came through.
  auto value = std::make_shared<int>(1);
  std::weak_ptr<int> watch = value;
  lists::queue_sc<std::shared_ptr<int>> sc;
  lists::queue<std::shared_ptr<int>> mc;
  sc.push(value);
  mc.push(value);
  value.reset();
  std::shared_ptr<int> out;
  ASSERT_TRUE(sc.pop(out));
  ASSERT_TRUE(mc.pop(out));
  out.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(Sync, WaitPopReturnsAfterASinglePush) {
  lists::sync<lists::queue_sc<int>, int> q;
  int out = 0;
  std::thread waiter([&] { q.wait_pop(out); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it block
  q.push(42);
  waiter.join();
  EXPECT_EQ(out, 42);
  EXPECT_EQ(q.count(), 0);
}

TEST(Sync, NoWakeUpIsLostInPingPong) {
  // Each side waits for the other's single push; a lost wake-up hangs the test.
  lists::sync<lists::queue_sc<int>, int> ping, pong;
  constexpr int kRounds = 5000;
  std::thread echo([&] {
    int v;
    for (int i = 0; i < kRounds; ++i) {
      ping.wait_pop(v);
      pong.push(v + 1);
    }
  });
  int v = 0;
  for (int i = 0; i < kRounds; ++i) {
    ping.push(v);
    pong.wait_pop(v);
  }
  echo.join();
  EXPECT_EQ(v, kRounds);
}

TEST(Sync, SeveralWaitingWorkersShareTheWork) {
  constexpr int kWorkers = 3, kItems = 6000;
  lists::sync<lists::queue<int>, int> q;
  std::vector<std::atomic<int>> seen(kItems);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      for (int v;;) {
        q.wait_pop(v);
        if (v < 0) return;
        seen[v].fetch_add(1);
      }
    });
  }
  for (int i = 0; i < kItems; ++i) q.push(i);
  for (int w = 0; w < kWorkers; ++w) q.push(-1);
  for (auto& t : workers) t.join();
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(seen[i].load(), 1) << i;
}

}  // namespace
