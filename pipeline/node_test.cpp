#include "pipeline/node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "opencl/allocator.h"
#include "opencl/cl.h"
#include "opencl/queue.h"
#include "pipeline/pipeline_test_support.h"

namespace {

using pipeline::Packet;

std::shared_ptr<Packet> numbered(int64_t n) {
  auto p = std::make_shared<Packet>();
  p->start = n;  // the packet's identity in these tests
  return p;
}

// A buffered node whose workers hold each packet until the test opens the gate.
class GatedNode : public BufferNode {
 public:
  GatedNode(int pool, const pipeline::testing::Gpu& gpu)
      : BufferNode(gpu.context, gpu.allocator, pool, "GatedNode") {}
  ~GatedNode() override { stop_workers(); }
  void stop_for_test() { stop_workers(); }
  using BufferNode::queued;

  void process(const Ticket& ticket, opencl::Queue&, std::shared_ptr<Packet> packet) override {
    std::unique_lock lock(mutex_);
    ++busy_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --busy_;
    ++attempts_;
    slots_.insert(ticket.slot);
    if (packet->start == fail_on_) throw cl::Error(-5, "clEnqueueReadBuffer");
    processed_.push_back(packet->start);
  }

  void wait_busy(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return busy_ == n; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  std::vector<int64_t> processed() {
    std::lock_guard lock(mutex_);
    return processed_;
  }
  int attempts() {
    std::lock_guard lock(mutex_);
    return attempts_;
  }
  std::set<int> slots() {
    std::lock_guard lock(mutex_);
    return slots_;
  }
  int64_t fail_on_ = -1;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int busy_ = 0;
  int attempts_ = 0;
  bool open_ = false;
  std::vector<int64_t> processed_;
  std::set<int> slots_;
};

class NodeFramework : public pipeline::testing::GpuTest {};

TEST_F(NodeFramework, NodeThatWasNeverStartedDropsEveryPushAndEndsAtOnce) {
  auto node = std::make_unique<GatedNode>(2, gpu_);
  for (int i = 0; i < 3; ++i) node->push(upstream_, numbered(i));
  EXPECT_EQ(node->waiting(), 0);
  node.reset();
}

// Every worker busy, then `extra` more pushes: never more wait than there are
// workers, the newest always gets in, and destroying the node lets every
// waiting packet through first.
TEST_F(NodeFramework, DropRuleKeepsTheNewestPacketsAndStopDrainsTheRest) {
  struct Case {
    int workers;
    int extra;
  } cases[] = {{1, 1}, {1, 3}, {4, 4}, {4, 5}, {4, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.extra << " extra");
    auto node = std::make_unique<GatedNode>(c.workers, gpu_);
    node->start();
    int64_t n = 0;
    for (; n < c.workers; ++n) node->push(upstream_, numbered(n));
    node->wait_busy(c.workers);
    for (int i = 0; i < c.extra; ++i) {
      node->push(upstream_, numbered(n++));
      EXPECT_LE(node->waiting(), c.workers);
    }
    EXPECT_EQ(node->waiting(), std::min(c.extra, c.workers));

    GatedNode* raw = node.get();
    std::thread opener([raw] { raw->open(); });
    node->stop_for_test();
    opener.join();
    std::vector<int64_t> got = raw->processed();
    std::sort(got.begin(), got.end());
    std::vector<int64_t> expected;
    for (int64_t i = 0; i < c.workers; ++i) expected.push_back(i);
    for (int64_t i = n - std::min(c.extra, c.workers); i < n; ++i) expected.push_back(i);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(static_cast<int>(raw->slots().size()), c.workers) << "every slot worked";
  }
}

// Pushes while the node stops: a stop marker met at the head goes back to the
// tail instead of being dropped, so the worker still ends.
TEST_F(NodeFramework, PushMeetingAStopMarkerAtTheHeadPutsItBack) {
  GatedNode node(1, gpu_);
  node.start();
  node.push(upstream_, numbered(0));
  node.wait_busy(1);
  std::thread stopper([&] { node.stop_for_test(); });
  while (node.queued() < 1) std::this_thread::yield();  // the marker is in
  node.push(upstream_, numbered(1));  // behind the marker
  node.push(upstream_, numbered(2));  // the marker moves behind 1 and 2
  node.push(upstream_, numbered(3));  // 1 is dropped; 3 waits behind the marker
  EXPECT_EQ(node.waiting(), 2);
  node.open();
  stopper.join();
  EXPECT_EQ(node.processed(), (std::vector<int64_t>{0, 2}));
}

// The owner's teardown: abandoned, a node lets go of the packets waiting and
// of every later push, and its workers end once the packets they are on are done.
TEST_F(NodeFramework, AbandonFinishesOnlyThePacketsUnderWay) {
  GatedNode node(2, gpu_);
  node.start();
  node.push(upstream_, numbered(0));
  node.push(upstream_, numbered(1));
  node.wait_busy(2);
  node.push(upstream_, numbered(2));
  node.push(upstream_, numbered(3));
  node.abandon();
  node.push(upstream_, numbered(4));
  node.open();
  node.stop_for_test();
  std::vector<int64_t> got = node.processed();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(node.waiting(), 0);
}

TEST_F(NodeFramework, OpenClErrorInAWorkerIsReportedAndTheWorkerGoesOn) {
  GatedNode node(1, gpu_);
  node.fail_on_ = 0;
  node.open();
  node.start();
  testing::internal::CaptureStderr();
  node.push(upstream_, numbered(0));
  while (node.attempts() == 0) std::this_thread::yield();
  node.push(upstream_, numbered(1));
  node.stop_for_test();  // lets packet 1 through before the worker ends
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("OpenCL error: error code -5, <error message omitted due to Windwos issues>\n"),
            std::string::npos)
      << err;
  ASSERT_FALSE(node.processed().empty());
  EXPECT_EQ(node.processed().front(), 1);
}

// Records what reaches push after the ordered entry.
class RecordingIn : public BufferNodeIn {
 public:
  void push(opencl::Queue&, std::shared_ptr<Packet> packet) override {
    std::lock_guard lock(mutex_);
    accepted.push_back(packet->start);
  }
  std::mutex mutex_;
  std::vector<int64_t> accepted;
};

TEST_F(NodeFramework, OrderedEntryPassesOnlyTicketsNewerThanAnyBefore) {
  RecordingIn in;
  for (int32_t number : {0, 1, 3, 2, 3, 4}) {
    in.push_ordered(BufferNodeTicket{0, number}, upstream_, numbered(number));
  }
  EXPECT_EQ(in.accepted, (std::vector<int64_t>{1, 3, 4})) << "ticket 0 is never accepted";

  // Four producers finishing out of order still hand over a rising sequence.
  RecordingIn racing;
  std::atomic<int32_t> next{1};
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const int32_t number = next.fetch_add(1);
        racing.push_ordered(BufferNodeTicket{t, number}, upstream_, numbered(number));
      }
    });
  }
  for (auto& p : producers) p.join();
  // As delivered: every packet newer than each one handed over before it.
  const auto late = std::adjacent_find(racing.accepted.begin(), racing.accepted.end(),
                                       std::greater_equal<int64_t>());
  EXPECT_EQ(late, racing.accepted.end())
      << "ticket " << *(late + 1) << " handed over after " << *late;
  EXPECT_EQ(racing.last_ticket.load(), 2000);
}

}  // namespace
