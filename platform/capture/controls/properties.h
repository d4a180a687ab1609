// The camera's standard controls as the two property interfaces the UVC layer
// works with (camera terminal and processing unit): values in the units and
// auto flags the program uses (exposure as log2 seconds, pan/tilt in degrees),
// results as HRESULT codes.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/capture/hresult.h"

namespace platform::capture::controls {

constexpr int32_t kFlagAuto = 1;
constexpr int32_t kFlagManual = 2;

// Camera-terminal properties.
enum CameraProperty : int32_t {
  kPan = 0, kTilt = 1, kRoll = 2, kZoom = 3, kExposure = 4, kIris = 5, kFocus = 6,
};
// Processing-unit properties.
enum ProcAmpProperty : int32_t {
  kBrightness = 0, kContrast = 1, kHue = 2, kSaturation = 3, kSharpness = 4, kGamma = 5,
  kColorEnable = 6, kWhiteBalance = 7, kBacklightCompensation = 8, kGain = 9,
};

struct Range {
  int32_t min = 0, max = 0, step = 0, def = 0, caps = 0;
};

// One property interface. Calls may block when the driver hangs; writers bound
// them in time. Implementations are safe to call from several threads.
class PropertyInterface {
 public:
  virtual ~PropertyInterface() = default;
  virtual HRESULT Get(int32_t property, int32_t* value, int32_t* flags) = 0;
  virtual HRESULT Set(int32_t property, int32_t value, int32_t flags) = 0;
  virtual HRESULT GetRange(int32_t property, Range* range) = 0;
  // Switches the automatic mode only (flags kFlagAuto or kFlagManual): the
  // value the device holds now is the one manual mode goes on from. This
  // default writes the current value back with the new flags; a backing whose
  // units do not survive that round trip writes the mode alone.
  virtual HRESULT SetMode(int32_t property, int32_t flags) {
    int32_t value = 0, current_flags = 0;
    if (HRESULT hr = Get(property, &value, &current_flags); hr != S_OK) return hr;
    return Set(property, value, flags);
  }
};

// What a capture source offers; either interface may be missing (null).
class ControlProvider {
 public:
  virtual ~ControlProvider() = default;
  virtual std::shared_ptr<PropertyInterface> ProcAmp() = 0;
  virtual std::shared_ptr<PropertyInterface> CameraControl() = 0;
};

}  // namespace platform::capture::controls
