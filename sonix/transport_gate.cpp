/*
 * Lets device exchanges run side by side until a burn asks for the gate, then refuses other
 * threads and waits for the running work to drain. An exchange takes a ticket with Begin, sends
 * through Request and ends with Finish, while BurnScope pairs Hold with Release. One mutex guards
 * the shared state.
 */
#include "sonix/transport_gate.h"

namespace sonix::internal {
namespace {
// Long enough for operations already running to end within their own limits
// (start and finish of two exchanges); a request still inside the device after
// that is stuck, and a burn must not start beside it.
constexpr std::chrono::milliseconds kQuietLimit{3000};
}  // namespace

const std::shared_ptr<TransportGate>& TransportGate::Instance() {
  // Workers keep their own reference, so the gate outlives this one at exit.
  static const std::shared_ptr<TransportGate> gate = std::make_shared<TransportGate>();
  return gate;
}

std::shared_ptr<TransportGate::Ticket> TransportGate::Begin() {
  auto self = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(mutex_);
  // Refusing others already during the wait lets `running_` fall to zero; the holder's own thread
  // still gets tickets for its exchanges.
  if ((held_ || waiting_) && holder_ != self) return nullptr;
  ++running_;
  auto ticket = std::make_shared<Ticket>();
  ticket->owner = self;
  return ticket;
}

void TransportGate::Finish(const std::shared_ptr<Ticket>& ticket) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A repeated Finish changes nothing, so each ticket lowers `running_` once.
    if (ticket->answered) return;
    ticket->answered = true;
    --running_;
  }
  changed_.notify_all();
}

int TransportGate::Request(const Ticket& ticket, const std::function<int()>& send) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ticket.answered) return -1;
    ++in_device_;
  }
  // Runs without the lock, so a slow request does not block the gate. `in_device_` still counts it
  // if its ticket is finished meanwhile.
  int rc = send();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --in_device_;
  }
  changed_.notify_all();
  return rc;
}

bool TransportGate::Quiet() const { return running_ == 0 && in_device_ == 0; }

bool TransportGate::Hold(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Not recursive: a second Hold fails at once, even on the holding thread.
  if (held_ || waiting_) return false;
  waiting_ = true;
  holder_ = std::this_thread::get_id();
  bool quiet = changed_.wait_for(lock, limit, [this] { return Quiet(); });
  waiting_ = false;
  held_ = quiet;
  // After a timeout the gate is open to all threads again.
  if (!quiet) holder_ = std::thread::id{};
  return quiet;
}

void TransportGate::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = false;
  holder_ = std::thread::id{};
}

bool TransportGate::HeldElsewhere() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return (held_ || waiting_) && holder_ != std::this_thread::get_id();
}

bool TransportGate::HoldWaiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

// Only the caller that got true should call EndBurnRequest, which clears the flag unconditionally.
bool TransportGate::BeginBurnRequest() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (burn_request_) return false;
  burn_request_ = true;
  return true;
}

void TransportGate::EndBurnRequest() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    burn_request_ = false;
  }
  changed_.notify_all();
}

bool TransportGate::BurnRequestUnderWay() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return burn_request_;
}

void TransportGate::WaitForBurnRequest() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !burn_request_; });
}

bool BurnActiveElsewhere() { return TransportGate::Instance()->HeldElsewhere(); }

BurnScope::BurnScope() : held_(TransportGate::Instance()->Hold(kQuietLimit)) {}

BurnScope::~BurnScope() {
  // A scope whose Hold failed must not release another thread's hold.
  if (held_) TransportGate::Instance()->Release();
}

}  // namespace sonix::internal
