// The synthetic camera at 1080p30 feeds the camera node; frames pass the hand-
// wired chain into the shared frame memory, and a reader in another process
// checks what arrives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "pipeline/main_road.h"
#include "pipeline/vcam/client.h"
#include "pipeline/vcam/testing/reader_process.h"
#include "platform/capture/synthetic/frame_number.h"
#include "platform/testing/test_home.h"

namespace {

// What the reader process saw, sent back through a pipe.
struct ReaderReport {
  vcam::testing::ReadSpan span;
  int undecodable = 0;  // frames without a readable drawn number
  int backwards = 0;    // drawn numbers lower than the one before
  int not_nv12 = 0;     // frames of another format or size
};

constexpr double kReadSeconds = 4.0;

ReaderReport read_frames(const std::string& name) {
  ReaderReport r;
  std::optional<uint32_t> last_drawn;
  r.span = vcam::testing::ReadNewFrames(name, std::chrono::seconds(60), kReadSeconds, [&](const vcam::Frame& f) {
    if (f.format != vcam::kFormatNV12 || f.width != 1920 || f.height != 1080) {
      ++r.not_nv12;
      return true;
    }
    const auto drawn = platform::capture::synthetic::DecodeFrameNumberFromLuma(
        f.pixels.data(), f.width, f.height, f.width);
    if (!drawn) {
      ++r.undecodable;
      return true;
    }
    if (last_drawn && *drawn < *last_drawn) ++r.backwards;
    last_drawn = drawn;
    return true;
  });
  return r;
}

TEST(MainRoad, ReaderInAnotherProcessSeesRisingFrameNumbersAtAbout30PerSecond) {
  const std::string name = "TessikFMOTest-e2e-" + std::to_string(getpid());
  vcam::testing::ReaderProcess<ReaderReport> reader([&] { return read_frames(name); });
  ASSERT_TRUE(reader.started());

  platform::testing::TempHome home;
  setenv("TESSIK_CAMERA", "synthetic", 1);
  auto road = pipeline::MainRoad::Open(pipeline::RoadOptions{1920, 1080, name});
  ASSERT_TRUE(road.ok()) << road.status();
  EXPECT_EQ((*road)->camera_name(), "Tessik Camera - Raw");

  const std::optional<ReaderReport> report = reader.wait();
  const uint64_t in = (*road)->frames_in(), out = (*road)->frames_out();
  road->reset();
  ASSERT_TRUE(report.has_value()) << "the reader sent no report";
  const ReaderReport& r = *report;

  ASSERT_FALSE(r.span.timed_out) << "no frame reached the reader";
  EXPECT_EQ(r.not_nv12, 0);
  EXPECT_EQ(r.undecodable, 0);
  EXPECT_EQ(r.backwards, 0);
  const double fps = (r.span.frames - 1) / r.span.seconds;
  // About 30 per second: never faster than the camera; a two-core machine
  // busy with other tests may lose some frames to the drop rules.
  EXPECT_GE(fps, 15.0) << r.span.frames << " frames in " << r.span.seconds << " s";
  EXPECT_LE(fps, 33.0) << r.span.frames << " frames in " << r.span.seconds << " s";
  EXPECT_GE(in, out);
  std::printf("reader: %d frames in %.2f s (%.1f fps); camera %llu in, %llu published\n", r.span.frames,
              r.span.seconds, fps, static_cast<unsigned long long>(in),
              static_cast<unsigned long long>(out));
}

}  // namespace
