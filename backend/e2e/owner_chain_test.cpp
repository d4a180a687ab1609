// The synthetic camera at 1080p30 feeds the pipeline owner's chain under a
// backend loop; a reader in another process checks the frames that reach the
// shared frame memory, and the watchdogs' rates reach the services library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "backend/owner_road.h"
#include "bus/test_endpoint.h"
#include "pipeline/vcam/client.h"
#include "pipeline/vcam/testing/reader_process.h"
#include "platform/capture/synthetic/frame_number.h"
#include "platform/testing/test_home.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kReadSeconds = 4.0;
// Frames per second below which the road has stalled rather than slowed.
constexpr double kFloor = 3.0;

struct ReaderReport {
  vcam::testing::ReadSpan span;
  int measured = 0;   // frames whose drawn number could be read
  int backwards = 0;  // drawn numbers lower than the one before
  int not_nv12 = 0;   // frames of another format or size
};

ReaderReport ReadFrames(const std::string& name) {
  ReaderReport r;
  std::optional<uint32_t> last_drawn;
  r.span = vcam::testing::ReadNewFrames(name, std::chrono::seconds(90), kReadSeconds, [&](const vcam::Frame& f) {
    if (f.format != vcam::kFormatNV12 || f.width != 1920 || f.height != 1080) {
      ++r.not_nv12;
      return true;
    }
    const auto drawn =
        platform::capture::synthetic::DecodeFrameNumberFromLuma(f.pixels.data(), f.width, f.height, f.width);
    if (!drawn) return true;
    ++r.measured;
    if (last_drawn && *drawn < *last_drawn) ++r.backwards;
    last_drawn = drawn;
    return true;
  });
  return r;
}

// The values of every ("image_pipe", event) the program sent to the services library.
std::vector<int> Rates(const std::string& event) {
  std::vector<int> out;
  for (const auto& e : platform::vandrel::testing::published()) {
    if (e.topic == "image_pipe" && e.event == event) out.push_back(nlohmann::json::parse(e.data).get<int>());
  }
  return out;
}

TEST(OwnerChain, AReaderElsewhereSeesRisingFramesAtAbout30AndTheRatesReachTheServicesLibrary) {
  const std::string name = "TessikFMOTest-owner-e2e-" + std::to_string(getpid());
  vcam::testing::ReaderProcess<ReaderReport> reader([&] { return ReadFrames(name); });
  ASSERT_TRUE(reader.started());

  platform::testing::TempHome home;
  setenv("TESSIK_CAMERA", "synthetic", 1);
  platform::vandrel::testing::reset();
  backend::OwnerRoadOptions options;
  options.pipeline.mapping_name = name;
  auto road = backend::OwnerRoad::Open(running_endpoint(), options);
  ASSERT_TRUE(road.ok()) << road.status();
  EXPECT_EQ((*road)->camera_name(), "Tessik Camera - Raw");

  const std::optional<ReaderReport> report = reader.wait();
  // The first rates come about 2 s after the first frame; a few periods more.
  const auto give_up = Clock::now() + std::chrono::seconds(30);
  while ((Rates("fps_input").size() < 3 || Rates("fps_output").size() < 3) && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const uint64_t in = (*road)->frames_in();
  road->reset();
  ASSERT_TRUE(report.has_value()) << "the reader sent no report";
  const ReaderReport& r = *report;

  ASSERT_FALSE(r.span.timed_out) << "no frame reached the reader";
  EXPECT_EQ(r.not_nv12, 0);
  EXPECT_GE(r.measured, 3) << "the drawn frame numbers did not survive the chain";
  EXPECT_EQ(r.backwards, 0);
  const double fps = (r.span.frames - 1) / r.span.seconds;
  // About 30 on an idle machine (the camera's rate, never more). The whole
  // chain runs on the CPU device here, so a machine busy with other work
  // loses many frames to the drop rules (the camera side too); the floors
  // only catch a stalled road.
  EXPECT_GE(fps, kFloor) << r.span.frames << " frames in " << r.span.seconds << " s";
  EXPECT_LE(fps, 33.0) << r.span.frames << " frames in " << r.span.seconds << " s";

  const std::vector<int> rates_in = Rates("fps_input"), rates_out = Rates("fps_output");
  ASSERT_GE(rates_in.size(), 3u);
  ASSERT_GE(rates_out.size(), 3u);
  // The last period may be cut short by the teardown's stop; it is not sent.
  // Each period's count: never more than the camera gives, and frames flowed.
  for (const std::vector<int>* rates : {&rates_in, &rates_out}) {
    int most = 0;
    for (int rate : *rates) {
      EXPECT_LE(rate, 33);
      most = std::max(most, rate);
    }
    EXPECT_GE(most, kFloor) << nlohmann::json(*rates).dump();
  }
  std::printf("reader: %d frames in %.2f s (%.1f fps); camera frames in: %llu; fps_input %s; fps_output %s\n",
              r.span.frames, r.span.seconds, fps, static_cast<unsigned long long>(in),
              nlohmann::json(rates_in).dump().c_str(), nlohmann::json(rates_out).dump().c_str());
}

}  // namespace
