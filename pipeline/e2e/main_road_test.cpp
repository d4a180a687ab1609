// The synthetic camera at 1080p30 feeds the camera node; frames pass the hand-
// wired chain into the shared frame memory, and a reader in another process
// checks what arrives.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "pipeline/main_road.h"
#include "pipeline/vcam/client.h"
#include "platform/capture/synthetic/frame_number.h"
#include "platform/testing/test_home.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the reader process saw, sent back through a pipe.
struct ReaderReport {
  int frames = 0;          // distinct frames read
  int undecodable = 0;     // frames without a readable drawn number
  int backwards = 0;       // drawn numbers lower than the one before
  int not_nv12 = 0;        // frames of another format or size
  double seconds = 0;      // from the first frame to the last
  bool timed_out = false;  // no frame within the start-up time
};

constexpr double kReadSeconds = 4.0;

// Polls the memory as a consumer would, a few times per frame interval.
ReaderReport read_frames(const std::string& name) {
  ReaderReport r;
  auto client = vcam::CreateClient(name);
  const auto give_up = Clock::now() + std::chrono::seconds(60);
  std::optional<Clock::time_point> first, last;
  int32_t last_slot_number = 0;
  std::optional<uint32_t> last_drawn;
  while (Clock::now() < give_up) {
    if (first && Clock::now() - *first > std::chrono::duration<double>(kReadSeconds)) break;
    auto got = client->GetFrame();
    if (!got.ok() || got.value == nullptr || got.value->number == last_slot_number) {
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
      continue;
    }
    const vcam::Frame& f = *got.value;
    last_slot_number = f.number;
    last = Clock::now();
    if (!first) first = last;
    ++r.frames;
    if (f.format != vcam::kFormatNV12 || f.width != 1920 || f.height != 1080) {
      ++r.not_nv12;
      continue;
    }
    const auto drawn = platform::capture::synthetic::DecodeFrameNumberFromLuma(
        f.pixels.data(), f.width, f.height, f.width);
    if (!drawn) {
      ++r.undecodable;
      continue;
    }
    if (last_drawn && *drawn < *last_drawn) ++r.backwards;
    last_drawn = drawn;
  }
  r.timed_out = !first.has_value();
  if (first) r.seconds = std::chrono::duration<double>(*last - *first).count();
  return r;
}

TEST(MainRoad, ReaderInAnotherProcessSeesRisingFrameNumbersAtAbout30PerSecond) {
  const std::string name = "TessikFMOTest-e2e-" + std::to_string(getpid());
  int report_pipe[2];
  ASSERT_EQ(pipe(report_pipe), 0);
  // The reader is forked before any thread or OpenCL state exists.
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    close(report_pipe[0]);
    const ReaderReport r = read_frames(name);
    (void)!write(report_pipe[1], &r, sizeof r);
    _exit(0);
  }
  close(report_pipe[1]);

  platform::testing::TempHome home;
  setenv("TESSIK_CAMERA", "synthetic", 1);
  auto road = pipeline::MainRoad::Open(pipeline::RoadOptions{1920, 1080, name});
  if (!road.ok()) {
    kill(reader, SIGKILL);
    waitpid(reader, nullptr, 0);
    FAIL() << road.status();
  }
  EXPECT_EQ((*road)->camera_name(), "Tessik Camera - Raw");

  ReaderReport r;
  const ssize_t n = read(report_pipe[0], &r, sizeof r);
  close(report_pipe[0]);
  waitpid(reader, nullptr, 0);
  const uint64_t in = (*road)->frames_in(), out = (*road)->frames_out();
  road->reset();
  ASSERT_EQ(n, static_cast<ssize_t>(sizeof r));

  ASSERT_FALSE(r.timed_out) << "no frame reached the reader";
  EXPECT_EQ(r.not_nv12, 0);
  EXPECT_EQ(r.undecodable, 0);
  EXPECT_EQ(r.backwards, 0);
  const double fps = (r.frames - 1) / r.seconds;
  // About 30 per second: never faster than the camera; a two-core machine
  // busy with other tests may lose some frames to the drop rules.
  EXPECT_GE(fps, 15.0) << r.frames << " frames in " << r.seconds << " s";
  EXPECT_LE(fps, 33.0) << r.frames << " frames in " << r.seconds << " s";
  EXPECT_GE(in, out);
  std::printf("reader: %d frames in %.2f s (%.1f fps); camera %llu in, %llu published\n", r.frames,
              r.seconds, fps, static_cast<unsigned long long>(in),
              static_cast<unsigned long long>(out));
}

}  // namespace
