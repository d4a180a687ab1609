#include "bus/subscription.h"

namespace bus::detail {

namespace {
// The innermost call in progress on this thread; each scope links to the one
// around it, so a cancel can tell which calls of its slot are its own thread's.
thread_local const CallScope* innermost = nullptr;
}  // namespace

// active_ and calls_ are both seq_cst: either the entering thread sees the
// cancel, or the cancelling thread sees the entered call and waits for it.
CallScope::CallScope(Slot& slot) noexcept : slot_(slot) {
  slot_.calls_.fetch_add(1, std::memory_order_seq_cst);
  entered_ = slot_.active_.load(std::memory_order_seq_cst);
  if (!entered_) {
    slot_.release();
    return;
  }
  outer_ = innermost;
  innermost = this;
}

CallScope::~CallScope() {
  if (!entered_) return;
  innermost = outer_;
  slot_.release();
}

void Slot::release() noexcept {
  calls_.fetch_sub(1, std::memory_order_seq_cst);
  if (!active_.load(std::memory_order_seq_cst)) calls_.notify_all();
}

void Slot::cancel() noexcept {
  if (!active_.exchange(false, std::memory_order_seq_cst)) return;
  unlink();
  int own = 0;
  for (const CallScope* scope = innermost; scope != nullptr; scope = scope->outer_) {
    if (&scope->slot_ == this) ++own;
  }
  for (int calls = calls_.load(std::memory_order_seq_cst); calls > own;
       calls = calls_.load(std::memory_order_seq_cst)) {
    calls_.wait(calls, std::memory_order_seq_cst);
  }
  // With a call of its own still running, the handler goes with the last
  // reference to this slot, which that call's dispatch holds.
  if (own == 0) drop_handler();
}

}  // namespace bus::detail
