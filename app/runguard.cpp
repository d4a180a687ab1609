#include "app/runguard.h"

#include <unistd.h>

#include "platform/log/logger.h"

namespace {

// TESSIK_GUARD_SUFFIX keeps a test's instances apart from a running program of the same user.
QString withUid(const char* key) {
  return QStringLiteral("%1-%2%3").arg(QLatin1String(key)).arg(getuid()).arg(qEnvironmentVariable("TESSIK_GUARD_SUFFIX"));
}

// Holds the semaphore for one scope.
class Held {
 public:
  explicit Held(QSystemSemaphore& lock) : lock_(lock) { lock_.acquire(); }
  ~Held() { lock_.release(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  QSystemSemaphore& lock_;
};

}  // namespace

Runguard::Runguard() : Runguard(withUid("_tessikSharedMem"), withUid("_tessikMemLock")) {}

Runguard::Runguard(const QString& memoryKey, const QString& lockKey)
    : memoryKey_(memoryKey), memory_(memoryKey), lock_(lockKey, 1, QSystemSemaphore::Open) {
  clearStale();
}

void Runguard::clearStale() {
  Held held(lock_);
  // Attaching and detaching at once: the last detach of a segment whose owner
  // is gone removes it.
  QSharedMemory probe(memoryKey_);
  probe.attach(QSharedMemory::ReadWrite);
}

bool Runguard::requestShow() {
  Held held(lock_);
  if (memory_.isAttached()) return false;
  if (!memory_.attach(QSharedMemory::ReadWrite)) return false;
  *static_cast<unsigned char*>(memory_.data()) = 1;
  memory_.detach();
  return true;
}

bool Runguard::acquire() {
  if (requestShow()) return false;
  Held held(lock_);
  const bool created = memory_.create(1, QSharedMemory::ReadWrite);
  if (created) {
    *static_cast<unsigned char*>(memory_.data()) = 0;
  } else if (memory_.isAttached()) {
    memory_.detach();
  }
  return created;
}

bool Runguard::takeShowRequest() {
  Held held(lock_);
  if (!memory_.isAttached()) return false;
  auto* byte = static_cast<unsigned char*>(memory_.data());
  if ((*byte & 1) == 0) return false;
  *byte = 0;
  return true;
}

Runguard::~Runguard() {
  log_info("runGuard", "Runguard is destroyed");
  Held held(lock_);
  if (memory_.isAttached()) memory_.detach();
}
