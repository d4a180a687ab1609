#include "platform/capture/controls/attach/attach.h"

#include <gtest/gtest.h>

#include "platform/capture/graph.h"
#include "platform/capture/source.h"
#include "platform/capture/synthetic/synthetic_camera.h"
#include "sonix/commands.h"
#include "sonix/dshow.h"
#include "uvc/uvc.h"

namespace controls {
namespace {

TEST(AttachTest, TheSyntheticCameraAnswersUvcAndChipRequests) {
  auto camera = platform::capture::synthetic::SyntheticCamera::Instance();
  ASSERT_TRUE(Attach(camera));
  auto provider = camera->control_provider();
  auto transport = camera->extension_unit();
  ASSERT_TRUE(Attach(camera));  // a second attach keeps the same backends
  EXPECT_EQ(camera->control_provider(), provider);
  EXPECT_EQ(camera->extension_unit(), transport);

  auto uvc = uvc::Create(provider);
  ASSERT_NE(uvc, nullptr);
  int32_t brightness = -1;
  ASSERT_EQ(uvc->Get(uvc::kBrightness, brightness), std::nullopt);
  EXPECT_EQ(brightness, 0);

  auto chip = sonix::Create(transport);
  ASSERT_NE(chip, nullptr);
  std::string serial, version;
  ASSERT_TRUE(sonix::SerialNumberRead(chip, serial));
  EXPECT_EQ(serial, "TSK0000000000001");
  ASSERT_TRUE(sonix::FirmwareVersionRead(chip, version));
  EXPECT_EQ(version.substr(0, 5), "02.06");
  sonix::AwbGains gains;
  ASSERT_TRUE(sonix::AwbGainRead(chip, gains));
  EXPECT_EQ(gains.g, 256.0f);
  EXPECT_FALSE(Attach(nullptr));
}

}  // namespace
}  // namespace controls

namespace controls {
namespace {

TEST(AttachTest, ReachedThroughTheCaptureFilterOfTheCamera) {
  auto filter = platform::capture::MakeSourceFilter(platform::capture::synthetic::SyntheticCamera::Instance());
  EXPECT_NE(ControlsOf(filter), nullptr);
  EXPECT_NE(ExtensionUnitOf(filter), nullptr);
  EXPECT_NE(uvc::Create(filter), nullptr);
  EXPECT_NE(sonix::Create(filter), nullptr);
  EXPECT_EQ(ControlsOf(nullptr), nullptr);
}

}  // namespace
}  // namespace controls
