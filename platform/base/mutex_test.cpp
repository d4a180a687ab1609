/*
 * Exercises the lock wrappers with real threads, each test building its own mutex. The
 * condition-variable tests wait on a flag that is read and written under its mutex; the
 * reader-writer tests let a second thread try for a lock the test already holds. Threads are
 * joined only once the test has let go of its lock, so one still queued for it can finish.
 */
#include "platform/base/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A flag that another thread sets, for the waits below.
struct Flag {
  Mutex mutex;
  CondVar cv;
  bool set ABSL_GUARDED_BY(mutex) = false;

  void Set() {
    {
      MutexLock lock(mutex);
      set = true;
    }
    // Notified after the scope ends, so a woken waiter doesn't find the mutex still held here. The
    // flag must therefore outlive this call, not just the change to it.
    cv.notify_all();
  }
};

TEST(CondVar, EveryWaitReturnsOnceAnotherThreadSetsTheCondition) {
  enum class Kind { kWait, kWaitFor, kWaitUntil };
  for (Kind kind : {Kind::kWait, Kind::kWaitFor, Kind::kWaitUntil}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Flag flag;
    // The setter may finish before the wait begins; the predicate is then already true and the
    // missed notification does no harm.
    std::thread setter([&] { flag.Set(); });
    MutexLock lock(flag.mutex);
    auto is_set = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(flag.mutex) { return flag.set; };
    bool held = true;
    switch (kind) {
      case Kind::kWait:
        flag.cv.wait(lock, is_set);
        break;
      case Kind::kWaitFor:
        held = flag.cv.wait_for(lock, std::chrono::seconds(30), is_set);
        break;
      case Kind::kWaitUntil:
        held = flag.cv.wait_until(lock, steady_clock::now() + std::chrono::seconds(30), is_set);
        break;
    }
    EXPECT_TRUE(held);
    EXPECT_TRUE(flag.set);
    // Had a timed wait run out, the setter could still be blocked on this mutex, and joining it
    // with the lock held would never return.
    lock.unlock();
    setter.join();
  }
}

TEST(CondVar, TimedWaitsReportWhetherTheConditionHeld) {
  Flag flag;
  MutexLock lock(flag.mutex);
  auto is_set = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(flag.mutex) { return flag.set; };
  EXPECT_FALSE(flag.cv.wait_for(lock, milliseconds(1), is_set)) << "nobody set it";
  EXPECT_FALSE(flag.cv.wait_until(lock, steady_clock::now() - milliseconds(1), is_set)) << "a past deadline";
  // No notification is needed: the waits below check the predicate before they look at the time.
  flag.set = true;
  EXPECT_TRUE(flag.cv.wait_for(lock, milliseconds(0), is_set)) << "already set: no wait needed";
  EXPECT_TRUE(flag.cv.wait_until(lock, steady_clock::now() - milliseconds(1), is_set));
}

TEST(SharedMutex, ReadersHoldItTogether) {
  SharedMutex mutex;
  std::atomic<bool> second_reader_in{false};
  // Declared outside the block so that the join comes after the first lock is gone.
  std::thread reader;
  {
    ReaderMutexLock first(mutex);
    reader = std::thread([&] {
      ReaderMutexLock second(mutex);
      second_reader_in = true;
    });
    // Were readers exclusive, the second could not get in while the first holds it.
    const auto deadline = steady_clock::now() + std::chrono::seconds(30);
    while (!second_reader_in && steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(second_reader_in);
  }
  reader.join();
}

TEST(SharedMutex, AWriterWaitsForTheReader) {
  SharedMutex mutex;
  std::atomic<bool> writer_in{false};
  std::thread writer;
  {
    ReaderMutexLock reader(mutex);
    writer = std::thread([&] {
      WriterMutexLock lock(mutex);
      writer_in = true;
    });
    // Time for the writer to try; a writer that waits is never in, however
    // long this takes, so the check cannot fail spuriously.
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_FALSE(writer_in) << "the writer got in beside a reader";
  }
  writer.join();
  EXPECT_TRUE(writer_in);
}

}  // namespace
}  // namespace platform
