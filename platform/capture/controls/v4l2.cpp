/*
 * Turns property calls in the program's units into V4L2 control ioctls, and extension-unit
 * requests into the uvcvideo query ioctl. A property call passes from Unit, which adds the camera
 * flag, to V4l2Controls, which takes the control id, the unit conversion and any automatic control
 * from MapProperty before it asks the device. No values are cached, so each read goes to the
 * driver. Errno values become HRESULTs on the way back, except for extension units, whose callers
 * get the errno itself.
 */
#include "platform/capture/controls/v4l2.h"

#include <fcntl.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace platform::capture::controls {
namespace {

constexpr double kExposureUnitSeconds = 100e-6;  // V4L2 exposure absolute unit

// V4L2 keeps the automatic mode in a control of its own, so a property with auto_cid set takes a
// second ioctl to read or switch its mode.
struct Mapping {
  uint32_t cid = 0;
  enum Kind { kPlain, kExposure, kDegrees } kind = kPlain;
  uint32_t auto_cid = 0;  // 0: no automatic mode
};

// Property numbers overlap between the two units (0 is both pan and brightness), so the camera
// flag must pick the table. On false, as for kColorEnable, *m is left untouched.
bool MapProperty(bool camera, int32_t property, Mapping* m) {
  if (camera) {
    switch (property) {
      case kPan: *m = {V4L2_CID_PAN_ABSOLUTE, Mapping::kDegrees, 0}; return true;
      case kTilt: *m = {V4L2_CID_TILT_ABSOLUTE, Mapping::kDegrees, 0}; return true;
      case kZoom: *m = {V4L2_CID_ZOOM_ABSOLUTE, Mapping::kPlain, 0}; return true;
      case kExposure: *m = {V4L2_CID_EXPOSURE_ABSOLUTE, Mapping::kExposure, V4L2_CID_EXPOSURE_AUTO}; return true;
      case kIris: *m = {V4L2_CID_IRIS_ABSOLUTE, Mapping::kPlain, 0}; return true;
      case kFocus: *m = {V4L2_CID_FOCUS_ABSOLUTE, Mapping::kPlain, V4L2_CID_FOCUS_AUTO}; return true;
      default: return false;  // roll has no V4L2 control
    }
  }
  switch (property) {
    case kBrightness: *m = {V4L2_CID_BRIGHTNESS, Mapping::kPlain, 0}; return true;
    case kContrast: *m = {V4L2_CID_CONTRAST, Mapping::kPlain, 0}; return true;
    case kHue: *m = {V4L2_CID_HUE, Mapping::kPlain, 0}; return true;
    case kSaturation: *m = {V4L2_CID_SATURATION, Mapping::kPlain, 0}; return true;
    case kSharpness: *m = {V4L2_CID_SHARPNESS, Mapping::kPlain, 0}; return true;
    case kGamma: *m = {V4L2_CID_GAMMA, Mapping::kPlain, 0}; return true;
    case kWhiteBalance:
      *m = {V4L2_CID_WHITE_BALANCE_TEMPERATURE, Mapping::kPlain, V4L2_CID_AUTO_WHITE_BALANCE};
      return true;
    case kBacklightCompensation: *m = {V4L2_CID_BACKLIGHT_COMPENSATION, Mapping::kPlain, 0}; return true;
    case kGain: *m = {V4L2_CID_GAIN, Mapping::kPlain, 0}; return true;
    default: return false;
  }
}

int32_t ToProgram(const Mapping& m, int32_t v) {
  switch (m.kind) {
    case Mapping::kExposure:
      // Zero and negative times have no logarithm and become -32, the lowest value ToDevice
      // accepts. 156 units are 0.0156 s, whose log2 rounds to -6.
      return v <= 0 ? -32 : static_cast<int32_t>(std::lround(std::log2(v * kExposureUnitSeconds)));
    case Mapping::kDegrees: return static_cast<int32_t>(std::lround(v / 3600.0));
    default: return v;
  }
}

int32_t ToDevice(const Mapping& m, int32_t v) {
  switch (m.kind) {
    case Mapping::kExposure: {
      // -6 gives 0.015625 s, or 156.25 units, cut to 156. From -14 down the result is below one
      // unit and is raised to 1.
      double units = std::ldexp(1.0, std::clamp(v, -32, 16)) / kExposureUnitSeconds;
      return static_cast<int32_t>(std::max(1.0, std::min(units, 2147483647.0)));
    }
    // Multiplied in 64 bits, since beyond 596523 degrees the arc seconds no longer fit in 32. 180
    // degrees become 648000.
    case Mapping::kDegrees: return static_cast<int32_t>(std::clamp<int64_t>(int64_t{v} * 3600, INT32_MIN, INT32_MAX));
    default: return v;
  }
}

// Device errors in the property interfaces' terms: a value the driver refuses
// is an invalid argument, anything else a failure.
HRESULT FromErrno(int err) {
  if (err == 0) return S_OK;
  if (err == EINVAL || err == ERANGE) return E_INVALIDARG;
  return E_FAIL;
}

// Keeps the controls object alive for as long as a caller holds the interface. SetMode is
// forwarded too, which replaces the base class's read and write back.
class Unit final : public PropertyInterface {
 public:
  Unit(std::shared_ptr<V4l2Controls> owner, bool camera) : owner_(std::move(owner)), camera_(camera) {}
  HRESULT Get(int32_t p, int32_t* v, int32_t* f) override { return owner_->Get(camera_, p, v, f); }
  HRESULT Set(int32_t p, int32_t v, int32_t f) override { return owner_->Set(camera_, p, v, f); }
  HRESULT GetRange(int32_t p, Range* r) override { return owner_->GetRange(camera_, p, r); }
  HRESULT SetMode(int32_t p, int32_t f) override { return owner_->SetMode(camera_, p, f); }

