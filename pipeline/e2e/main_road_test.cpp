// The synthetic camera at 1080p30 feeds the camera node; frames pass the hand-
// wired chain into the shared frame memory, and a reader in another process
// checks what arrives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "pipeline/main_road.h"
#include "pipeline/testing/numbered_frames.h"
#include "pipeline/vcam/testing/reader_process.h"
#include "platform/testing/test_home.h"

namespace {

using pipeline::testing::NumberedFrames;

// The reader takes this many frames, however long a loaded machine needs for them.
constexpr int kFrames = 60;

TEST(MainRoad, ReaderInAnotherProcessSeesEachCameraFrameAtMostOnceInRisingOrder) {
  const std::string name = "TessikFMOTest-e2e-" + std::to_string(getpid());
  // Taken here: the reader may first run after the road has opened.
  const auto before_open = std::chrono::steady_clock::now();
  vcam::testing::ReaderProcess<NumberedFrames> reader([&] {
    return pipeline::testing::ReadNumberedFrames(name, 1920, 1080, kFrames, before_open);
  });
  ASSERT_TRUE(reader.started());

  platform::testing::TempHome home;
  setenv("TESSIK_CAMERA", "synthetic", 1);
  auto road = pipeline::MainRoad::Open(pipeline::RoadOptions{1920, 1080, name});
  ASSERT_TRUE(road.ok()) << road.status();
  EXPECT_EQ((*road)->camera_name(), "Tessik Camera - Raw");

  const std::optional<NumberedFrames> report = reader.wait();
  const uint64_t in = (*road)->frames_in(), out = (*road)->frames_out();
  road->reset();
  ASSERT_TRUE(report.has_value()) << "the reader sent no report";
  const NumberedFrames& r = *report;

  ASSERT_FALSE(r.span.timed_out) << "no frame reached the reader";
  EXPECT_EQ(r.span.frames, kFrames);
  EXPECT_EQ(r.not_nv12, 0);
  EXPECT_EQ(r.undecodable, 0);
  EXPECT_EQ(r.backwards, 0);
  // Never faster than the camera: a busy machine may lose frames to the drop
  // rules, but no camera frame comes out twice.
  EXPECT_EQ(r.repeated, 0);
  // Nor faster than its 30 a second (the first frame of a stream comes at once).
  EXPECT_LE(r.most_ahead, 3.0);
  EXPECT_GE(in, out);
  EXPECT_GE(out, uint64_t(kFrames));
  const double fps = (r.span.frames - 1) / r.span.seconds;
  std::printf("reader: %d frames in %.2f s (%.1f fps); camera %llu in, %llu published\n", r.span.frames,
              r.span.seconds, fps, static_cast<unsigned long long>(in),
              static_cast<unsigned long long>(out));
}

}  // namespace
