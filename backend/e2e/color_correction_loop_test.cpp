// Colour correction in a closed loop: the backend as the program runs it (the
// aggregate and its loop, the services-library stand-in relaying requests and
// the node's camera records), the synthetic camera streaming 1280 x 720, and a
// scene of the test's own that shows a generated colour card the way the
// camera's current settings would: its controls (white balance, backlight,
// exposure, gain) and the simulated chip's AWB gains decide each frame's cast.
// A run started the way the interface starts one must bring the card back to
// its printed colours.
//
// The cast model (channel factors on the printed colours; 1 everywhere means
// the card as printed):
// - brightness: 1 - 0.1 x (2 - backlight), so the power-on backlight 1 is 10 %
//   dark and the top of the camera's range 0..2 is right; a manual exposure e
//   with gain g multiplies it by 2^(e + 2) x (1 + g / 50);
// - white balance: automatic is right; a manual temperature T against the
//   light's 5200 K takes red down by 0.0006 per K below it (the picture turns
//   blue) and blue down by as much above it; each cast only takes a channel
//   down, so the brightest channel of the grey patches keeps the exposure;
// - the chip's gains: r_gain / 128, g_gain / 128, b_gain / 128 on the three
//   channels;
// - the light of the row: one more factor per channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "ai/colorcorrection/card_colors.h"
#include "ai/colorcorrection/testing/card_generator.h"
#include "backend/e2e/backend_harness.h"
#include "bus/event.h"
#include "bus/svclink.h"
#include "platform/capture/controls/attach/attach.h"
#include "platform/capture/controls/properties.h"
#include "platform/capture/controls/synthetic_controls.h"
#include "platform/capture/synthetic/synthetic_camera.h"
#include "platform/chipsim/chip.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace controls = platform::capture::controls;
namespace synthetic = platform::capture::synthetic;
namespace vt = platform::vandrel::testing;
using Unit = controls::SyntheticControls::Unit;

constexpr auto kRequestLimit = 30s;
constexpr auto kConvergeLimit = 60s;
constexpr double kLightKelvin = 5200;
constexpr double kRedPerKelvin = 0.0006;
// Off the frame number's band across the middle, which is drawn over the scene.
const char kCardId[] = "TC09";  // not in the reference table: the default colours are printed

// What the camera shows: the printed card under the cast of its settings.
struct Settings {
  bool exposure_auto = true;
  int exposure = -6, gain = 0, backlight = 1;
  bool whitebalance_auto = true;
  int whitebalance = 4600;
  int r_gain = 128, g_gain = 128, b_gain = 128;
};

Settings Read() {
  auto table = controls::SyntheticCameraControls();
  Settings s;
  const auto exposure = table->entry(Unit::kCamera, controls::kExposure);
  s.exposure_auto = (exposure.flags & controls::kFlagAuto) != 0;
  s.exposure = exposure.value;
  s.gain = table->entry(Unit::kProcAmp, controls::kGain).value;
  s.backlight = table->entry(Unit::kProcAmp, controls::kBacklightCompensation).value;
  const auto wb = table->entry(Unit::kProcAmp, controls::kWhiteBalance);
  s.whitebalance_auto = (wb.flags & controls::kFlagAuto) != 0;
  s.whitebalance = wb.value;
  auto chip = controls::SyntheticChip();
  uint8_t b[8] = {};
  if (chip->Query(chip->config().chip_unit_id, 24, chipsim::kGetCur, b, 8) == 0) {
    s.r_gain = b[0] << 8 | b[1];
    s.g_gain = b[2] << 8 | b[3];
    s.b_gain = b[4] << 8 | b[5];
  }
  return s;
}

// Channel factors (r, g, b) of the model above under a light of the given cast.
cv::Vec3d Cast(const Settings& s, const cv::Vec3d& light) {
  double brightness = 1 - 0.1 * (2 - s.backlight);
  if (!s.exposure_auto) brightness *= std::pow(2.0, s.exposure + 2) * (1 + s.gain / 50.0);
  double r = 1, b = 1;
  if (!s.whitebalance_auto) {
    const double dk = s.whitebalance - kLightKelvin;
    (dk < 0 ? r : b) = std::max(0.0, 1 - kRedPerKelvin * std::abs(dk));
  }
  return {brightness * r * light[0] * s.r_gain / 128.0, brightness * light[1] * s.g_gain / 128.0,
          brightness * b * light[2] * s.b_gain / 128.0};
}

