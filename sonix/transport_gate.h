// The camera chip's one gate: who may send requests to the chip, and when.
//
// The rule: a firmware burn excludes every other access to the chip, and no
// burn begins while another access is under way.
// - Every chip operation (one or two requests) is admitted by Begin on the
//   caller's thread and ends with Finish once its answer is known (in time or
//   not); every request it sends passes Request with the operation's ticket.
//   While a burn holds the gate, or waits to, another thread's operation is
//   refused at once (Begin returns null, BurnActiveElsewhere is true); the
//   chip commands check that before they take the library lock.
// - A burn takes the gate with a BurnScope for its whole run: the hold refuses
//   new operations of other threads at once, then waits until no operation of
//   theirs is running and no request is inside the device. A burn whose hold
//   fails writes nothing. The burning thread's own requests pass.
// - A request is sent only while its ticket is live: once Finish has run, a
//   worker that was abandoned by its time limit and wakes up late sends nothing.
//   A request already inside the device when its call is answered cannot be
//   recalled; it is counted until it returns.
// - A firmware burn request is under way from its acceptance until its burn
//   has ended, the image checks and the verify included; there is one at a
//   time in the process. A reader that must see the chip as a burn leaves it
//   is not refused: it waits for the request to end before it asks
//   (WaitForBurnRequest; the backend's chip information does).
//
// What is not the gate: the chip library's lock (DeviceGuard in chip_lib.h)
// serialises the library's process-wide state between its operations; a
// command checks the gate first and then takes the lock, and a burn takes
// the lock before its hold. The lock alone would not keep out direct chip
// requests (the extension-unit reads and writes) or late workers.
//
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

  // The burn request (see the rules above): Begin is false while one is under
  // way; Wait returns once none is.
  bool BeginBurnRequest();
  void EndBurnRequest();
  bool BurnRequestUnderWay() const;
  void WaitForBurnRequest();

 private:
  bool Quiet() const;  // under mutex_

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = 0;    // operations begun and not finished
  int in_device_ = 0;  // requests sent that have not returned
  bool waiting_ = false;
  bool held_ = false;
  std::thread::id holder_;
  bool burn_request_ = false;
};

// True while a firmware burn holds the chip (or waits to) on a thread other
// than the caller's: chip access from elsewhere is refused then.
bool BurnActiveElsewhere();

// Holds the process's gate for the calling thread's burn for its lifetime.
class BurnScope {
 public:
  BurnScope();
  ~BurnScope();
  BurnScope(const BurnScope&) = delete;
  BurnScope& operator=(const BurnScope&) = delete;

  // False when the chip did not fall quiet in time; nothing is held then and
  // the burn must not start.
  bool held() const { return held_; }

 private:
  bool held_;
};

}  // namespace sonix::internal

namespace sonix {
// The process gate's burn request, for the firmware burner and the readers
// that wait for its burn (see the rules at the top).
inline bool BeginBurnRequest() { return internal::TransportGate::Instance()->BeginBurnRequest(); }
inline void EndBurnRequest() { internal::TransportGate::Instance()->EndBurnRequest(); }
inline bool BurnRequestUnderWay() { return internal::TransportGate::Instance()->BurnRequestUnderWay(); }
inline void WaitForBurnRequest() { internal::TransportGate::Instance()->WaitForBurnRequest(); }
}  // namespace sonix
