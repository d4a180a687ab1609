/*
 * Answers property reads, writes and range queries from a table in memory, with failures, hangs
 * and delays a test can script. Calls come in through small adapters, one per unit, which forward
 * to the shared table object. A write first waits out a scripted hang, then the delay, then
 * changes the table, and after a success runs the observers. The table and the fault scripts are
 * guarded by mutex_, the observers by observers_mutex_; mutex_ is released before the observers
 * run, so they can read the table.
 */
#include "platform/capture/controls/synthetic_controls.h"

#include <thread>

namespace platform::capture::controls {
namespace {

// Owns a share of the table, so an interface a caller still holds keeps the table alive after the
// provider pointer is gone.
class UnitInterface final : public PropertyInterface {
 public:
  UnitInterface(std::shared_ptr<SyntheticControls> owner, SyntheticControls::Unit unit)
      : owner_(std::move(owner)), unit_(unit) {}
  HRESULT Get(int32_t property, int32_t* value, int32_t* flags) override {
    return owner_->DoGet(unit_, property, value, flags);
  }
  HRESULT Set(int32_t property, int32_t value, int32_t flags) override {
    return owner_->DoSet(unit_, property, value, flags);
  }
  HRESULT GetRange(int32_t property, Range* range) override {
    return owner_->DoGetRange(unit_, property, range);
  }

 private:
  std::shared_ptr<SyntheticControls> owner_;
  SyntheticControls::Unit unit_;
};

}  // namespace

std::shared_ptr<SyntheticControls> SyntheticControls::Make() {
  // The constructor is private, which rules out make_shared. The object must be owned by a
  // shared_ptr, because ProcAmp and CameraControl call shared_from_this().
  return std::shared_ptr<SyntheticControls>(new SyntheticControls());
}

SyntheticControls::SyntheticControls() {
  using U = Unit;
  constexpr int32_t kBoth = kFlagAuto | kFlagManual;
  std::map<std::pair<Unit, int32_t>, Entry> table;
  // Each property starts at its default value. The last argument is the mode it starts in, while
  // range.caps says which modes it offers.
  auto add = [&](U u, int32_t p, Range r, int32_t flags = kFlagManual) { table[{u, p}] = Entry{r, r.def, flags}; };
  // Ranges of a typical 1080p USB webcam, and the real camera's roll (0 to 3:
  // mirrored, upside down, both). No iris or focus.
  add(U::kCamera, kPan, {-180, 180, 1, 0, kFlagManual});
  add(U::kCamera, kTilt, {-180, 180, 1, 0, kFlagManual});
  add(U::kCamera, kRoll, {0, 3, 1, 0, kFlagManual});
  add(U::kCamera, kZoom, {100, 500, 1, 100, kFlagManual});
  add(U::kCamera, kExposure, {-11, -2, 1, -6, kBoth}, kFlagAuto);
  add(U::kProcAmp, kBrightness, {-64, 64, 1, 0, kFlagManual});
  add(U::kProcAmp, kContrast, {0, 95, 1, 32, kFlagManual});
  add(U::kProcAmp, kHue, {-2000, 2000, 1, 0, kFlagManual});
  add(U::kProcAmp, kSaturation, {0, 100, 1, 64, kFlagManual});
  add(U::kProcAmp, kSharpness, {0, 7, 1, 3, kFlagManual});
  add(U::kProcAmp, kGamma, {100, 300, 1, 100, kFlagManual});
  add(U::kProcAmp, kWhiteBalance, {2800, 6500, 1, 4600, kBoth}, kFlagAuto);
  add(U::kProcAmp, kBacklightCompensation, {0, 2, 1, 1, kFlagManual});
  add(U::kProcAmp, kGain, {0, 100, 1, 0, kFlagManual});
  table_ = std::move(table);
}

std::shared_ptr<PropertyInterface> SyntheticControls::ProcAmp() {
  return std::make_shared<UnitInterface>(shared_from_this(), Unit::kProcAmp);
}

std::shared_ptr<PropertyInterface> SyntheticControls::CameraControl() {
  return std::make_shared<UnitInterface>(shared_from_this(), Unit::kCamera);
}

// A fault is used up by the call it hits, so the next call on that property is answered from the
// table again.
bool SyntheticControls::TakeFault(Unit unit, int32_t property, HRESULT* result) {
  auto it = faults_.find({unit, property});
  if (it == faults_.end()) return false;
  *result = it->second;
  faults_.erase(it);
  return true;
}

HRESULT SyntheticControls::DoGet(Unit unit, int32_t property, int32_t* value, int32_t* flags) {
  platform::MutexLock lock(mutex_);
  HRESULT fault;
  // Faults come before the lookup, so one can be scripted even for a property the table does not
  // have.
  if (TakeFault(unit, property, &fault)) return fault;
  auto it = table_.find({unit, property});
  if (it == table_.end()) return E_PROP_ID_UNSUPPORTED;
  *value = it->second.value;
  *flags = it->second.flags;
  return S_OK;
}

HRESULT SyntheticControls::DoSet(Unit unit, int32_t property, int32_t value, int32_t flags) {
  std::chrono::milliseconds delay;
  {
    platform::MutexLock lock(mutex_);
    // Counted on entry, so writes that hang or are refused later count as well.
    ++set_calls_;
    if (hang_sets_ > 0) {
      --hang_sets_;
      // The wait compares epochs, not hang_sets_, so a released call gets free even if
      // HangNextSets sets a new count before it wakes.
      uint64_t epoch = release_epoch_;
      ++blocked_;
      cv_.wait(lock, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return release_epoch_ != epoch; });
      --blocked_;
    }
    delay = set_delay_;
  }
  // Slept without mutex_, so other calls can use the table during the delay.
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  const HRESULT result = Apply(unit, property, value, flags);
  if (result == S_OK) Notify();
  return result;
}

