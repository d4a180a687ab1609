#include "capture/decode_pool.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "capture/test_fakes.h"

namespace capture {
namespace {

using testing::Gate;
using testing::Logged;

// The receiving end: which results were handed on, in what order, on which
// thread, and whether two hand-overs ever overlapped.
class Receiver {
 public:
  DecodePool::Handover For(int number, Gate* hold = nullptr) {
    return [this, number, hold] {
      if (inside_.fetch_add(1) != 0) overlapped_ = true;
      if (hold) hold->Pass();
      // Plain data, written by whichever thread hands on: a hand-over that does
      // not follow the previous one shows up under TSan.
      numbers_.push_back(number);
      threads_.push_back(std::this_thread::get_id());
      inside_.fetch_sub(1);
    };
  }
  // Read only once the pool has drained (or on the thread that handed on).
  const std::vector<int>& numbers() const { return numbers_; }
  const std::vector<std::thread::id>& threads() const { return threads_; }
  bool overlapped() const { return overlapped_; }

 private:
  std::atomic<int> inside_{0};
  std::atomic<bool> overlapped_{false};
  std::vector<int> numbers_;
  std::vector<std::thread::id> threads_;
};

// Work that gives `number`'s result, held at `gate` first when one is given;
// its hand-over is held at `receiving`.
DecodePool::Work Job(Receiver& receiver, int number, Gate* gate = nullptr, std::atomic<bool>* ran = nullptr,
                     Gate* receiving = nullptr) {
  return [&receiver, number, gate, ran, receiving] {
    if (ran) *ran = true;
    if (gate) gate->Pass();
    return receiver.For(number, receiving);
  };
}

TEST(DecodePool, ResultsThatFinishOutOfOrderAllGoOnInSampleOrder) {
  Receiver receiver;
  DecodePool pool(2);
  Gate a, b, c, receiving_1;
  pool.Submit(Job(receiver, 0, &a));
  pool.Submit(Job(receiver, 1, &b, nullptr, &receiving_1));
  ASSERT_TRUE(a.WaitReached());
  ASSERT_TRUE(b.WaitReached());
  b.Open();
  // Sample 2 starts on the worker that finished 1, so 1 waits behind 0 by now.
  pool.Submit(Job(receiver, 2, &c));
  ASSERT_TRUE(c.WaitReached());
  a.Open();
  ASSERT_TRUE(receiving_1.WaitReached()) << "1 follows 0";
  receiving_1.Open();
  c.Open();
  pool.Drain();
  EXPECT_EQ(receiver.numbers(), (std::vector<int>{0, 1, 2}));
}

TEST(DecodePool, NewestSampleWinsWhenTheWorkersFallBehind) {
  Receiver receiver;
  DecodePool pool(1);
  Gate a;
  std::atomic<bool> replaced_ran{false};
  pool.Submit(Job(receiver, 0, &a));
  ASSERT_TRUE(a.WaitReached());
  pool.Submit(Job(receiver, 1, nullptr, &replaced_ran));
  pool.Submit(Job(receiver, 2));
  a.Open();
  pool.Drain();
  EXPECT_EQ(receiver.numbers(), (std::vector<int>{0, 2}));
  EXPECT_FALSE(replaced_ran) << "a replaced sample is never decoded";
}

TEST(DecodePool, OfTheResultsMadeDuringAHandoverOnlyTheNewestGoesOn) {
  Receiver receiver;
  DecodePool pool(2);
  Gate receiving, receiving_again, c, d;
  pool.Submit([&] { return receiver.For(0, &receiving); });
  ASSERT_TRUE(receiving.WaitReached()) << "one worker is now inside the receiver";
  auto frame_1 = std::make_shared<int>(1);  // stands for sample 1's frame buffer
  std::weak_ptr<int> frame_1_alive = frame_1;
  pool.Submit([&receiver, frame = std::move(frame_1)] {
    return DecodePool::Handover([handover = receiver.For(1), frame] { handover(); });
  });
  pool.Submit([&] {
    c.Pass();
    return receiver.For(2, &receiving_again);
  });
  ASSERT_TRUE(c.WaitReached()) << "the other worker has finished 1";
  pool.Submit(Job(receiver, 3, &d));
  c.Open();
  ASSERT_TRUE(d.WaitReached()) << "and 2";
  EXPECT_TRUE(frame_1_alive.expired()) << "an overtaken frame is freed at once, not when the receiver is back";
  receiving.Open();
  ASSERT_TRUE(receiving_again.WaitReached());
  receiving_again.Open();
  d.Open();
  pool.Drain();
  EXPECT_EQ(receiver.numbers(), (std::vector<int>{0, 2, 3}));
}

TEST(DecodePool, ASampleThatGaveNothingDisplacesNoFrame) {
  Receiver receiver;
  DecodePool pool(2);
  Gate receiving, receiving_1, c, d;
  pool.Submit([&] { return receiver.For(0, &receiving); });
  ASSERT_TRUE(receiving.WaitReached());
  pool.Submit(Job(receiver, 1, nullptr, nullptr, &receiving_1));
  pool.Submit([&c]() -> DecodePool::Handover {
    c.Pass();
    return nullptr;  // a damaged sample
  });
  ASSERT_TRUE(c.WaitReached()) << "1 waits for the receiver";
  pool.Submit(Job(receiver, 3, &d));
  c.Open();
  ASSERT_TRUE(d.WaitReached()) << "2 is done, with nothing";
  receiving.Open();
  ASSERT_TRUE(receiving_1.WaitReached()) << "1 still goes on";
  receiving_1.Open();
  d.Open();
  pool.Drain();
  EXPECT_EQ(receiver.numbers(), (std::vector<int>{0, 1, 3}));
}

TEST(DecodePool, DrainHandsOnAllQueuedWorkBeforeReturningAndTheNextSampleStartsAgain) {
  Receiver receiver;
  Gate a;
  DecodePool pool(1, [&] { a.Open(); });
  pool.Submit(Job(receiver, 0, &a));
  ASSERT_TRUE(a.WaitReached());
  pool.Submit(Job(receiver, 1));
  pool.Drain();
  EXPECT_EQ(receiver.numbers(), (std::vector<int>{0, 1}));
  pool.Drain();  // nothing running: returns at once
  pool.Submit(Job(receiver, 2));
  pool.Drain();
  EXPECT_EQ(receiver.numbers(), (std::vector<int>{0, 1, 2}));
}

TEST(DecodePool, DeliverHandsOnAtOnceUnlessOlderWorkIsOutstanding) {
  Receiver receiver;
  DecodePool pool(2);
  pool.Deliver(receiver.For(0));
  ASSERT_EQ(receiver.numbers(), (std::vector<int>{0})) << "nothing ahead of it";
  EXPECT_EQ(receiver.threads()[0], std::this_thread::get_id());
  pool.Deliver(nullptr);  // a sample that gave nothing takes its place in line
  Gate a;
  pool.Submit(Job(receiver, 1, &a));
  ASSERT_TRUE(a.WaitReached());
  pool.Deliver(receiver.For(2));
  EXPECT_EQ(receiver.numbers().size(), 1u) << "waits for the sample before it";
  a.Open();
  pool.Drain();
  EXPECT_EQ(receiver.numbers(), (std::vector<int>{0, 1, 2}));
  EXPECT_NE(receiver.threads()[2], std::this_thread::get_id()) << "handed on by the worker that finished 1";
}

// Many samples, about as fast as the workers take them: whatever is dropped,
// what goes on goes on one at a time and in order, and the last sample always
// does. (The feeder waits until the workers are at most four samples behind,
// so that most samples go on even on a busy machine with two cores; the wait
// is bounded so a stuck pool still ends the test.)
TEST(DecodePool, UnderLoadHandsOnOneAtATimeInOrderAndEndsWithTheNewest) {
  Receiver receiver;
  DecodePool pool(4);
  constexpr int kSamples = 400;
  std::atomic<int> decoded{0};
  for (int i = 0; i < kSamples; ++i) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (decoded.load() < i - 4 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    pool.Submit([&receiver, &decoded, i]() -> DecodePool::Handover {
      volatile uint64_t spin = 0;
      for (int k = 0; k < (i * 7919) % 20000; ++k) spin = spin + k;
      ++decoded;
      // A receiver that takes a while: hand-overs that overlap or overtake
      // have room to show.
      return [handover = receiver.For(i), i] {
        volatile uint64_t work = 0;
        for (int k = 0; k < (i * 104729) % 5000; ++k) work = work + k;
        handover();
      };
    });
    if (i % 3 == 0) pool.Deliver(nullptr);
  }
  pool.Drain();
  const auto& numbers = receiver.numbers();
  ASSERT_FALSE(numbers.empty());
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
  EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end()) << "each at most once";
  EXPECT_EQ(numbers.back(), kSamples - 1);
  EXPECT_FALSE(receiver.overlapped());
  // How many go on depends on the machine's load (a loaded two-core run saw 3
  // of 400): the checks above need several.
  EXPECT_GT(numbers.size(), 1u) << "the stress needs frames that go on";
}

TEST(DecodePool, AFailingSampleOrHandoverLosesOnlyItsOwnFrame) {
  struct Case {
    const char* what;
    std::function<DecodePool::Handover()> work;
    const char* line;
  };
  const Case cases[] = {
      {"work throws", []() -> DecodePool::Handover { throw std::runtime_error("bad bytes"); },
       "decoding a sample failed: bad bytes"},
      {"hand-over throws", [] { return DecodePool::Handover([] { throw std::runtime_error("no room"); }); },
       "handing on a frame failed: no room"},
  };
  for (const Case& c : cases) {
    platform::vandrel::testing::reset();
    Receiver receiver;
    DecodePool pool(1);
    pool.Submit(c.work);
    pool.Submit(Job(receiver, 1));
    pool.Drain();
    EXPECT_TRUE(Logged(c.line)) << c.what;
    EXPECT_EQ(receiver.numbers(), (std::vector<int>{1})) << c.what;
  }
}

// The CPUs the process may run on, less one for the streaming thread and the
// pipeline, between one and four.
TEST(DecodeThreads, FollowTheCpusThisThreadMayUse) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  std::vector<int> cpus;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &all)) cpus.push_back(i);
  const int expected[] = {1, 1, 2, 3, 4, 4, 4};  // for 1 .. 7 CPUs
  for (size_t n = 1; n <= std::min<size_t>(cpus.size(), 7); ++n) {
    cpu_set_t some;
    CPU_ZERO(&some);
    for (size_t i = 0; i < n; ++i) CPU_SET(cpus[i], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof(some), &some), 0);
    EXPECT_EQ(DefaultDecodeThreads(), expected[n - 1]) << n << " CPUs";
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
}

}  // namespace
}  // namespace capture
