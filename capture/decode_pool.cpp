#include "capture/decode_pool.h"


#include <algorithm>
#include <exception>

#include "platform/log/logger.h"
#include "platform/thread/thread.h"
#include "platform/base/processors.h"

namespace capture {

namespace {

constexpr int kMaxDecodeThreads = 4;

DecodePool::Handover RunWork(const DecodePool::Work& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    log_error("capture", "decoding a sample failed: %s", e.what());
  } catch (...) {
    log_error("capture", "decoding a sample failed");
  }
  return nullptr;
}

void RunHandover(DecodePool::Handover& handover) {
  try {
    handover();
  } catch (const std::exception& e) {
    log_error("capture", "handing on a frame failed: %s", e.what());
  } catch (...) {
    log_error("capture", "handing on a frame failed");
  }
}

}  // namespace

int DefaultDecodeThreads() {
  const int cpus = std::max(platform::base::AllowedCpus(), 1);
  return std::clamp(cpus - 1, 1, kMaxDecodeThreads);
}

DecodePool::DecodePool(int threads, std::function<void()> on_drain)
    : threads_(std::max(threads, 1)), on_drain_(std::move(on_drain)) {}

DecodePool::~DecodePool() { Drain(); }

void DecodePool::Submit(Work work) {
  std::deque<Job> dropped;  // released after the lock: they hold sample bytes
  std::unique_lock lock(mutex_);
  if (workers_.empty()) {
    for (int i = 0; i < threads_; ++i) workers_.emplace_back(&DecodePool::Worker, this);
  }
  // A job may wait for a busy worker; more than that, and the workers have
  // fallen behind the camera: the older waiting one makes room, the newest
  // sample wins.
  while (waiting_.size() > workers_.size() - busy_) {
    Finish(waiting_.front().number, nullptr);
    dropped.push_back(std::move(waiting_.front()));
    waiting_.pop_front();
  }
  waiting_.push_back(Job{next_number_++, std::move(work)});
  work_ready_.notify_one();
  // A dropped job may have been the oldest outstanding one.
  if (!dropped.empty()) HandOn(lock);
}

void DecodePool::Deliver(Handover handover) {
  std::unique_lock lock(mutex_);
  Finish(next_number_++, std::move(handover));
  HandOn(lock);
}

void DecodePool::Drain() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
    if (workers.empty()) return;
    quit_ = true;
  }
  work_ready_.notify_all();
  if (on_drain_) on_drain_();
  for (std::thread& t : workers) t.join();
  std::lock_guard lock(mutex_);
  quit_ = false;
}

void DecodePool::Worker() {
  platform::thread::set_current_name("capture_decode");
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return quit_ || !waiting_.empty(); });
    // Told to finish: the queued work is done first.
    if (waiting_.empty()) return;
    Job job = std::move(waiting_.front());
    waiting_.pop_front();
    ++busy_;
    lock.unlock();
    Handover result = RunWork(job.work);
    job.work = nullptr;
    lock.lock();
    Finish(job.number, std::move(result));
    HandOn(lock);
    --busy_;
  }
}

void DecodePool::Finish(uint64_t number, Handover handover) {
  done_.emplace(number, Result{std::move(handover)});
  const uint64_t stamp = ++stamps_;
  for (auto it = done_.find(ready_end_); it != done_.end() && it->first == ready_end_; ++it, ++ready_end_)
    it->second.ready_stamp = stamp;
}

// The rules: results go on in sample order, and never one after a newer one.
// Results that wait for an older sample still decoding go on once it is done.
// A result that is ready while a hand-over runs waits for the receiver; if a
// newer one becomes ready meanwhile, the receiver has fallen behind and the
// waiting one is dropped at once (its frame freed): the newest frame wins.
void DecodePool::DropOvertaken(std::vector<Handover>& dropped) {
  // Ready stamps grow with the sample numbers; the newest stamp among the
  // ready frames marks the latest of them. A sample that gave nothing
  // displaces no frame.
  uint64_t latest = 0;
  for (auto it = done_.begin(); it != done_.end() && it->first < ready_end_; ++it)
    if (it->second.handover) latest = std::max(latest, it->second.ready_stamp);
  while (!done_.empty() && done_.begin()->first == next_out_ && next_out_ < ready_end_) {
    Result& r = done_.begin()->second;
    if (r.handover && r.ready_stamp == latest) break;
    if (r.handover) dropped.push_back(std::move(r.handover));
    done_.erase(done_.begin());
    ++next_out_;
  }
}

void DecodePool::HandOn(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    std::vector<Handover> dropped;  // freed outside the lock
    DropOvertaken(dropped);
    Handover next;
    if (!handing_over_ && !done_.empty() && done_.begin()->first == next_out_ && next_out_ < ready_end_) {
      next = std::move(done_.begin()->second.handover);
      done_.erase(done_.begin());
      ++next_out_;
    }
    if (!next) {
      if (!dropped.empty()) {
        lock.unlock();
        dropped.clear();
        lock.lock();
      }
      return;
    }
    handing_over_ = true;
    lock.unlock();
    dropped.clear();
    RunHandover(next);
    next = nullptr;
    lock.lock();
    handing_over_ = false;
  }
}

}  // namespace capture
