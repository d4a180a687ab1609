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
  int repeated = 0;     // drawn numbers equal to the one before: a camera frame delivered twice
  // The most a drawn number ran ahead of 30 a second since before the road
  // opened; the camera, paced and never bursting, keeps it at 1 or less.
  double most_ahead = -1e9;
  int not_nv12 = 0;     // frames of another format or size
};

// The reader takes this many frames, however long a loaded machine needs for them.
constexpr int kFrames = 60;

ReaderReport read_frames(const std::string& name, std::chrono::steady_clock::time_point opened_after) {
  ReaderReport r;
  std::optional<uint32_t> last_drawn;
  int seen = 0;
  r.span = vcam::testing::ReadNewFrames(name, std::chrono::seconds(120), std::nullopt, [&](const vcam::Frame& f) {
    ++seen;
    if (f.format != vcam::kFormatNV12 || f.width != 1920 || f.height != 1080) {
      ++r.not_nv12;
      return seen < kFrames;
    }
    const auto drawn = platform::capture::synthetic::DecodeFrameNumberFromLuma(
        f.pixels.data(), f.width, f.height, f.width);
    if (!drawn) {
      ++r.undecodable;
      return seen < kFrames;
    }
    if (last_drawn && *drawn < *last_drawn) ++r.backwards;
    if (last_drawn && *drawn == *last_drawn) ++r.repeated;
    const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened_after).count();
    r.most_ahead = std::max(r.most_ahead, *drawn - 30 * since);
    last_drawn = drawn;
    return seen < kFrames;
  });
  return r;
}

TEST(MainRoad, ReaderInAnotherProcessSeesEachCameraFrameAtMostOnceInRisingOrder) {
  const std::string name = "TessikFMOTest-e2e-" + std::to_string(getpid());
  // Taken here: the reader may first run after the road has opened.
  const auto before_open = std::chrono::steady_clock::now();
  vcam::testing::ReaderProcess<ReaderReport> reader([&] { return read_frames(name, before_open); });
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
