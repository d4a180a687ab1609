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
  // White-balance gains R, G, B and their check word, big-endian: each at one
  // (128), the default the chip layer reports for them.
  uint8_t awb[8] = {0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x01, 0x80};
  const chipsim::ChipConfig& config = chip.config();
  chip.Query(config.chip_unit_id, 24, chipsim::kSetCur, awb, 8);
}

// The picture's side of the control table and the chip: what the camera's
// processing is given, in the table's units.
platform::capture::synthetic::PictureControls PictureControlsOf(const SyntheticControls& table,
                                                                 const chipsim::Chip& chip) {
  using U = SyntheticControls::Unit;
  auto value = [&](U unit, int32_t property) { return table.entry(unit, property).value; };
  auto automatic = [&](U unit, int32_t property) { return table.entry(unit, property).flags == kFlagAuto; };
  platform::capture::synthetic::PictureControls c;
  c.exposure = value(U::kCamera, kExposure);
  c.exposure_auto = automatic(U::kCamera, kExposure);
  c.zoom = value(U::kCamera, kZoom);
  c.pan = value(U::kCamera, kPan);
  c.tilt = value(U::kCamera, kTilt);
  c.roll = value(U::kCamera, kRoll);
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
  const chipsim::Chip::AwbGains gains = chip.awb_gains();
  c.chip_red = gains.red, c.chip_green = gains.green, c.chip_blue = gains.blue;
  return c;
}

using platform::capture::synthetic::SyntheticCamera;

// A camera whose picture follows a control table and a chip.
struct Follower {
  std::weak_ptr<SyntheticControls> table;
  std::weak_ptr<chipsim::Chip> chip;
  std::weak_ptr<SyntheticCamera> camera;
};

struct Followers {
  std::mutex mutex;
  std::vector<Follower> list;  // guarded by mutex
  // Held while a camera is given new values, so that an update made from an
  // older state of the table or the chip never lands after a newer one.
  std::mutex update_mutex;
};

Followers& followers() {
  static auto* f = new Followers;
  return *f;
}

// False once the camera, its table or its chip is gone.
bool Update(const Follower& f) {
  auto camera = f.camera.lock();
  auto table = f.table.lock();
  auto chip = f.chip.lock();
  if (!camera || !table || !chip) return false;
  std::lock_guard lock(followers().update_mutex);
  camera->SetPictureControls(PictureControlsOf(*table, *chip));
  return true;
}

// Every camera that follows `chip`, after a write of its gains.
void UpdateCamerasOf(const chipsim::Chip* chip) {
  std::vector<Follower> list;
  {
    std::lock_guard lock(followers().mutex);
    list = followers().list;
  }
  for (const Follower& f : list)
    if (auto c = f.chip.lock(); c.get() == chip) Update(f);
}

// The camera's picture follows the table and the chip from now on, as long as
// the camera lives. A camera attached again (every connect attaches) keeps its
// one observer.
void Follow(const std::shared_ptr<SyntheticControls>& table, const std::shared_ptr<chipsim::Chip>& chip,
            const std::shared_ptr<SyntheticCamera>& camera) {
  Follower follower{table, chip, camera};
  {
    std::lock_guard lock(followers().mutex);
    auto& list = followers().list;
    std::erase_if(list, [](const Follower& f) { return f.table.expired() || f.camera.expired() || f.chip.expired(); });
    for (const Follower& f : list)
      if (f.table.lock() == table && f.camera.lock() == camera) return;
    list.push_back(follower);
  }
  table->AddObserver([follower] { return Update(follower); });
}

}  // namespace

std::shared_ptr<chipsim::Chip> SyntheticChip() {
  static const std::shared_ptr<chipsim::Chip> chip = [] {
    auto c = std::make_shared<chipsim::Chip>();
    SeedFactoryState(*c);
    c->SetAwbObserver([chip = c.get()] { UpdateCamerasOf(chip); });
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
  if (auto camera = std::dynamic_pointer_cast<SyntheticCamera>(source)) {
    if (!source->control_provider()) {
      source->set_control_provider(SyntheticCameraControls());
      Follow(SyntheticCameraControls(), SyntheticChip(), camera);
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
