#include "platform/capture/controls/attach/attach.h"

#include <gtest/gtest.h>

#include "platform/capture/graph.h"
#include "platform/capture/source.h"
#include "platform/capture/synthetic/synthetic_camera.h"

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

}  // namespace
}  // namespace platform::capture::controls
