// The chip accessor over the extension unit the capture layer attaches to a camera.
#include <gtest/gtest.h>

#include "platform/capture/controls/attach/attach.h"
#include "platform/capture/graph.h"
#include "platform/capture/synthetic/synthetic_camera.h"
#include "sonix/commands.h"
#include "sonix/dshow.h"

namespace sonix {
namespace {

using platform::capture::synthetic::SyntheticCamera;

TEST(SonixFilterTest, TheSyntheticCameraAnswersChipRequests) {
  auto camera = SyntheticCamera::Instance();
  ASSERT_TRUE(controls::Attach(camera));
  auto chip = Create(camera->extension_unit());
  ASSERT_NE(chip, nullptr);
  std::string serial, version;
  ASSERT_TRUE(SerialNumberRead(chip, serial));
  EXPECT_EQ(serial, "TSK0000000000001");
  ASSERT_TRUE(FirmwareVersionRead(chip, version));
  EXPECT_EQ(version.substr(0, 5), "02.06");
  AwbGains gains;
  ASSERT_TRUE(AwbGainRead(chip, gains));
  EXPECT_EQ(gains.g, 128.0f);  // one, as the chip layer reports its default
}

TEST(SonixFilterTest, ReachedThroughTheCaptureFilterOfTheCamera) {
  EXPECT_NE(Create(platform::capture::MakeSourceFilter(SyntheticCamera::Instance())), nullptr);
}

}  // namespace
}  // namespace sonix
