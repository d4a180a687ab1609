// The handle that ends a bus subscription, and the handler table behind every
// subscribe of the bus (the backend subscriber, the Qt event service, the typed
// clients and the test fakes of pubsub::Interface).
//
// Rules a caller keeps:
// - subscribe returns a bus::Subscription; the handler is called until that
//   handle is reset or destroyed. An owner whose members the handler uses keeps
//   the handle as its last member (or in a vector declared last), so it goes
//   before those members do. A handle may outlive its table; it then only
//   releases the handler.
// - reset() (and the destructor) stops further calls and waits until every call
//   of the handler that runs on another thread has returned; the handler is
//   destroyed before reset returns. Reset from inside the handler itself does
//   not wait for that call (it would wait for itself), only for those on
//   other threads: the handler is not called again, and it is destroyed once
//   the dispatch running it has moved on. Never reset while holding a lock
//   that the handler takes.
// - A default or moved-from handle owns nothing; reset on it does nothing. One
//   handle is used by one thread at a time, like any value.
// - The table may be used from any thread: subscribe, dispatch and reset run
//   concurrently. A dispatch sees the handlers of a key as they were when it
//   began: a handler added meanwhile first runs for the next dispatch, one
//   reset meanwhile is not called again.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "platform/base/mutex.h"

namespace bus {

namespace detail {

// One registered handler's life: active until cancelled, with the number of
// calls in progress on all threads.
class Slot {
 public:
  Slot() = default;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  virtual ~Slot() = default;

  // Stops further calls, leaves the table and waits for the calls on other
  // threads (see the rules above). Only the first cancel does anything.
  void cancel() noexcept;

 protected:
  // Takes the slot out of its table (when the table still exists).
  virtual void unlink() noexcept = 0;
  // Destroys the handler; no call is in progress or will start.
  virtual void drop_handler() noexcept = 0;

 private:
  friend class CallScope;
  void release() noexcept;

  std::atomic<bool> active_{true};
  std::atomic<int> calls_{0};
};

// Marks one call of a slot's handler on this thread for its scope; the call
// may run only when entered() is true.
class CallScope {
 public:
  explicit CallScope(Slot& slot) noexcept;
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  bool entered() const { return entered_; }

 private:
  friend class Slot;
  Slot& slot_;
  const CallScope* outer_ = nullptr;
  bool entered_ = false;
};

}  // namespace detail

// Move-only; unsubscribes when reset or destroyed. Dropping the handle that
// subscribe returns ends the subscription at once, hence [[nodiscard]].
class [[nodiscard]] Subscription {
 public:
  Subscription() noexcept = default;
  explicit Subscription(std::shared_ptr<detail::Slot> slot) noexcept : slot_(std::move(slot)) {}
  Subscription(Subscription&& other) noexcept : slot_(std::move(other.slot_)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  ~Subscription() { reset(); }

  void reset() noexcept {
    if (std::shared_ptr<detail::Slot> slot = std::move(slot_)) slot->cancel();
  }
  // True while this handle holds a subscription.
  explicit operator bool() const noexcept { return slot_ != nullptr; }

 private:
  std::shared_ptr<detail::Slot> slot_;
};

// Handlers by key, each in subscription order. Not copyable; handles refer to
// the table without owning it.
template <typename Signature, typename Key = std::string>
class HandlerTable {
 public:
  using Handler = std::function<Signature>;

  HandlerTable() : core_(std::make_shared<Core>()) {}
  HandlerTable(const HandlerTable&) = delete;
  HandlerTable& operator=(const HandlerTable&) = delete;

  // Adds the handler behind those already under key. An empty handler adds
  // nothing and gives an empty handle.
  Subscription add(const Key& key, Handler handler) {
    if (!handler) return Subscription();
    auto slot = std::make_shared<Entry>(core_, key, std::move(handler));
    core_->insert(key, slot);
    return Subscription(std::move(slot));
  }

  // Calls visit(handler) for the handlers under key, in order, until visit
  // returns false; returns false when it did. Holds no lock while visiting.
  template <typename Visit>
  bool each(const Key& key, Visit&& visit) const {
    std::shared_ptr<const List> list = core_->find(key);
    if (!list) return true;
    for (const std::shared_ptr<Entry>& entry : *list) {
      detail::CallScope call(*entry);
      if (call.entered() && !visit(entry->handler)) return false;
    }
    return true;
  }

  std::size_t size(const Key& key) const {
    std::shared_ptr<const List> list = core_->find(key);
    return list ? list->size() : 0;
  }

  // Forgets every handler; their handles then only release them.
  void clear() { core_->clear(); }

 private:
  struct Entry;
  using List = std::vector<std::shared_ptr<Entry>>;

  struct Core {
    std::shared_ptr<const List> find(const Key& key) const {
      platform::MutexLock lock(mutex);
      auto it = lists.find(key);
      return it == lists.end() ? nullptr : it->second;
    }
    void insert(const Key& key, const std::shared_ptr<Entry>& entry) {
      platform::MutexLock lock(mutex);
      std::shared_ptr<const List>& list = lists[key];
      auto grown = list ? std::make_shared<List>(*list) : std::make_shared<List>();
      grown->push_back(entry);
      list = std::move(grown);
    }
    void remove(const Key& key, const Entry* entry) {
      // The last reference to a list may go here; it never holds the entry
      // being removed alone, since its handle still refers to it.
      std::shared_ptr<const List> old;
      platform::MutexLock lock(mutex);
      auto it = lists.find(key);
      if (it == lists.end()) return;
      auto shrunk = std::make_shared<List>();
      for (const std::shared_ptr<Entry>& e : *it->second) {
        if (e.get() != entry) shrunk->push_back(e);
      }
      old = std::move(it->second);
      if (shrunk->empty()) {
        lists.erase(it);
      } else {
        it->second = std::move(shrunk);
      }
    }
    void clear() {
      std::map<Key, std::shared_ptr<const List>> old;
      platform::MutexLock lock(mutex);
      old.swap(lists);
    }

    mutable platform::Mutex mutex;
    std::map<Key, std::shared_ptr<const List>> lists ABSL_GUARDED_BY(mutex);
  };

  struct Entry final : detail::Slot {
    Entry(const std::shared_ptr<Core>& table, Key k, Handler h)
        : core(table), key(std::move(k)), handler(std::move(h)) {}
    void unlink() noexcept override {
      if (std::shared_ptr<Core> table = core.lock()) table->remove(key, this);
    }
    void drop_handler() noexcept override { Handler().swap(handler); }

    const std::weak_ptr<Core> core;
    const Key key;
    Handler handler;
  };

  std::shared_ptr<Core> core_;
};

// The handles of one owner, released together when it goes or on reset().
class Subscriptions {
 public:
  Subscriptions& operator+=(Subscription handle) {
    if (handle) handles_.push_back(std::move(handle));
    return *this;
  }
  void reset() noexcept { handles_.clear(); }
  std::size_t size() const { return handles_.size(); }

 private:
  std::vector<Subscription> handles_;
};

}  // namespace bus