HRESULT SyntheticControls::Apply(Unit unit, int32_t property, int32_t value, int32_t flags) {
  platform::MutexLock lock(mutex_);
  HRESULT fault;
  if (TakeFault(unit, property, &fault)) return fault;
  auto it = table_.find({unit, property});
  if (it == table_.end()) return E_PROP_ID_UNSUPPORTED;
  Entry& e = it->second;
  if (flags != kFlagAuto && flags != kFlagManual) return E_INVALIDARG;
  // Automatic mode ignores the value passed and keeps the stored one: Set(kExposure, 0, kFlagAuto)
  // on a fresh table leaves -6 in place.
  if (flags == kFlagAuto) {
    if (!(e.range.caps & kFlagAuto)) return E_INVALIDARG;
    e.flags = kFlagAuto;
    return S_OK;
  }
  // Out-of-range values are clamped, as the UVC driver does.
  e.value = value < e.range.min ? e.range.min : value > e.range.max ? e.range.max : value;
  e.flags = kFlagManual;
  return S_OK;
}

// The first call is made under the lock, so no notification can fall between it and the
// registration. An observer that returns false right away is not stored.
void SyntheticControls::AddObserver(std::function<bool()> changed) {
  if (!changed) return;
  std::lock_guard<std::mutex> lock(observers_mutex_);
  if (changed()) observers_.push_back(std::move(changed));
}

void SyntheticControls::Notify() {
  std::lock_guard<std::mutex> lock(observers_mutex_);
  // The predicate is the notification itself: each observer runs once, and those that return false
  // are dropped.
  std::erase_if(observers_, [](const std::function<bool()>& changed) { return !changed(); });
}

HRESULT SyntheticControls::DoGetRange(Unit unit, int32_t property, Range* range) {
  platform::MutexLock lock(mutex_);
  HRESULT fault;
  if (TakeFault(unit, property, &fault)) return fault;
  auto it = table_.find({unit, property});
  if (it == table_.end()) return E_PROP_ID_UNSUPPORTED;
  *range = it->second.range;
  return S_OK;
}

void SyntheticControls::FailNext(Unit unit, int32_t property, HRESULT result) {
  platform::MutexLock lock(mutex_);
  // There is one slot per property, so a second fault set before the first is used replaces it.
  faults_[{unit, property}] = result;
}

void SyntheticControls::HangNextSets(int count) {
  platform::MutexLock lock(mutex_);
  hang_sets_ = count;
}

void SyntheticControls::ReleaseHangs() {
  {
    platform::MutexLock lock(mutex_);
    // Clearing the count also lets Sets through that were due to hang but have not arrived yet.
    hang_sets_ = 0;
    ++release_epoch_;
  }
  cv_.notify_all();
}

void SyntheticControls::SetSetDelay(std::chrono::milliseconds delay) {
  platform::MutexLock lock(mutex_);
  set_delay_ = delay;
}

int SyntheticControls::blocked_calls() const {
  platform::MutexLock lock(mutex_);
  return blocked_;
}

bool SyntheticControls::Has(Unit unit, int32_t property) const {
  platform::MutexLock lock(mutex_);
  return table_.count({unit, property}) != 0;
}

SyntheticControls::Entry SyntheticControls::entry(Unit unit, int32_t property) const {
  platform::MutexLock lock(mutex_);
  auto it = table_.find({unit, property});
  // An unknown property gives a default Entry with all-zero range; Has tells it from a real one.
  return it == table_.end() ? Entry{} : it->second;
}

int SyntheticControls::set_calls() const {
  platform::MutexLock lock(mutex_);
  return set_calls_;
}

}  // namespace platform::capture::controls
