// The backend as the program runs it (backend_harness.h) on the synthetic camera.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "backend/e2e/backend_harness.h"
#include "bus/test_endpoint.h"
#include "pipeline/vcam/client.h"
#include "platform/capture/controls/attach/attach.h"
#include "platform/capture/controls/synthetic_controls.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The first frame waits for the OpenCL kernels to be built, slow under sanitizers.
constexpr auto kFirstFrameLimit = 120s;

using backend_testing::Backend;
using backend_testing::Ok;

TEST(DeviceEndToEnd, TheSyntheticCameraThroughTheBackend) {
  Backend backend;
  Json scan = backend.Request("raw.scan", nullptr);
  ASSERT_TRUE(scan["result"].is_object()) << scan.dump();
  std::string id;
  Json sizes;
  for (const auto& [key, camera] : scan["result"].items()) {
    if (camera["name"] == "Tessik Camera - Raw") {
      id = key;
      sizes = camera["resolutions_list"];
    }
  }
  ASSERT_FALSE(id.empty()) << scan.dump();
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(backend.Seen("raw", "raw_list").size(), 1u);

  EXPECT_EQ(backend.Request("raw.set", id), Ok(true));
  EXPECT_EQ(backend.Seen("raw", "raw_id"), (std::vector<Json>{id}));

  EXPECT_EQ(backend.Request("uvc.connect", nullptr), Ok(true));
  auto infos = backend.Seen("uvc", "uvc_info");
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0], Json::object());
  EXPECT_TRUE(infos[1].contains("brightness")) << infos[1].dump();
  auto features = backend.Seen("uvc", "features");
  ASSERT_EQ(features.size(), 2u);
  EXPECT_EQ(features[0], Json::array());
  EXPECT_EQ(features[1].size(), infos[1].size());
  auto limits = backend.Seen("sonix", "awb_gain_info");
  EXPECT_EQ(limits.size(), 1u);

  // The controls move the synthetic camera's.
  const int32_t min = infos[1]["brightness"]["min"], max = infos[1]["brightness"]["max"];
  Json before = backend.Request("uvc.get", "brightness");
  ASSERT_TRUE(before["result"].is_number_integer()) << before.dump();
  const int32_t target = before["result"] == min ? max : min;
  const int writes = platform::capture::controls::SyntheticCameraControls()->set_calls();
  EXPECT_EQ(backend.Request("uvc.set", Json::array({"brightness", target})), Ok(true));
  EXPECT_EQ(backend.Request("uvc.get", "brightness"), Ok(target));
  EXPECT_GT(platform::capture::controls::SyntheticCameraControls()->set_calls(), writes);

  // The chip of the supported family.
  Event::publish("qt_app", "sonix", "get_sonix_info", nullptr);
  Json info;
  ASSERT_TRUE(backend.WaitFor([&](const Event::Event& e) {
    if (e.topic != "sonix" || e.event != "sonix_info" || e.source == "qt_app") return false;
    info = e.data;
    return true;
  }));
  EXPECT_TRUE(info["fw_version"].is_string()) << info.dump();
  EXPECT_NE(info["fw_version"], "Invalid");
  EXPECT_EQ(info["serial_number"].get<std::string>().rfind("Invalid", 0), std::string::npos) << info.dump();

  // Streaming: frames reach the shared frame memory, never more of them than
  // the camera's 30 a second since the capture began (a loaded machine may
  // deliver a late batch at once, so the bound is from the start, not per window).
  const auto capture_start = std::chrono::steady_clock::now();
  EXPECT_EQ(backend.Request("raw.capture", true), Ok(true));
  auto client = vcam::CreateClient();
  std::set<int32_t> numbers;
  const auto start = std::chrono::steady_clock::now();
  bool first = false;
  while (std::chrono::steady_clock::now() - start < kFirstFrameLimit && !first) {
    auto got = client->GetFrame();
    first = got.ok() && got.value;
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(first) << "no frame reached the shared frame memory";
  const auto window = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - window < 3s) {
    auto got = client->GetFrame();
    if (got.ok() && got.value) numbers.insert(got.value->number);
    std::this_thread::sleep_for(2ms);
  }
  const double since_start = std::chrono::duration<double>(std::chrono::steady_clock::now() - capture_start).count();
  EXPECT_GE(numbers.size(), 2u) << "the frames stopped after the first";
  EXPECT_LE(numbers.size(), static_cast<size_t>(since_start * 30) + 2) << "more frames than the camera made";

  // A snapshot of the raw frame, at the camera's size.
  const fs::path shot = fs::temp_directory_path() / ("backend-e2e-" + std::to_string(::getpid()) + ".png");
  fs::remove(shot);
  EXPECT_EQ(backend.Request("snapshot", Json{{"save_location", shot.string()}}), Ok(true));
  cv::Mat picture = cv::imread(shot.string());
  ASSERT_FALSE(picture.empty());
  EXPECT_EQ(picture.cols, sizes[0][0].get<int>());
  EXPECT_EQ(picture.rows, sizes[0][1].get<int>());
  fs::remove(shot);

  // Torn down while the camera streams.
  backend.Destroy();
}

}  // namespace
