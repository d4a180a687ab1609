// UVC control access by (unit, selector): the camera terminal and processing
// unit controls mapped onto the capture source's two property interfaces. Every
// operation answers an optional error text, empty on success; writes run on a
// short-lived worker bounded in time so that a hung driver cannot stall the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/capture/controls/properties.h"

namespace platform::capture {
class Filter;
}

struct uvc_control_info_t {
  uint32_t unit;
  uint32_t selector;
  uint32_t length;
};

namespace uvc {

using Error = std::optional<std::string>;

// Controls named as the USB Video Class numbers them (unit, selector, length).
inline constexpr uvc_control_info_t kAutoExposureMode{1, 2, 1};
inline constexpr uvc_control_info_t kExposureTimeAbsolute{1, 4, 4};
inline constexpr uvc_control_info_t kFocusAbsolute{1, 6, 2};
inline constexpr uvc_control_info_t kFocusAuto{1, 8, 1};
inline constexpr uvc_control_info_t kIrisAbsolute{1, 9, 2};
inline constexpr uvc_control_info_t kIrisRelative{1, 10, 1};
inline constexpr uvc_control_info_t kZoomAbsolute{1, 11, 2};
inline constexpr uvc_control_info_t kPanTiltAbsolute{1, 13, 8};
inline constexpr uvc_control_info_t kRollAbsolute{1, 15, 2};
inline constexpr uvc_control_info_t kBacklightCompensation{2, 1, 2};
inline constexpr uvc_control_info_t kBrightness{2, 2, 2};
inline constexpr uvc_control_info_t kContrast{2, 3, 2};
inline constexpr uvc_control_info_t kGain{2, 4, 2};
inline constexpr uvc_control_info_t kPowerLineFrequency{2, 5, 1};
inline constexpr uvc_control_info_t kHue{2, 6, 2};
inline constexpr uvc_control_info_t kSaturation{2, 7, 2};
inline constexpr uvc_control_info_t kSharpness{2, 8, 2};
inline constexpr uvc_control_info_t kGamma{2, 9, 2};
inline constexpr uvc_control_info_t kWhiteBalanceTemperature{2, 10, 2};
inline constexpr uvc_control_info_t kWhiteBalanceTemperatureAuto{2, 11, 1};

// Abstract UVC access; shared by reference count. Called on the backend loop thread.
class InterfaceHigh {
 public:
  virtual ~InterfaceHigh() = default;
  virtual Error Set(const uvc_control_info_t& info, int32_t value) = 0;
  virtual Error Set(const uvc_control_info_t& info, const void* data, size_t size) = 0;
  virtual Error Get(const uvc_control_info_t& info, int32_t& value) = 0;
  virtual Error Get(const uvc_control_info_t& info, void* data, size_t size) = 0;
  virtual Error GetMin(const uvc_control_info_t& info, int32_t& value) = 0;
  virtual Error GetMin(const uvc_control_info_t& info, void* data, size_t size) = 0;
  virtual Error GetMax(const uvc_control_info_t& info, int32_t& value) = 0;
  virtual Error GetMax(const uvc_control_info_t& info, void* data, size_t size) = 0;
  virtual Error GetStep(const uvc_control_info_t& info, int32_t& value) = 0;
  virtual Error GetStep(const uvc_control_info_t& info, void* data, size_t size) = 0;
  virtual Error GetDefault(const uvc_control_info_t& info, int32_t& value) = 0;
  virtual Error GetDefault(const uvc_control_info_t& info, void* data, size_t size) = 0;
  virtual Error HasAuto(const uvc_control_info_t& info, bool& has_auto) = 0;
};

// Time limits of a bounded write: for the worker to start, then to finish.
struct WriteLimits {
  std::chrono::milliseconds start{1000};
  std::chrono::milliseconds finish{1000};
};

// The accessor over one capture source's processing-unit and camera-terminal
// property interfaces, each held by one shared reference.
class CUVC : public InterfaceHigh {
 public:
  CUVC(std::shared_ptr<platform::capture::controls::PropertyInterface> proc_amp,
       std::shared_ptr<platform::capture::controls::PropertyInterface> camera_control,
       WriteLimits limits = {});
  ~CUVC() override;

  Error Set(const uvc_control_info_t& info, int32_t value) override;
  Error Set(const uvc_control_info_t& info, const void* data, size_t size) override;
  Error Get(const uvc_control_info_t& info, int32_t& value) override;
  Error Get(const uvc_control_info_t& info, void* data, size_t size) override;
  Error GetMin(const uvc_control_info_t& info, int32_t& value) override;
  Error GetMin(const uvc_control_info_t& info, void* data, size_t size) override;
  Error GetMax(const uvc_control_info_t& info, int32_t& value) override;
  Error GetMax(const uvc_control_info_t& info, void* data, size_t size) override;
  Error GetStep(const uvc_control_info_t& info, int32_t& value) override;
  Error GetStep(const uvc_control_info_t& info, void* data, size_t size) override;
  Error GetDefault(const uvc_control_info_t& info, int32_t& value) override;
  Error GetDefault(const uvc_control_info_t& info, void* data, size_t size) override;
  Error HasAuto(const uvc_control_info_t& info, bool& has_auto) override;
  virtual Error Unimplemented();

 private:
  enum class Member { kMin, kMax, kStep, kDefault };
  Error RangeMember(const uvc_control_info_t& info, Member member, int32_t& value);
  Error RangeMemberPair(const uvc_control_info_t& info, Member member, void* data, size_t size);

  std::shared_ptr<platform::capture::controls::PropertyInterface> proc_amp;
  std::shared_ptr<platform::capture::controls::PropertyInterface> camera_control;
  WriteLimits limits_;
};

// Builds the accessor from a capture source's controls; empty when it lacks
// either property interface.
std::shared_ptr<InterfaceHigh> Create(const std::shared_ptr<platform::capture::controls::ControlProvider>& source,
                                      WriteLimits limits = {});

// Builds the accessor from a camera's capture filter (its controls are attached
// on first use); empty for a filter without them.
std::shared_ptr<InterfaceHigh> Create(const std::shared_ptr<platform::capture::Filter>& filter,
                                      WriteLimits limits = {});

namespace internal {
// Runs `function` on its own worker within `limits`, one call at a time in the
// process. A worker that does not start or finish in time is abandoned; it keeps
// its own state and cannot touch the answer. `unused` is kept for callers' shape.
Error callTimeoutFunction(std::function<Error()> function, int unused, WriteLimits limits = {});
}  // namespace internal

}  // namespace uvc
