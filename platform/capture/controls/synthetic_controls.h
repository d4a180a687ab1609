// The synthetic camera's control table: realistic ranges per property (values
// beyond a range are clamped, as the UVC driver does), with
// scripted failures, hangs and late answers for tests. Observers hear of every
// write that went through, so that the camera's picture can follow the table.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/mutex.h"
#include "platform/capture/controls/properties.h"

namespace platform::capture::controls {

class SyntheticControls : public ControlProvider,
                          public std::enable_shared_from_this<SyntheticControls> {
 public:
  enum class Unit { kCamera, kProcAmp };

  static std::shared_ptr<SyntheticControls> Make();

  std::shared_ptr<PropertyInterface> ProcAmp() override;
  std::shared_ptr<PropertyInterface> CameraControl() override;

  // Faults, each for the next call on that property (Get, Set or GetRange).
  void FailNext(Unit unit, int32_t property, HRESULT result);
  void HangNextSets(int count);    // the next `count` Set calls block until ReleaseHangs
  void ReleaseHangs();
  void SetSetDelay(std::chrono::milliseconds delay);  // every Set answers this late
  int blocked_calls() const;

  // `changed` runs once at once, and then after each Set that changed the
  // table (a value or a mode), on the thread of that Set; one call at a time
  // across all observers, so the last call sees the table as it ends up. It
  // returns false once it no longer wants to hear, and must not write the
  // table or add observers.
  void AddObserver(std::function<bool()> changed);

  // Direct state for tests.
  struct Entry {
    Range range;
    int32_t value = 0;
    int32_t flags = kFlagManual;
  };
  bool Has(Unit unit, int32_t property) const;
  Entry entry(Unit unit, int32_t property) const;
  int set_calls() const;

  HRESULT DoGet(Unit unit, int32_t property, int32_t* value, int32_t* flags);
  HRESULT DoSet(Unit unit, int32_t property, int32_t value, int32_t flags);
  HRESULT DoGetRange(Unit unit, int32_t property, Range* range);

 private:
  SyntheticControls();
  bool TakeFault(Unit unit, int32_t property, HRESULT* result) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  HRESULT Apply(Unit unit, int32_t property, int32_t value, int32_t flags);
  void Notify();

  mutable platform::Mutex mutex_;
  platform::CondVar cv_;
  std::map<std::pair<Unit, int32_t>, Entry> table_ ABSL_GUARDED_BY(mutex_);
  std::map<std::pair<Unit, int32_t>, HRESULT> faults_ ABSL_GUARDED_BY(mutex_);
  int hang_sets_ ABSL_GUARDED_BY(mutex_) = 0;
  uint64_t release_epoch_ ABSL_GUARDED_BY(mutex_) = 0;
  int blocked_ ABSL_GUARDED_BY(mutex_) = 0;
  int set_calls_ ABSL_GUARDED_BY(mutex_) = 0;
  std::chrono::milliseconds set_delay_ ABSL_GUARDED_BY(mutex_){0};
  // Taken around the observers' calls, never while mutex_ is held.
  std::mutex observers_mutex_;
  std::vector<std::function<bool()>> observers_;  // guarded by observers_mutex_
};

}  // namespace platform::capture::controls
