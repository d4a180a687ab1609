// Keeps the program to one instance per user. A later start does not run: it
// sets the show request in the running instance's one-byte segment and gives
// up; the running instance takes the request on its next timer tick and opens
// its windows. Every look at or change of the segment happens under the system
// semaphore, which serialises the user's processes.
//
// The keys end in "-<uid>", so two users never block each other. The segment
// and the semaphore are System V objects: a segment whose owner was killed is
// removed by the last detach of the constructor, and a semaphore held by a
// killed process is given back by the kernel (undo), so neither blocks a later
// start. Main thread only.
#pragma once

#include <QSharedMemory>
#include <QString>
#include <QSystemSemaphore>

class Runguard {
 public:
  // The program's keys: "_tessikSharedMem-<uid>", "_tessikMemLock-<uid>"
  // (followed by $TESSIK_GUARD_SUFFIX, which only tests set).
  Runguard();
  // Keys of one's own (tests run their guards apart from a running program).
  Runguard(const QString& memoryKey, const QString& lockKey);
  ~Runguard();
  Runguard(const Runguard&) = delete;
  Runguard& operator=(const Runguard&) = delete;

  // True: this process now owns the segment. False: another instance runs (and
  // was asked to show itself), or the segment cannot be created.
  bool acquire();
  // True when another instance owns the segment; its show request is then set.
  bool requestShow();
  // True once per show request received by the owner.
  bool takeShowRequest();
  // Removes a segment whose owner is gone; the constructor does it once. Called
  // again after a replaced instance has ended, before a second `acquire`.
  void clearStale();
  bool owner() const { return memory_.isAttached(); }

 private:
  QString memoryKey_;
  QSharedMemory memory_;
  QSystemSemaphore lock_;
};
