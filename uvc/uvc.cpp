/*
 * Translates UVC requests, addressed by unit and selector, into calls on a camera-control and a
 * processing-unit property interface. Single values pass through a lookup table that picks the
 * interface and property; the pan/tilt block goes only through the buffer overloads, as two 32-bit
 * integers. Reads run directly on the calling thread, while writes are handed to a worker under a
 * process-wide lock and time limits. Result codes become an optional text on the way out, with a
 * stricter rule for writes than for reads.
 */
#include "uvc/uvc.h"

#include <cstring>
#include <mutex>

#include "platform/thread/timed_call.h"

namespace uvc {
namespace {

namespace pc = platform::capture;
namespace controls = pc::controls;
using pc::HRESULT;
using controls::PropertyInterface;

const char kUnknownUvc[] = "unknown uvc";
const char kAutoNotSupported[] = "auto not supported";
const char kOnlyPanTilt[] = "only pan/tilt supported";
const char kWrongSize[] = "wrong size";
const char kInvalidData[] = "invalid data";
const char kUnknownError[] = "unknown error";

// Where one UVC request lands. Two requests can share a property: exposure is reached by selector
// 2 for its mode and by selector 4 for its time, and auto_row tells them apart.
struct Mapped {
  bool camera = false;  // camera terminal, else processing unit
  int32_t property = 0;
  bool auto_row = false;
};

// Fills m only when it returns true. Only unit and selector are compared, not length. Pan/tilt (1,
// 13) is left out on purpose of the scalar path, so a scalar call for it answers "unknown uvc", as
// do focus, iris and power line frequency, which have no row.
bool Lookup(const uvc_control_info_t& info, Mapped* m) {
  if (info.unit == 1) {
    switch (info.selector) {
      case 2: *m = {true, controls::kExposure, true}; return true;
      case 4: *m = {true, controls::kExposure, false}; return true;
      case 11: *m = {true, controls::kZoom, false}; return true;
      case 15: *m = {true, controls::kRoll, false}; return true;
      default: return false;
    }
  }
  if (info.unit == 2) {
    switch (info.selector) {
      case 1: *m = {false, controls::kBacklightCompensation, false}; return true;
      case 2: *m = {false, controls::kBrightness, false}; return true;
      case 3: *m = {false, controls::kContrast, false}; return true;
      case 4: *m = {false, controls::kGain, false}; return true;
      case 6: *m = {false, controls::kHue, false}; return true;
      case 7: *m = {false, controls::kSaturation, false}; return true;
      case 8: *m = {false, controls::kSharpness, false}; return true;
      case 9: *m = {false, controls::kGamma, false}; return true;
      case 10: *m = {false, controls::kWhiteBalance, false}; return true;
      case 11: *m = {false, controls::kWhiteBalance, true}; return true;
      default: return false;
    }
  }
  return false;
}

// This one selector carries two properties, pan and tilt, which a single Mapped cannot express.
bool IsPanTilt(const uvc_control_info_t& info) { return info.unit == 1 && info.selector == 13; }

// Reads: S_OK and E_INVALIDARG count as success; any other result is a failure.
Error Check(HRESULT hr) {
  if (hr == pc::S_OK || hr == pc::E_INVALIDARG) return std::nullopt;
  return std::string(kUnknownError);
}

// Writes succeed only with S_OK: E_INVALIDARG is the device refusing the value
// (out of range, or a mode it lacks), and the control kept what it had.
Error CheckWrite(HRESULT hr) {
  if (hr == pc::S_OK) return std::nullopt;
  return std::string(kUnknownError);
}

// A function-local static is created once, on first use, even when threads race for it. It is
// shared by all accessors, so writes to different cameras also take turns.
std::mutex& WriteMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

namespace internal {

// The lock is held until the call ends or is given up, and the limits start to count only once it
// is taken. A caller queued behind another write therefore waits for that one as well: with the
// default limits, up to about two seconds more.
Error callTimeoutFunction(std::function<Error()> function, int /*unused*/, WriteLimits limits) {
  std::lock_guard<std::mutex> lock(WriteMutex());
  platform::thread::CallOutcome outcome;
  auto result = platform::thread::CallWithTimeLimits<Error>(
      std::move(function), platform::thread::TimeLimits{limits.start, limits.finish}, &outcome);
  switch (outcome) {
    case platform::thread::CallOutcome::kDone:
      // A function that threw leaves the slot as it began.
      if (!result) return std::string("Function call does not modify the default value");
      // An empty Error inside the result is success, unlike a result that is itself empty, which
      // was handled above.
      return *result;
    case platform::thread::CallOutcome::kNotStarted:
      return std::string("Function call does not even start");
    case platform::thread::CallOutcome::kTimedOut:
      return std::string("Function call timed out");
  }
  // Each named outcome returns in the switch, so this answers only a value outside them.
  return std::string(kUnknownError);
}

}  // namespace internal

// The pointers are not checked here, yet the methods dereference them, so both must be non-null.
// Create refuses to build an accessor otherwise.
CUVC::CUVC(std::shared_ptr<PropertyInterface> proc_amp_in,
           std::shared_ptr<PropertyInterface> camera_control_in, WriteLimits limits)
    : proc_amp(std::move(proc_amp_in)), camera_control(std::move(camera_control_in)), limits_(limits) {}

// Drops only this object's references; a write still running on an abandoned worker holds its own,
// so the interface may outlive the accessor.
CUVC::~CUVC() {
  camera_control.reset();
  proc_amp.reset();
}

// Plain rows write the value with the manual flag. Mode rows turn the value into a flag: exposure
// mode 8 calls Set with kFlagAuto, while exposure mode 1 calls SetMode with kFlagManual and passes
// no value on.
Error CUVC::Set(const uvc_control_info_t& info, int32_t value) {
  Mapped m;
  if (!Lookup(info, &m)) return std::string(kUnknownUvc);
  int32_t flags = controls::kFlagManual;
  if (m.auto_row) {
    if (m.camera && m.property == controls::kExposure) {
      // For exposure only 8 selects automatic; any other value means manual.
      flags = value == 8 ? controls::kFlagAuto : controls::kFlagManual;
    } else if (!m.camera && m.property == controls::kWhiteBalance) {
      flags = value == 1 ? controls::kFlagAuto : controls::kFlagManual;
    } else {
      return std::string(kAutoNotSupported);
    }
  }
  // The worker holds its own reference, so an abandoned write keeps the interface alive.
  std::shared_ptr<PropertyInterface> iface = m.camera ? camera_control : proc_amp;
  // Copied to a local so that the lambda captures no this: the worker may still run after the
  // accessor is gone.
  int32_t property = m.property;
  // Leaving automatic mode changes the mode alone: the mode value is no
  // exposure time or temperature, and the control goes on from what it has.
  const bool mode_only = m.auto_row && flags == controls::kFlagManual;
  return internal::callTimeoutFunction(
      [iface, property, value, flags, mode_only]() -> Error {
        return CheckWrite(mode_only ? iface->SetMode(property, flags) : iface->Set(property, value, flags));
      },
      0, limits_);
}

// The block is pan first, then tilt, in the machine's byte order. Copying it out puts no alignment
// demand on the caller's buffer and leaves the worker independent of it.
Error CUVC::Set(const uvc_control_info_t& info, const void* data, size_t size) {
  if (!IsPanTilt(info)) return std::string(kOnlyPanTilt);
  if (size != 8) return std::string(kWrongSize);
  int32_t pair[2];
  std::memcpy(pair, data, 8);
  std::shared_ptr<PropertyInterface> iface = camera_control;
  int32_t pan = pair[0], tilt = pair[1];
  return internal::callTimeoutFunction(
      [iface, pan, tilt]() -> Error {
        // Both writes share one worker call, so they share one set of limits and no other bounded
        // write comes between them. A refused pan skips the tilt; a refused tilt does not undo the
        // pan.
        if (Error e = CheckWrite(iface->Set(controls::kPan, pan, controls::kFlagManual))) return e;
        return CheckWrite(iface->Set(controls::kTilt, tilt, controls::kFlagManual));
      },
      0, limits_);
}

// Runs without the write lock or a time limit. The caller's value is assigned only at the end, so
// it keeps its content on any error.
Error CUVC::Get(const uvc_control_info_t& info, int32_t& value) {
  Mapped m;
  if (!Lookup(info, &m)) return std::string(kUnknownUvc);
  PropertyInterface& iface = m.camera ? *camera_control : *proc_amp;
  int32_t v = 0, flags = 0;
  if (Error e = Check(iface.Get(m.property, &v, &flags))) return e;
  if (m.auto_row) {
    if (m.camera && m.property == controls::kExposure) {
      // The reverse of Set: automatic reads back as 8 and everything else as 1, so another manual
      // value written earlier is not returned as it was.
      v = flags == controls::kFlagAuto ? 8 : 1;
    } else if (!m.camera && m.property == controls::kWhiteBalance) {
      v = flags == controls::kFlagAuto ? 1 : 0;
    } else {
      return std::string(kInvalidData);
    }
  }
  value = v;
  return std::nullopt;
}

Error CUVC::Get(const uvc_control_info_t& info, void* data, size_t size) {
  if (!IsPanTilt(info)) return std::string(kOnlyPanTilt);
  if (size != 8) return std::string(kWrongSize);
  int32_t pair[2] = {0, 0}, flags = 0;
  // A failed pan read returns before the copy and leaves the caller's buffer untouched.
  if (Error e = Check(camera_control->Get(controls::kPan, &pair[0], &flags))) return e;
  Error e = Check(camera_control->Get(controls::kTilt, &pair[1], &flags));
  // The pan half is delivered even when the tilt read fails, as the block is the caller's.
  std::memcpy(data, pair, 8);
  return e;
}

namespace {
// The numbers follow the order of CUVC::Member, so the two must change together: 0 is kMin and 3,
// kDefault, takes the default branch. It takes an int because that enum is private to the class.
int32_t Pick(const controls::Range& r, int member) {
  switch (member) {
    case 0: return r.min;
    case 1: return r.max;
    case 2: return r.step;
    default: return r.def;
  }
}
}  // namespace

// The value is assigned even when the range read fails, so callers must look at the error first. A
// mode row answers with the range of the property it shares.
Error CUVC::RangeMember(const uvc_control_info_t& info, Member member, int32_t& value) {
  Mapped m;
  if (!Lookup(info, &m)) return std::string(kUnknownUvc);
  PropertyInterface& iface = m.camera ? *camera_control : *proc_amp;
  controls::Range r;
  Error e = Check(iface.GetRange(m.property, &r));
  value = Pick(r, static_cast<int>(member));
  return e;
}

// Both ranges are read before anything is copied, so the buffer receives a whole pair or nothing.
Error CUVC::RangeMemberPair(const uvc_control_info_t& info, Member member, void* data, size_t size) {
  if (!IsPanTilt(info)) return std::string(kOnlyPanTilt);
  if (size != 8) return std::string(kWrongSize);
  controls::Range pan, tilt;
  if (Error e = Check(camera_control->GetRange(controls::kPan, &pan))) return e;
  if (Error e = Check(camera_control->GetRange(controls::kTilt, &tilt))) return e;
  int32_t pair[2] = {Pick(pan, static_cast<int>(member)), Pick(tilt, static_cast<int>(member))};
  std::memcpy(data, pair, 8);
  return std::nullopt;
}

Error CUVC::GetMin(const uvc_control_info_t& i, int32_t& v) { return RangeMember(i, Member::kMin, v); }
Error CUVC::GetMax(const uvc_control_info_t& i, int32_t& v) { return RangeMember(i, Member::kMax, v); }
Error CUVC::GetStep(const uvc_control_info_t& i, int32_t& v) { return RangeMember(i, Member::kStep, v); }
Error CUVC::GetDefault(const uvc_control_info_t& i, int32_t& v) { return RangeMember(i, Member::kDefault, v); }
Error CUVC::GetMin(const uvc_control_info_t& i, void* d, size_t s) { return RangeMemberPair(i, Member::kMin, d, s); }
Error CUVC::GetMax(const uvc_control_info_t& i, void* d, size_t s) { return RangeMemberPair(i, Member::kMax, d, s); }
Error CUVC::GetStep(const uvc_control_info_t& i, void* d, size_t s) { return RangeMemberPair(i, Member::kStep, d, s); }
Error CUVC::GetDefault(const uvc_control_info_t& i, void* d, size_t s) { return RangeMemberPair(i, Member::kDefault, d, s); }

Error CUVC::HasAuto(const uvc_control_info_t& info, bool& has_auto) {
  has_auto = true;
  if (IsPanTilt(info)) {
    int32_t pair[2];
    return GetMin(info, pair, sizeof pair);
  }
  int32_t ignored = 0;
  return GetMin(info, ignored);
}

Error CUVC::Unimplemented() { return std::string("unimplemented"); }

// Returns null at the first missing piece: the source, then ProcAmp, then CameraControl. An
// accessor made here thus always holds both interfaces, which the methods above rely on.
std::shared_ptr<InterfaceHigh> Create(const std::shared_ptr<controls::ControlProvider>& source,
                                      WriteLimits limits) {
  if (!source) return nullptr;
  auto proc_amp = source->ProcAmp();
  if (!proc_amp) return nullptr;
  auto camera_control = source->CameraControl();
  if (!camera_control) return nullptr;
  return std::make_shared<CUVC>(std::move(proc_amp), std::move(camera_control), limits);
}

}  // namespace uvc
