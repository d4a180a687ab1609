// Camera controls and extension units of a real camera over V4L2. Every device
// call goes through an ioctl seam, so tests run them against canned answers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/capture/controls/properties.h"
#include "platform/capture/controls/xu.h"

namespace platform::capture::controls {

// One ioctl on the device: 0 on success, else the errno value.
using Ioctl = std::function<int(unsigned long request, void* arg)>;

// An ioctl seam over a device node it opens and owns (closed with the last copy).
// Empty when the node cannot be opened.
Ioctl OpenDeviceIoctl(const std::string& device_path);

// The raw USB descriptors of the camera behind a video node
// (/sys/class/video4linux/<node>/device/../descriptors); empty when unreadable.
std::vector<uint8_t> ReadUsbDescriptors(const std::string& device_path);

// V4L2 controls as the two property interfaces, converted: exposure absolute
// (100 µs units) <-> log2 seconds, pan/tilt arc seconds <-> degrees, exposure
// auto menu <-> auto/manual flags, white-balance auto <-> flags.
class V4l2Controls final : public ControlProvider,
                           public std::enable_shared_from_this<V4l2Controls> {
 public:
  static std::shared_ptr<V4l2Controls> Make(Ioctl ioctl);
  std::shared_ptr<PropertyInterface> ProcAmp() override;
  std::shared_ptr<PropertyInterface> CameraControl() override;

  HRESULT Get(bool camera, int32_t property, int32_t* value, int32_t* flags);
  HRESULT Set(bool camera, int32_t property, int32_t value, int32_t flags);
  HRESULT GetRange(bool camera, int32_t property, Range* range);
  HRESULT SetMode(bool camera, int32_t property, int32_t flags);

 private:
  explicit V4l2Controls(Ioctl ioctl) : ioctl_(std::move(ioctl)) {}
  HRESULT WriteMode(uint32_t auto_cid, bool automatic);
  bool HasControl(uint32_t cid);
  Ioctl ioctl_;
};

// Extension-unit requests as UVCIOC_CTRL_QUERY; units from the descriptors given.
class V4l2Xu final : public XuTransport {
 public:
  V4l2Xu(Ioctl ioctl, std::vector<uint8_t> descriptors)
      : ioctl_(std::move(ioctl)), units_(ParseExtensionUnits(descriptors)) {}
  std::vector<ExtensionUnit> Units() override { return units_; }
  int Query(uint8_t unit_id, uint8_t selector, XuQuery query, uint8_t* data,
            uint16_t length) override;

 private:
  Ioctl ioctl_;
  std::vector<ExtensionUnit> units_;
};

}  // namespace platform::capture::controls