 private:
  std::shared_ptr<V4l2Controls> owner_;
  bool camera_;
};

}  // namespace

Ioctl OpenDeviceIoctl(const std::string& device_path) {
  int fd = ::open(device_path.c_str(), O_RDWR | O_CLOEXEC);
  // The empty function must be tested for before use: calling it throws std::bad_function_call.
  if (fd < 0) return {};
  // std::function needs a copyable callable, so the copies share one descriptor and the deleter
  // closes it once.
  auto owned = std::shared_ptr<int>(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  return [owned](unsigned long request, void* arg) -> int {
    int rc;
    // A call interrupted by a signal is repeated, so callers do not see EINTR.
    do {
      rc = ::ioctl(*owned, request, arg);
    } while (rc < 0 && errno == EINTR);
    return rc < 0 ? errno : 0;
  };
}

std::vector<uint8_t> ReadUsbDescriptors(const std::string& device_path) {
  auto slash = device_path.find_last_of('/');
  std::string node = slash == std::string::npos ? device_path : device_path.substr(slash + 1);
  // The name becomes part of a sysfs path, so a path ending in a slash or a name containing ".."
  // gives no descriptors.
  if (node.empty() || node.find("..") != std::string::npos) return {};
  // The device link leads to the USB interface, and the descriptors file lies one level up, at the
  // USB device.
  std::ifstream in("/sys/class/video4linux/" + node + "/device/../descriptors", std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::shared_ptr<V4l2Controls> V4l2Controls::Make(Ioctl ioctl) {
  return std::shared_ptr<V4l2Controls>(new V4l2Controls(std::move(ioctl)));
}

std::shared_ptr<PropertyInterface> V4l2Controls::ProcAmp() {
  return std::make_shared<Unit>(shared_from_this(), false);
}

std::shared_ptr<PropertyInterface> V4l2Controls::CameraControl() {
  return std::make_shared<Unit>(shared_from_this(), true);
}

HRESULT V4l2Controls::Get(bool camera, int32_t property, int32_t* value, int32_t* flags) {
  Mapping m;
  if (!MapProperty(camera, property, &m)) return E_PROP_ID_UNSUPPORTED;
  v4l2_control c{};
  c.id = m.cid;
  // On a read, EINVAL means that the control does not exist. FromErrno would report it as an
  // invalid argument, which suits writes.
  if (int err = ioctl_(VIDIOC_G_CTRL, &c)) return err == EINVAL ? E_PROP_ID_UNSUPPORTED : E_FAIL;
  *value = ToProgram(m, c.value);
  *flags = kFlagManual;
  if (m.auto_cid) {
    v4l2_control a{};
    a.id = m.auto_cid;
    // If the mode cannot be read, the property counts as manual and the value read is still
    // returned.
    if (ioctl_(VIDIOC_G_CTRL, &a) == 0) {
      // Exposure mode is a menu in which every entry but manual is partly or fully automatic; the
      // other automatic controls are on/off switches.
      bool automatic = m.auto_cid == V4L2_CID_EXPOSURE_AUTO ? a.value != V4L2_EXPOSURE_MANUAL : a.value != 0;
      *flags = automatic ? kFlagAuto : kFlagManual;
    }
  }
  return S_OK;
}

HRESULT V4l2Controls::WriteMode(uint32_t auto_cid, bool automatic) {
  v4l2_control a{};
  a.id = auto_cid;
  if (auto_cid != V4L2_CID_EXPOSURE_AUTO) {
    a.value = automatic ? 1 : 0;
    return FromErrno(ioctl_(VIDIOC_S_CTRL, &a));
  }
  if (!automatic) {
    a.value = V4L2_EXPOSURE_MANUAL;
    return FromErrno(ioctl_(VIDIOC_S_CTRL, &a));
  }
  // UVC cameras mostly offer aperture priority as their automatic mode.
  a.value = V4L2_EXPOSURE_APERTURE_PRIORITY;
  int err = ioctl_(VIDIOC_S_CTRL, &a);
  // Only a refused menu entry leads to the second try. Other errors, such as a lost device, are
  // returned at once.
  if (err == EINVAL || err == ERANGE) {
    a.value = V4L2_EXPOSURE_AUTO;
    err = ioctl_(VIDIOC_S_CTRL, &a);
  }
  return FromErrno(err);
}

HRESULT V4l2Controls::Set(bool camera, int32_t property, int32_t value, int32_t flags) {
  Mapping m;
  if (!MapProperty(camera, property, &m)) return E_PROP_ID_UNSUPPORTED;
  if (flags != kFlagAuto && flags != kFlagManual) return E_INVALIDARG;
  if (flags == kFlagAuto) {
    if (!m.auto_cid) return E_INVALIDARG;
    return WriteMode(m.auto_cid, true);
  }
  // Manual mode is set before the value, because a driver may refuse or override a value while its
  // automatic mode is on. If the value write then fails, the camera stays in manual mode.
  if (m.auto_cid) {
    // A camera without the automatic control is always manual: its value is
    // written all the same, and that write's answer is the result.
    const HRESULT hr = WriteMode(m.auto_cid, false);
    // The extra query is made only after an invalid-argument answer. A control that exists but
    // refuses manual mode ends the call before the value is written.
    if (hr != S_OK && !(hr == E_INVALIDARG && !HasControl(m.auto_cid))) return hr;
  }
  v4l2_control c{};
  c.id = m.cid;
  c.value = ToDevice(m, value);
  return FromErrno(ioctl_(VIDIOC_S_CTRL, &c));
}

HRESULT V4l2Controls::SetMode(bool camera, int32_t property, int32_t flags) {
  Mapping m;
  if (!MapProperty(camera, property, &m)) return E_PROP_ID_UNSUPPORTED;
  if (flags != kFlagAuto && flags != kFlagManual) return E_INVALIDARG;
  // Without an automatic control the property is already manual, so asking for manual succeeds
  // without a device call.
  if (!m.auto_cid) return flags == kFlagManual ? S_OK : E_INVALIDARG;
  // The value is left as the camera holds it: written back through the
  // program's units (log2 seconds for exposure) it would move.
  const HRESULT hr = WriteMode(m.auto_cid, flags == kFlagAuto);
  if (hr == E_INVALIDARG && flags == kFlagManual && !HasControl(m.auto_cid)) return S_OK;  // manual only
  return hr;
}

bool V4l2Controls::HasControl(uint32_t cid) {
  v4l2_queryctrl q{};
  q.id = cid;
  return ioctl_(VIDIOC_QUERYCTRL, &q) == 0 && !(q.flags & V4L2_CTRL_FLAG_DISABLED);
}

HRESULT V4l2Controls::GetRange(bool camera, int32_t property, Range* range) {
  Mapping m;
  if (!MapProperty(camera, property, &m)) return E_PROP_ID_UNSUPPORTED;
  v4l2_queryctrl q{};
  q.id = m.cid;
  if (int err = ioctl_(VIDIOC_QUERYCTRL, &q)) return err == EINVAL ? E_PROP_ID_UNSUPPORTED : E_FAIL;
  if (q.flags & V4L2_CTRL_FLAG_DISABLED) return E_PROP_ID_UNSUPPORTED;
  // The limits are rounded like values: an exposure range of 3 to 2047 units is reported as -12 to
  // -2.
  range->min = ToProgram(m, q.minimum);
  range->max = ToProgram(m, q.maximum);
  range->def = ToProgram(m, q.default_value);
  // A pan step of 900 arc seconds would round to 0 degrees, so converted steps are at least 1.
  range->step = m.kind == Mapping::kPlain ? q.step : std::max<int32_t>(1, ToProgram(m, q.step));
  // A step is a difference in time, and its logarithm is not a step on the log2 scale.
  if (m.kind == Mapping::kExposure) range->step = 1;
  range->caps = kFlagManual;
  if (m.auto_cid) {
    v4l2_queryctrl a{};
    a.id = m.auto_cid;
    // Automatic mode is offered only if this device has the control, whatever the mapping names.
    if (ioctl_(VIDIOC_QUERYCTRL, &a) == 0 && !(a.flags & V4L2_CTRL_FLAG_DISABLED)) range->caps |= kFlagAuto;
  }
  return S_OK;
}

// data must hold at least length bytes, as the driver copies that many from or to it.
int V4l2Xu::Query(uint8_t unit_id, uint8_t selector, XuQuery query, uint8_t* data, uint16_t length) {
  uvc_xu_control_query q{};
  q.unit = unit_id;
  q.selector = selector;
  q.query = static_cast<uint8_t>(query);
  q.size = length;
  q.data = data;
  return ioctl_(UVCIOC_CTRL_QUERY, &q);
}

}  // namespace platform::capture::controls
