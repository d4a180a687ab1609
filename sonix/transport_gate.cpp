#include "sonix/transport_gate.h"

namespace sonix::internal {

const std::shared_ptr<TransportGate>& TransportGate::Instance() {
  // Workers keep their own reference, so the gate outlives this one at exit.
  static const std::shared_ptr<TransportGate> gate = std::make_shared<TransportGate>();
  return gate;
}

std::shared_ptr<TransportGate::Ticket> TransportGate::Begin() {
  auto self = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(mutex_);
  if ((held_ || waiting_) && holder_ != self) return nullptr;
  ++running_;
  auto ticket = std::make_shared<Ticket>();
  ticket->owner = self;
  return ticket;
}

void TransportGate::Finish(const std::shared_ptr<Ticket>& ticket) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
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
  if (held_ || waiting_) return false;
  waiting_ = true;
  holder_ = std::this_thread::get_id();
  bool quiet = changed_.wait_for(lock, limit, [this] { return Quiet(); });
  waiting_ = false;
  held_ = quiet;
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

}  // namespace sonix::internal