// The scene: the card on grey, pre-drawn once per frame size, cast each frame.
synthetic::Scene CardScene(cv::Vec3d light) {
  struct Drawn {
    std::mutex mutex;
    cv::Mat rgb;
  };
  auto drawn = std::make_shared<Drawn>();
  return [drawn, light](uint64_t, cv::Mat& bgr) {
    cv::Mat base;
    {
      std::lock_guard lock(drawn->mutex);
      if (drawn->rgb.size() != bgr.size()) {
        drawn->rgb = ai::colorcorrection::testing::grey_frame(bgr.cols, bgr.rows, 128);
        ai::colorcorrection::testing::CardSpec spec;
        spec.text = kCardId;
        spec.side = 62 * bgr.rows / 720.0;
        spec.centre = {bgr.cols / 2.0, 75 * bgr.rows / 720.0};
        ai::colorcorrection::testing::draw_card(drawn->rgb, spec);
      }
      base = drawn->rgb;
    }
    const cv::Vec3d f = Cast(Read(), light);
    // RGB in, BGR out, each channel scaled (saturated at 255).
    const cv::Matx33f m(0, 0, float(f[2]), 0, float(f[1]), 0, float(f[0]), 0, 0);
    cv::transform(base, bgr, m);
  };
}

// The camera and chip at power-on: automatic exposure and white balance,
// backlight 1, gain 0, chip gains 128.
void PowerOn() {
  auto table = controls::SyntheticCameraControls();
  table->DoSet(Unit::kCamera, controls::kExposure, -6, controls::kFlagAuto);
  table->DoSet(Unit::kProcAmp, controls::kWhiteBalance, 4600, controls::kFlagAuto);
  table->DoSet(Unit::kProcAmp, controls::kBacklightCompensation, 1, controls::kFlagManual);
  table->DoSet(Unit::kProcAmp, controls::kGain, 0, controls::kFlagManual);
  auto chip = controls::SyntheticChip();
  uint8_t gains[8] = {0, 128, 0, 128, 0, 128, 0x01, 0x80};
  chip->Query(chip->config().chip_unit_id, 24, chipsim::kSetCur, gains, 8);
}

// The backend's endpoint has the program's name: the stand-in relays the
// colour-correction node's records by it.
std::shared_ptr<Event::Endpoint> BackendEndpoint() {
  auto hub = Event::Center::instance();
  hub->started.store(false);
  auto endpoint = Event::Endpoint::create("backend");
  hub->started.store(true);
  hub->dispatch();
  Event::EventPtr stale;
  while (endpoint->queue() && endpoint->queue()->pop(stale)) {
  }
  return endpoint;
}

// A backend whose endpoint is BackendEndpoint().
class Backend : public backend_testing::Backend {
 public:
  Backend() : backend_testing::Backend(BackendEndpoint) {}
};

using backend_testing::Ok;

struct LoopCase {
  const char* name;
  const char* mode;  // tuner_type of the options
  cv::Vec3d light;
  bool face;  // face-colour reports that follow the backlight
};


// The face's luma: 130 (within the tuner's 127..133) at the top of the
// backlight range, 14 less per unit below it; a grey face of that luma.
Json FaceReport(int backlight) {
  const double luma = 130 - 14.0 * (2 - backlight);
  const int v = static_cast<int>(std::lround((luma - 16) * 255 / 219.859));
  return Json::array({Json{{"r", v}, {"g", v}, {"b", v}}});
}

