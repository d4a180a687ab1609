#include "platform/capture/controls/attach/attach.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/capture/controls/synthetic_controls.h"
#include "platform/capture/controls/synthetic_xu.h"
#include "platform/capture/controls/v4l2.h"
#include "platform/capture/graph.h"
#include "platform/capture/source.h"
#include "platform/capture/synthetic/synthetic_camera.h"
#include "platform/capture/v4l2/v4l2_device.h"
#include "platform/chipsim/chip.h"

namespace platform::capture::controls {
namespace {

void SeedFactoryState(chipsim::Chip& chip) {
  auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  chip.SetRomRecord(0xBFF8, "215R", 1);
  // Firmware version fields where a 0x90 chip keeps them.
  chip.set_flash(0x2000, bytes("2026-11-02"));
  chip.set_flash(0x2012, bytes("TC-0601-SM"));
  chip.set_flash(0x201C, bytes("1123456789"));
  chip.set_flash(0x200A, bytes("02.06"));
  chip.set_flash(0x3E070, bytes("TSK0000000000001"));
  // White-balance gains R, G, B and their check word, big-endian.
  uint8_t awb[8] = {0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x03, 0x00};
  const chipsim::ChipConfig& config = chip.config();
  chip.Query(config.chip_unit_id, 24, chipsim::kSetCur, awb, 8);
}

// The picture's side of the control table: what the camera's processing is
// given, in the table's units.
platform::capture::synthetic::PictureControls PictureControlsOf(const SyntheticControls& table) {
  using U = SyntheticControls::Unit;
  auto value = [&](U unit, int32_t property) { return table.entry(unit, property).value; };
  auto automatic = [&](U unit, int32_t property) { return table.entry(unit, property).flags == kFlagAuto; };
  platform::capture::synthetic::PictureControls c;
  c.exposure = value(U::kCamera, kExposure);
  c.exposure_auto = automatic(U::kCamera, kExposure);
  c.zoom = value(U::kCamera, kZoom);
  c.pan = value(U::kCamera, kPan);
  c.tilt = value(U::kCamera, kTilt);
  c.brightness = value(U::kProcAmp, kBrightness);
  c.contrast = value(U::kProcAmp, kContrast);
  c.hue = value(U::kProcAmp, kHue);
  c.saturation = value(U::kProcAmp, kSaturation);
  c.sharpness = value(U::kProcAmp, kSharpness);
  c.gamma = value(U::kProcAmp, kGamma);
  c.white_balance = value(U::kProcAmp, kWhiteBalance);
  c.white_balance_auto = automatic(U::kProcAmp, kWhiteBalance);
  c.backlight = value(U::kProcAmp, kBacklightCompensation);
  c.gain = value(U::kProcAmp, kGain);
  return c;
}

// The camera's picture follows the table from now on, as long as the camera lives.
// A camera attached again (every connect attaches) keeps its one observer.
void FollowTable(const std::shared_ptr<SyntheticControls>& table,
                 const std::shared_ptr<platform::capture::synthetic::SyntheticCamera>& camera) {
  static std::mutex followed_mutex;
  static std::vector<std::pair<std::weak_ptr<SyntheticControls>,
                               std::weak_ptr<platform::capture::synthetic::SyntheticCamera>>>
      followed;
  {
    std::lock_guard lock(followed_mutex);
    std::erase_if(followed, [](const auto& f) { return f.first.expired() || f.second.expired(); });
    for (const auto& f : followed)
      if (f.first.lock() == table && f.second.lock() == camera) return;
    followed.emplace_back(table, camera);
  }
  std::weak_ptr<platform::capture::synthetic::SyntheticCamera> weak = camera;
  std::weak_ptr<SyntheticControls> weak_table = table;
  auto follow = [weak, weak_table] {
    auto camera = weak.lock();
    auto table = weak_table.lock();
    if (!camera || !table) return false;
    camera->SetPictureControls(PictureControlsOf(*table));
    return true;
  };
  table->AddObserver(std::move(follow));
}

}  // namespace

std::shared_ptr<chipsim::Chip> SyntheticChip() {
  static const std::shared_ptr<chipsim::Chip> chip = [] {
    auto c = std::make_shared<chipsim::Chip>();
    SeedFactoryState(*c);
    return c;
  }();
  return chip;
}

std::shared_ptr<SyntheticControls> SyntheticCameraControls() {
  static const std::shared_ptr<SyntheticControls> controls = SyntheticControls::Make();
  return controls;
}

bool Attach(const std::shared_ptr<platform::capture::SourceDevice>& source) {
  if (!source) return false;
  if (source->control_provider() && source->extension_unit()) return true;
  if (auto camera = std::dynamic_pointer_cast<platform::capture::synthetic::SyntheticCamera>(source)) {
    if (!source->control_provider()) {
      source->set_control_provider(SyntheticCameraControls());
      FollowTable(SyntheticCameraControls(), camera);
    }
    if (!source->extension_unit()) source->set_extension_unit(std::make_shared<SyntheticXu>(SyntheticChip()));
    return true;
  }
  if (auto v4l2 = std::dynamic_pointer_cast<platform::capture::v4l2::V4l2Device>(source)) {
    Ioctl ioctl = OpenDeviceIoctl(v4l2->node());
    if (!ioctl) return false;
    if (!source->control_provider()) source->set_control_provider(V4l2Controls::Make(ioctl));
    if (!source->extension_unit())
      source->set_extension_unit(std::make_shared<V4l2Xu>(ioctl, ReadUsbDescriptors(v4l2->node())));
    return true;
  }
  return false;
}

std::shared_ptr<ControlProvider> ControlsOf(const std::shared_ptr<platform::capture::Filter>& filter) {
  auto source = filter ? filter->source() : nullptr;
  if (!Attach(source)) return nullptr;
  return source->control_provider();
}

std::shared_ptr<XuTransport> ExtensionUnitOf(const std::shared_ptr<platform::capture::Filter>& filter) {
  auto source = filter ? filter->source() : nullptr;
  if (!Attach(source)) return nullptr;
  return source->extension_unit();
}

}  // namespace platform::capture::controls
