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
#include "pipeline/testing/numbered_frames.h"
#include "pipeline/vcam/testing/reader_process.h"
#include "platform/testing/test_home.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

using Clock = std::chrono::steady_clock;
using pipeline::testing::NumberedFrames;
// The reader takes this many frames, however long a loaded machine needs for them.
constexpr int kFrames = 60;

int Sum(const std::vector<int>& rates) {
  int sum = 0;
  for (int rate : rates) sum += rate;
  return sum;
}

// The values of every ("image_pipe", event) the program sent to the services library.
std::vector<int> Rates(const std::string& event) {
  std::vector<int> out;
  for (const auto& e : platform::vandrel::testing::published()) {
    if (e.topic == "image_pipe" && e.event == event) out.push_back(nlohmann::json::parse(e.data).get<int>());
  }
  return out;
}

TEST(OwnerChain, AReaderElsewhereSeesRisingFramesAndTheRatesReachTheServicesLibrary) {
  const std::string name = "TessikFMOTest-owner-e2e-" + std::to_string(getpid());
  // Taken here: the reader may first run after the road has opened.
  const auto before_open = Clock::now();
  vcam::testing::ReaderProcess<NumberedFrames> reader([&] {
    return pipeline::testing::ReadNumberedFrames(name, 1920, 1080, kFrames, before_open);
  });
  ASSERT_TRUE(reader.started());

  platform::testing::TempHome home;
  setenv("TESSIK_CAMERA", "synthetic", 1);
  platform::vandrel::testing::reset();
  backend::OwnerRoadOptions options;
  options.pipeline.mapping_name = name;
  auto road = backend::OwnerRoad::Open(running_endpoint(), options);
  ASSERT_TRUE(road.ok()) << road.status();
  EXPECT_EQ((*road)->camera_name(), "Tessik Camera - Raw");

  const std::optional<NumberedFrames> report = reader.wait();
  // The first rates come about 2 s after the first frame; a few periods more.
  const auto give_up = Clock::now() + std::chrono::seconds(60);
  while ((Rates("fps_input").size() < 3 || Rates("fps_output").size() < 3) && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The rates before the camera's count: each one counts frames the camera
  // had handed over by then.
  const std::vector<int> rates_in = Rates("fps_input"), rates_out = Rates("fps_output");
  const uint64_t in = (*road)->frames_in();
  road->reset();
  ASSERT_TRUE(report.has_value()) << "the reader sent no report";
  const NumberedFrames& r = *report;

  ASSERT_FALSE(r.span.timed_out) << "no frame reached the reader";
  EXPECT_EQ(r.span.frames, kFrames);
  EXPECT_EQ(r.not_nv12, 0);
  EXPECT_GE(r.measured, 3) << "the drawn frame numbers did not survive the chain";
  EXPECT_EQ(r.backwards, 0);
  // Never more frames than the camera made: no camera frame comes out twice.
  EXPECT_EQ(r.repeated, 0);
  // Nor faster than its 30 a second (the first frame of a stream comes at once).
  EXPECT_LE(r.most_ahead, 3.0);

  ASSERT_GE(rates_in.size(), 3u);
  ASSERT_GE(rates_out.size(), 3u);
  // Each period's count is of frames that really passed: all the periods
  // together never count more than the camera handed over (the first period
  // is dropped and the last, cut short by the teardown's stop, is not sent),
  // and frames flowed in some period.
  for (const std::vector<int>* rates : {&rates_in, &rates_out}) {
    EXPECT_LE(uint64_t(Sum(*rates)), in) << nlohmann::json(*rates).dump() << " for " << in << " camera frames";
    EXPECT_GT(*std::max_element(rates->begin(), rates->end()), 0) << nlohmann::json(*rates).dump();
    EXPECT_GE(*std::min_element(rates->begin(), rates->end()), 0) << nlohmann::json(*rates).dump();
  }
  const double fps = (r.span.frames - 1) / r.span.seconds;
  std::printf("reader: %d frames in %.2f s (%.1f fps); camera frames in: %llu; fps_input %s; fps_output %s\n",
              r.span.frames, r.span.seconds, fps, static_cast<unsigned long long>(in),
              nlohmann::json(rates_in).dump().c_str(), nlohmann::json(rates_out).dump().c_str());
}

}  // namespace