void RunRow(Backend& backend, const LoopCase& c) {
  synthetic::SyntheticCamera::Instance()->SetScene(CardScene(c.light));

  std::atomic<bool> reporting{c.face};
  std::thread faces;
  if (c.face) {
    faces = std::thread([&] {
      while (reporting.load()) {
        const int backlight =
            controls::SyntheticCameraControls()->entry(Unit::kProcAmp, controls::kBacklightCompensation).value;
        vt::inject_event("rpc_result", "cameraman.get_face_color", FaceReport(backlight).dump());
        std::this_thread::sleep_for(300ms);
      }
    });
  }

  const Json options{{"card_scan", true}, {"tuner_type", c.mode}};
  EXPECT_EQ(backend.Request("color_correction.set_options", options), Ok(true));
  // The card is seen before the run starts.
  ASSERT_TRUE(backend.WaitFor([](const Event::Event& e) { return e.topic == "color_correction" && e.event == "card"; },
                              kRequestLimit))
      << "no card record";
  const size_t before = backend.seen.size();
  EXPECT_EQ(backend.Request("color_correction.start", true), Ok(true));
  const auto begun = Clock::now();
  auto status_of_run = [](const Event::Event& e) {
    return e.source == "backend" && e.topic == "color_correction" && e.event == "status";
  };
  // Progress 1 comes only at the end of a run.
  const bool converged = backend.WaitFor(
      [&](const Event::Event& e) { return status_of_run(e) && e.data.value("progress", 0.0) == 1.0; },
      kConvergeLimit);
  const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
  reporting.store(false);
  if (faces.joinable()) faces.join();
  std::vector<Json> statuses;
  for (size_t i = before; i < backend.seen.size(); ++i)
    if (status_of_run(*backend.seen[i])) statuses.push_back(backend.seen[i]->data);
  ASSERT_TRUE(converged) << "not converged within 60 s; last status "
                         << (statuses.empty() ? "none" : statuses.back().dump()) << "; settings backlight "
                         << Read().backlight << " white balance " << Read().whitebalance << " gains "
                         << Read().r_gain << "/" << Read().g_gain << "/" << Read().b_gain;

  // The run's status records: progress never backwards; the end.
  double last = -1;
  for (const Json& s : statuses) {
    if (!s.contains("progress")) continue;
    EXPECT_GE(s["progress"].get<double>(), last) << s.dump();
    last = s["progress"].get<double>();
  }
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(statuses[statuses.size() - 3], Json::parse(R"({"started":false})"));
  EXPECT_EQ(statuses[statuses.size() - 2], Json::parse(R"({"enabled":true})"));
  EXPECT_EQ(statuses.back(), Json::parse(R"({"progress":1.0})"));

  // Give the last card record of the settled camera a moment, then compare.
  backend.WaitFor([](const Event::Event&) { return false; }, 1s);
  Json card;
  for (const auto& e : backend.seen)
    if (e->topic == "color_correction" && e->event == "card" && e->data.contains("colors")) card = e->data["colors"];
  ASSERT_TRUE(card.is_object());
  const auto& printed = ai::colorcorrection::reference_colors(ai::colorcorrection::CardColors{}).colors;
  const Json want = *schema::json::dump(printed);
  std::string off;
  for (const auto& [patch, colour] : want.items()) {
    const bool grey = patch == "slate_gray" || patch == "heather" || patch == "periwinkle_gray" || patch == "mako" ||
                      patch == "tuna";
    // The card tuners stop once their error over the three grey patches is
    // within 0.02 (5 levels as a root mean square), which leaves the brightest
    // grey up to about 7 off; the capture's JPEG adds a level or two.
    const int limit = grey ? 10 : 12;
    for (const char* ch : {"r", "g", "b"}) {
      const int d = card[patch][ch].get<int>() - colour[ch].get<int>();
      if (std::abs(d) > limit) off += " " + patch + "." + ch + " " + std::to_string(d);
    }
  }
  EXPECT_EQ(off, "") << "card " << card.dump();

  const Settings final_settings = Read();
  std::printf("%s: converged in %.1f s; backlight %d, white balance %s%d, gains %d/%d/%d\n", c.name, seconds,
              final_settings.backlight, final_settings.whitebalance_auto ? "auto " : "", final_settings.whitebalance,
              final_settings.r_gain, final_settings.g_gain, final_settings.b_gain);
  std::fflush(stdout);
  int fallbacks = 0, lumas = 0;
  for (const auto& l : vt::logged()) {
    if (l.tag != "ColorCorrection") continue;
    fallbacks += l.message == "face couldn't be detected, using card instead to tune exposure";
    lumas += l.message.rfind("Luma is ", 0) == 0;
  }
  EXPECT_EQ(final_settings.backlight, 2);
  if (c.face) {
    EXPECT_GT(lumas, 0);
    EXPECT_EQ(fallbacks, 0) << "phase 1 fell back to the card";
  } else {
    EXPECT_GT(fallbacks, 0);
  }
}

