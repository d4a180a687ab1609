// Inside the services-library stand-in: the requests a built-in service sends
// to the program, each remembered with what its answer is for until that
// answer comes back. Answers may arrive on worker threads of the program, so
// the table has its own lock; nothing runs under it but the table's own work.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/base/mutex.h"
#include "platform/vandrel/service.h"

namespace platform::vandrel {

template <class Purpose>
class RequestTable {
 public:
  explicit RequestTable(Host& host) : host_(host) {}

  // Queues the request for the program's next poll with a fresh id; the id.
  uint64_t send(const std::string& method, const std::string& params, Purpose purpose) {
    const uint64_t id = host_.next_request_id();
    {
      platform::MutexLock lock(mutex_);
      in_flight_.emplace(id, std::move(purpose));
    }
    host_.queue_rpc(Rpc{id, method, params, "", ""});
    return id;
  }

  // What the request `message` answers was for, taken out of the table;
  // nothing when `message` is a request or answers none of this table's.
  std::optional<Purpose> take(const Rpc& message) {
    if (!message.method.empty()) return std::nullopt;
    platform::MutexLock lock(mutex_);
    auto it = in_flight_.find(message.id);
    if (it == in_flight_.end()) return std::nullopt;
    Purpose purpose = std::move(it->second);
    in_flight_.erase(it);
    return purpose;
  }

  // Forgets every request: answers that still come are no longer this table's.
  void clear() {
    platform::MutexLock lock(mutex_);
    in_flight_.clear();
  }

  size_t size() {
    platform::MutexLock lock(mutex_);
    return in_flight_.size();
  }

 private:
  Host& host_;
  platform::Mutex mutex_;
  std::map<uint64_t, Purpose> in_flight_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace platform::vandrel
