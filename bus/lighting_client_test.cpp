/*
 * Drives a lighting client through a recording bus and a hand-advanced clock, so every expiry is
 * exact and no test sleeps. A face report goes in through the bus, the client keeps its first
 * colour with an expiry 1.5 s ahead, and the tests read back either the luma or the raw colour and
 * expiry pair. Injection delivers before it returns, which lets single-threaded tests check the
 * result on the next line. The last test moves injection and clock to a second thread.
 */
#include "bus/lighting_client.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "bus/testing/recording_interface.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

using namespace std::chrono_literals;
using pubsub::Json;
using pubsub::testing::RecordingInterface;

struct LightingTest : ::testing::Test {
  void SetUp() override { platform::vandrel::testing::reset(); }

  void report(const char* faces) {
    bus->inject("rpc_result", "cameraman.get_face_color", Json::parse(faces));
  }

  // Declaration order matters: client is built from bus and clock, and handlers is destroyed
  // before all three.
  std::shared_ptr<RecordingInterface> bus = std::make_shared<RecordingInterface>();
  std::shared_ptr<platform::base::SimulatedClock> clock = std::make_shared<platform::base::SimulatedClock>();
  pubsub::LightingClient client{bus, clock};
  bus::Subscriptions handlers;
};

TEST_F(LightingTest, ServesTheFirstFaceForOneAndAHalfSeconds) {
  EXPECT_EQ(bus->subscriptions("rpc_result", "cameraman.get_face_color"), 1u);
  EXPECT_EQ(client.face_luma(), std::nullopt);
  clock->Advance(10s);
  EXPECT_EQ(client.face_luma(), std::nullopt);  // nothing before any report, whatever the time

  report(R"([{"r":255,"g":255,"b":255}])");
  EXPECT_EQ(client.face_luma(), 236.0);
  clock->Advance(1500ms - 1ns);
  EXPECT_EQ(client.face_luma(), 236.0);
  clock->Advance(1ns);
  EXPECT_EQ(client.face_luma(), std::nullopt);  // exactly at the end: no longer served
}

TEST_F(LightingTest, LumaOfTheKeptColour) {
  struct Case {
    const char* faces;
    double luma;
  };
  // Contributions scale linearly and the sum is rounded: grey 128 gives 16 + 219.859 * 128 / 255 =
  // 126.36, hence 126. The clock stands still, so each row must replace a colour that is still
  // valid.
  const Case cases[] = {
      {R"([{"r":0,"g":0,"b":0},{"r":255,"g":0,"b":0}])", 16},  // only the first face counts
      {R"([{"r":128,"g":128,"b":128}])", 126},
      {R"([{"r":255,"g":0,"b":0}])", 82},    // 16 + 65.738 = 81.738
      {R"([{"r":0,"g":0,"b":255}])", 41},    // 16 + 25.064 = 41.064
      {R"([{"r":0,"g":255,"b":0}])", 145},   // 16 + 129.057 = 145.057
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faces);
    report(c.faces);
    EXPECT_EQ(client.face_luma(), c.luma);
  }
}

TEST_F(LightingTest, EmptyAndUnparsableReportsKeepTheOldColourAndWindow) {
  // Fractions are cut off, not rounded: 200.7 is kept as 200 and 90.9 as 90.
  report(R"([{"r":200.7,"g":150.2,"b":90.9}])");
  auto kept = client.face_color_state();
  EXPECT_EQ(kept.last_color.r, 200);
  EXPECT_EQ(kept.last_color.g, 150);
  EXPECT_EQ(kept.last_color.b, 90);
  EXPECT_EQ(kept.valid_until_ns, 1'500'000'000);

  int later = 0;
  handlers += client.face_color->subscribe([&](const auto&) { ++later; });
  clock->Advance(1s);
  report("[]");
  // An object instead of a list, then a list whose r is a string: each logs one error.
  report(R"({"r":1,"g":2,"b":3})");
  report(R"([{"r":"1","g":2,"b":3}])");
  EXPECT_EQ(later, 1);  // the empty list reaches later handlers; the others are dropped
  kept = client.face_color_state();
  EXPECT_EQ(kept.last_color.r, 200);
  EXPECT_EQ(kept.valid_until_ns, 1'500'000'000);
  EXPECT_TRUE(client.face_luma().has_value());
  // 1 s + 500 ms reaches the first report's expiry; had the empty list renewed it, the colour
  // would last until 2.5 s.
  clock->Advance(500ms);
  EXPECT_EQ(client.face_luma(), std::nullopt);

  std::vector<std::string> errors;
  for (const auto& line : platform::vandrel::testing::logged())
    if (line.tag == "PubSub") errors.push_back(line.message);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find(R"(INVALID_ARGUMENT: json is not a list! {"b":3,"g":2,"r":1}.)"), std::string::npos)
      << errors[0];
  EXPECT_EQ(errors[0].rfind("failed to parse JSON of `std::vector<math::Color<unsigned char>", 0), 0u) << errors[0];
}

// The bus thread renews the colour while a worker reads it: each reading must
// pair a colour with its own expiry. The writer reports colour k at time k ns,
// so a consistent pair has valid_until = k + 1.5 s with k's low byte as colour.
TEST_F(LightingTest, ColourAndExpiryAreReadAsOneUnit) {
  constexpr int kReports = 20000;
  std::atomic<bool> done{false};
  std::thread bus_thread([&] {
    for (int k = 1; k <= kReports; ++k) {
      // Advancing before injecting is what puts report k at time k ns.
      clock->Advance(1ns);
      const int c = k & 0xFF;
      bus->inject("rpc_result", "cameraman.get_face_color", Json::array({{{"r", c}, {"g", c}, {"b", c}}}));
    }
    done.store(true);
  });
  int mismatches = 0;
  int reads = 0;
  // The second condition guarantees one reading even if the writer finishes first.
  while (!done.load() || reads == 0) {
    const auto seen = client.face_color_state();
    (void)client.face_luma();
    ++reads;
    // Zero means no report has arrived yet, so there is no pair to check.
    if (seen.valid_until_ns == 0) continue;
    // For example, expiry 1,500,000,300 gives k = 300, whose low byte 44 must be the colour.
    const int64_t k = seen.valid_until_ns - pubsub::LightingClient::kValidForNs;
    if ((k & 0xFF) != seen.last_color.r || seen.last_color.r != seen.last_color.b) ++mismatches;
  }
  bus_thread.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(client.face_color_state().valid_until_ns, kReports + pubsub::LightingClient::kValidForNs);
}

}  // namespace