// The camera as the user left it before a run: automatic exposure and white
// balance, backlight 1, chip gains 128, set from the interface so that the
// node's tuners hear of it as they would.
void UserSettings(Backend& backend) {
  Event::publish("qt_app", "uvc", "uvc_set", Json{{"exposure", "auto"}, {"whitebalance", "auto"}, {"backlight", 1}});
  Event::publish("qt_app", "sonix", "awb_gain", Json{{"r_gain", 128}, {"g_gain", 128}, {"b_gain", 128}});
  const auto deadline = Clock::now() + kRequestLimit;
  for (;;) {
    const Settings s = Read();
    if (s.exposure_auto && s.whitebalance_auto && s.backlight == 1 && s.r_gain == 128 && s.g_gain == 128 &&
        s.b_gain == 128)
      break;
    ASSERT_LT(Clock::now(), deadline) << "the interface's settings did not reach the camera";
    backend.WaitFor([](const Event::Event&) { return false; }, 20ms);
  }
  backend.WaitFor([](const Event::Event&) { return false; }, 300ms);  // the frames that show it
}

const LoopCase kRows[] = {
    // No reset: the light is red against blue as only the chip's red and blue
    // gains undo (exactly at 121 and 135).
    {"warmth", "warmth", {128.0 / 121, 1.0, 128.0 / 135}, false},
    // The camera reset (white balance 4600 K, manual), then white balance and
    // green; the light is 6 % short of green.
    // (A request that leaves the mode out keeps the one before.)
    {"all", "all", {1.0, 0.94, 1.0}, false},
    // The brightness phase on the presenter's face.
    {"face", "all", {1.0, 0.94, 1.0}, true},
};

// One backend for the rows, as the program has one: the backend's endpoint
// keeps the program's name, which a process can give out only once.
TEST(ColorCorrectionLoop, EachRunBringsTheCardBackToItsPrintedColours) {
  PowerOn();
  synthetic::SyntheticCamera::Instance()->SetScene(CardScene(kRows[0].light));
  Backend backend;
  Json scan = backend.Request("raw.scan", nullptr);
  std::string id;
  for (const auto& [key, camera] : scan["result"].items())
    if (camera["name"] == synthetic::kCameraName) id = key;
  ASSERT_FALSE(id.empty()) << scan.dump();
  ASSERT_EQ(backend.Request("raw.set", id), Ok(true));
  ASSERT_EQ(backend.Request("uvc.connect", nullptr), Ok(true));
  ASSERT_EQ(backend.Request("raw.capture", true), Ok(true));
  // The scene is the camera's picture with its controls' effect already in it
  // (the model above): the camera's own processing of the picture is held at
  // its defaults, after the table's other observers and in place of the
  // chip's, so the controls and the gains act once.
  controls::SyntheticCameraControls()->AddObserver([] {
    synthetic::SyntheticCamera::Instance()->SetPictureControls({});
    return true;
  });
  controls::SyntheticChip()->SetAwbObserver([] { synthetic::SyntheticCamera::Instance()->SetPictureControls({}); });
  for (const LoopCase& row : kRows) {
    SCOPED_TRACE(row.name);
    UserSettings(backend);
    vt::reset();
    RunRow(backend, row);
    if (::testing::Test::HasFatalFailure()) break;
  }
  EXPECT_EQ(backend.Request("raw.capture", false), Ok(true));
  synthetic::SyntheticCamera::Instance()->SetScene(nullptr);
}

}  // namespace
