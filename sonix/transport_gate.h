// Who may send requests to the camera chip, and when. Every chip operation is
// admitted by the gate and every request it sends passes the gate with the
// operation's ticket; a firmware burn holds the gate for its whole run, so no
// other thread's request reaches the chip meanwhile.
//
// Rules:
// - An operation (one or two requests) is admitted by Begin on the caller's
//   thread and ends with Finish once its answer is known (in time or not).
// - A request is sent only while its ticket is live: once Finish has run, a
//   worker that was abandoned by its time limit and wakes up late sends nothing.
//   A request already inside the device when its call is answered cannot be
//   recalled; it is counted until it returns.
// - Hold refuses new operations of other threads at once, then waits until no
//   operation of theirs is running and no request is inside the device.
// One gate serves every chip of the process; all members are thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace sonix::internal {

class TransportGate {
 public:
  // Carried by an operation's workers; its fields are guarded by the gate.
  struct Ticket {
    std::thread::id owner;
    bool answered = false;
  };

  static const std::shared_ptr<TransportGate>& Instance();

  // Admits an operation of the calling thread; null while another thread holds
  // the gate or is waiting to.
  std::shared_ptr<Ticket> Begin();
  // The operation has been answered: its ticket admits no further request.
  void Finish(const std::shared_ptr<Ticket>& ticket);

  // Sends one request with `send` (which returns 0 on success) when `ticket` is
  // live; otherwise sends nothing and returns -1.
  int Request(const Ticket& ticket, const std::function<int()>& send);

  // Takes the gate for the calling thread alone; false, with nothing held, when
  // the chip does not fall quiet within `limit` or another hold exists.
  bool Hold(std::chrono::milliseconds limit);
  void Release();

  // True while another thread holds the gate or waits for it.
  bool HeldElsewhere() const;
  // True while a hold waits for the chip to fall quiet (diagnostics and tests).
  bool HoldWaiting() const;

 private:
  bool Quiet() const;  // under mutex_

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = 0;    // operations begun and not finished
  int in_device_ = 0;  // requests sent that have not returned
  bool waiting_ = false;
  bool held_ = false;
  std::thread::id holder_;
};

}  // namespace sonix::internal
