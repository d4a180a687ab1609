#include "platform/capture/controls/attach/attach.h"

#include <gtest/gtest.h>

#include "platform/capture/controls/synthetic_controls.h"
#include "platform/capture/controls/xu.h"
#include "platform/capture/graph.h"
#include "platform/capture/source.h"
#include "platform/capture/synthetic/synthetic_camera.h"
#include "platform/chipsim/chip.h"

// What the UVC and chip layers make of the attached backends is tested in
// uvc/filter_test.cpp and sonix/filter_test.cpp.
namespace platform::capture::controls {
namespace {

using platform::capture::synthetic::SyntheticCamera;

TEST(AttachTest, TheSyntheticCameraGetsItsBackendsOnce) {
  auto camera = SyntheticCamera::Instance();
  ASSERT_TRUE(Attach(camera));
  auto provider = camera->control_provider();
  auto transport = camera->extension_unit();
  EXPECT_NE(provider, nullptr);
  EXPECT_NE(transport, nullptr);
  ASSERT_TRUE(Attach(camera));  // a second attach keeps the same backends
  EXPECT_EQ(camera->control_provider(), provider);
  EXPECT_EQ(camera->extension_unit(), transport);
  EXPECT_FALSE(Attach(nullptr));
}

TEST(AttachTest, ReachedThroughTheCaptureFilterOfTheCamera) {
  auto filter = platform::capture::MakeSourceFilter(SyntheticCamera::Instance());
  EXPECT_NE(ControlsOf(filter), nullptr);
  EXPECT_NE(ExtensionUnitOf(filter), nullptr);
  EXPECT_EQ(ControlsOf(nullptr), nullptr);
}

// The camera's picture follows its control table: untouched, the table's
// defaults leave the picture as it is; every write that goes through reaches
// the picture, modes included, and a refused one changes nothing.
TEST(AttachTest, TheSyntheticCamerasPictureFollowsItsControlTable) {
  using U = SyntheticControls::Unit;
  using platform::capture::synthetic::PictureControls;
  auto camera = std::make_shared<SyntheticCamera>();
  ASSERT_TRUE(Attach(camera));
  EXPECT_EQ(camera->picture_controls(), PictureControls{});
  auto table = SyntheticCameraControls();
  auto proc_amp = table->ProcAmp();
  auto camera_control = table->CameraControl();

  ASSERT_EQ(proc_amp->Set(kSaturation, 0, kFlagManual), S_OK);
  EXPECT_EQ(camera->picture_controls().saturation, 0);
  ASSERT_EQ(camera_control->Set(kZoom, 900, kFlagManual), S_OK);  // clamped, as the table keeps it
  EXPECT_EQ(camera->picture_controls().zoom, 500);
  ASSERT_EQ(proc_amp->SetMode(kWhiteBalance, kFlagManual), S_OK);
  EXPECT_FALSE(camera->picture_controls().white_balance_auto);
  ASSERT_EQ(camera_control->SetMode(kExposure, kFlagManual), S_OK);
  EXPECT_FALSE(camera->picture_controls().exposure_auto);
  ASSERT_EQ(camera_control->Set(kRoll, 3, kFlagManual), S_OK);
  EXPECT_EQ(camera->picture_controls().roll, 3);
  table->FailNext(U::kProcAmp, kBrightness, E_FAIL);
  EXPECT_NE(proc_amp->Set(kBrightness, 40, kFlagManual), S_OK);
  EXPECT_EQ(camera->picture_controls().brightness, 0);

  // Back to the table's defaults: the picture is as it was.
  for (auto [unit, property] :
       {std::pair<U, int32_t>{U::kProcAmp, kSaturation}, {U::kCamera, kZoom}, {U::kCamera, kRoll}}) {
    auto iface = unit == U::kProcAmp ? proc_amp : camera_control;
    ASSERT_EQ(iface->Set(property, table->entry(unit, property).range.def, kFlagManual), S_OK);
  }
  ASSERT_EQ(proc_amp->Set(kWhiteBalance, 0, kFlagAuto), S_OK);
  ASSERT_EQ(camera_control->Set(kExposure, 0, kFlagAuto), S_OK);
  EXPECT_EQ(camera->picture_controls(), PictureControls{});
}

// The chip's white-balance gains reach the picture as the chip layer writes
// them (big-endian words R, G, B and their check); a write the chip refuses
// changes nothing, and the chip's power-on gains leave the picture as it is.
TEST(AttachTest, TheSyntheticCamerasPictureFollowsTheChipsGains) {
  using platform::capture::synthetic::PictureControls;
  auto camera = std::make_shared<SyntheticCamera>();
  ASSERT_TRUE(Attach(camera));
  EXPECT_EQ(camera->picture_controls(), PictureControls{});
  auto xu = camera->extension_unit();
  const uint8_t unit = SyntheticChip()->config().chip_unit_id;
  uint8_t warmer[8] = {0x00, 150, 0x00, 128, 0x00, 100, 0x01, 122};
  ASSERT_EQ(xu->Query(unit, 24, XuQuery::kSetCur, warmer, 8), 0);
  PictureControls c = camera->picture_controls();
  EXPECT_EQ(c.chip_red, 150);
  EXPECT_EQ(c.chip_green, 128);
  EXPECT_EQ(c.chip_blue, 100);
  SyntheticChip()->FailNextSets(1);
  uint8_t refused[8] = {0x00, 90, 0x00, 90, 0x00, 90, 0x01, 0x0E};
  EXPECT_NE(xu->Query(unit, 24, XuQuery::kSetCur, refused, 8), 0);
  EXPECT_EQ(camera->picture_controls().chip_red, 150);
  uint8_t neutral[8] = {0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x01, 0x80};
  ASSERT_EQ(xu->Query(unit, 24, XuQuery::kSetCur, neutral, 8), 0);
  EXPECT_EQ(camera->picture_controls(), PictureControls{});
}

}  // namespace
}  // namespace platform::capture::controls
