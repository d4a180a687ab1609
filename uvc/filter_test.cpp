// The UVC accessor over the controls the capture layer attaches to a camera.
#include <gtest/gtest.h>

#include "platform/capture/controls/attach/attach.h"
#include "platform/capture/graph.h"
#include "platform/capture/synthetic/synthetic_camera.h"
#include "uvc/uvc.h"

namespace uvc {
namespace {

using platform::capture::synthetic::SyntheticCamera;

// Attaching comes first, as the accessor is built from the camera's own control provider.
// Brightness starts at -1 so that the expected 0 can only come from Get.
TEST(UvcFilterTest, TheSyntheticCameraAnswersUvcRequests) {
  auto camera = SyntheticCamera::Instance();
  ASSERT_TRUE(platform::capture::controls::Attach(camera));
  auto uvc = Create(camera->control_provider());
  ASSERT_NE(uvc, nullptr);
  int32_t brightness = -1;
  ASSERT_EQ(uvc->Get(kBrightness, brightness), std::nullopt);
  EXPECT_EQ(brightness, 0);
}

// Takes the overload for filters and makes no Attach call of its own; a non-null result means both
// property interfaces were found.
TEST(UvcFilterTest, ReachedThroughTheCaptureFilterOfTheCamera) {
  EXPECT_NE(Create(platform::capture::MakeSourceFilter(SyntheticCamera::Instance())), nullptr);
}

}  // namespace
}  // namespace uvc
