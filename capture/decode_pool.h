// Decoding of captured samples on worker threads, with the results handed on
// in capture order, one at a time.
//
// Threads: Submit and Deliver are called by one thread at a time (the stream's
// streaming thread). Drain is called on the thread that owns the stream while
// no Submit or Deliver can run (the stream has stopped), or on the streaming
// thread itself. Hand-overs run on a worker, or on the caller of Deliver or
// Submit, never two at once; each one starts after the previous one returned
// (so a receiver needs no lock of its own for its state between frames).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace capture {

// How many decoding threads a session uses: one fewer than the CPUs this
// process may run on (the streaming thread and the frame pipeline need one of
// them), at least one and at most four, which decode 2160p at 30 frames a
// second with room to spare.
int DefaultDecodeThreads();

class DecodePool {
 public:
  // Hands one result on; empty when the sample gave nothing to hand on.
  using Handover = std::function<void()>;
  // The decoding of one sample, run on a worker.
  using Work = std::function<Handover()>;

  // `on_drain`, when set, is called as every drain begins, after the workers
  // were told to finish (tests release the work they hold there).
  explicit DecodePool(int threads, std::function<void()> on_drain = nullptr);
  // Drains.
  ~DecodePool();
  DecodePool(const DecodePool&) = delete;
  DecodePool& operator=(const DecodePool&) = delete;

  // Queues `work`, starting the workers if none run. When every worker is busy
  // one job may wait; a newer one replaces it and the replaced job never runs
  // (the newest sample wins).
  void Submit(Work work);
  // Hands on a result made by the caller, in order with the queued work: on
  // the caller's thread before returning, unless older work is outstanding or
  // a hand-over is under way, which then hands it on.
  void Deliver(Handover handover);
  // Lets the workers finish the queued work and hand on its results, then
  // joins them. No hand-over runs after it returns; the next Submit starts new
  // workers.
  void Drain();

  int threads() const { return threads_; }

 private:
  struct Job {
    uint64_t number;
    Work work;
  };

  struct Result {
    Handover handover;
    // When it became ready in order (it and every older sample done); results
    // made ready by one event share the stamp.
    uint64_t ready_stamp = 0;
  };

  void Worker();
  // Records sample `number`'s result (locked).
  void Finish(uint64_t number, Handover handover);
  // Moves the ready results that a newer ready one has overtaken (and those
  // of samples that gave nothing) out of the way, into `dropped` (locked).
  void DropOvertaken(std::vector<Handover>& dropped);
  // Drops what was overtaken and hands on what is ready in order, unless a
  // hand-over is under way (whose thread then does it). Unlocks around each
  // hand-over and to free dropped frames.
  void HandOn(std::unique_lock<std::mutex>& lock);

  const int threads_;
  const std::function<void()> on_drain_;

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<Job> waiting_;
  // Decoded, not yet handed on, by sample number; an empty hand-over for a
  // sample that gave nothing or was dropped.
  std::map<uint64_t, Result> done_;
  uint64_t next_number_ = 0;  // the next sample's number
  uint64_t next_out_ = 0;     // the oldest sample neither handed on nor dropped
  uint64_t ready_end_ = 0;    // the oldest sample not ready in order
  uint64_t stamps_ = 0;
  size_t busy_ = 0;           // workers decoding or handing on
  bool handing_over_ = false;
  bool quit_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace capture
