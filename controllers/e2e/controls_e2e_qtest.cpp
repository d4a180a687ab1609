// The camera controls end to end: UvcController, AudioController,
// AwbGainController and SharpenController on the Qt bus service as "qt_app";
// the services-library stand-in relays their settings to the backend's
// handlers, which run under their loop on the synthetic camera and its
// simulated chip. What the camera holds is read back with requests through the
// stand-in, as the services library would send them.
#include <QGuiApplication>
#include <QTimer>
#include <QtTest>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/all_subs.h"
#include "bus/qt/pubsub_service.h"
#include "bus/qt/testing/services_calls.h"
#include "bus/svclink.h"
#include "controllers/audio_controller.h"
#include "controllers/awb_gain_controller.h"
#include "controllers/sharpen_controller.h"
#include "controllers/slider_range.h"
#include "controllers/uvc_controller.h"
#include "platform/audio/fake_endpoints.h"
#include "platform/capture/controls/attach/attach.h"
#include "platform/capture/synthetic/synthetic_camera.h"
#include "platform/chipsim/chip.h"
#include "platform/testing/test_home.h"
#include "platform/vandrel/vandrel_testapi.h"

using Json = nlohmann::json;
namespace vt = platform::vandrel::testing;
using Tessik::Pubsub::testing::Answer;
using Tessik::Pubsub::testing::Call;
using Tessik::Pubsub::testing::TurnUntil;
using namespace Tessik::Controls;

namespace {

struct Controllers {
  UvcController* uvc;
  AudioController* audio;
  AwbGainController* awb;
  SharpenController* sharpen;
};
Controllers* ctl = nullptr;

Json Ok(Json value) { return Json{{"result", std::move(value)}}; }

// Polls the camera until `key` reads `want`; the last answer either way.
Json ReadUntil(const std::string& key, const Json& want) {
  Json got;
  TurnUntil([&] { return (got = Call("uvc.get", key)) == Ok(want); });
  return got;
}

bool Logged(const std::string& message) {
  for (const auto& line : vt::logged())
    if (line.tag == "vandrel" && line.message == message) return true;
  return false;
}

// The AWB gains as the simulated chip holds them: r, g, b and their sum, big-endian.
std::vector<int> ChipAwb() {
  auto chip = platform::capture::controls::SyntheticChip();
  uint8_t b[8] = {};
  if (chip->Query(chip->config().chip_unit_id, 24, chipsim::kGetCur, b, 8) != 0) return {};
  return {b[0] << 8 | b[1], b[2] << 8 | b[3], b[4] << 8 | b[5], b[6] << 8 | b[7]};
}

// How many "uvc.uvc_set" the user interface handed to the services library.
int QtSettings() {
  int n = 0;
  for (const auto& e : vt::published())
    if (e.source == "qt_app" && e.topic == "uvc" && e.event == "uvc_set") ++n;
  return n;
}

std::string Dump(const Json& value) { return value.dump(); }

std::shared_ptr<platform::capture::synthetic::SyntheticCamera> Camera() {
  return platform::capture::synthetic::SyntheticCamera::Instance();
}

}  // namespace

class ControlsEndToEnd : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Select the synthetic camera and connect its controls: the relay reads them
  // back and the controllers show the camera's values and ranges.
  void afterConnectTheControllersShowTheCamera() {
    const Json scan = Call("raw.scan", nullptr);
    QVERIFY2(scan.contains("result"), Dump(scan).c_str());
    std::string id;
    for (const auto& [key, camera] : scan["result"].items())
      if (camera["name"] == "Tessik Camera - Raw") id = key;
    QVERIFY(!id.empty());
    QCOMPARE(Call("raw.set", id), Ok(true));
    QCOMPARE(Call("uvc.connect", nullptr), Ok(true));

    Json info;
    QVERIFY(TurnUntil([&] {
      for (const auto& e : vt::published())
        if (e.topic == "uvc" && e.event == "uvc_info" && e.data != "{}") info = Json::parse(e.data);
      return !info.is_null();
    }));
    QVERIFY2(info.contains("zoom") && info.contains("brightness"), Dump(info).c_str());
    const Json zoom = Call("uvc.get", "zoom"), brightness = Call("uvc.get", "brightness");
    QVERIFY2(zoom["result"].is_number() && brightness["result"].is_number(), Dump(zoom).c_str());
    UvcController* uvc = ctl->uvc;
    QVERIFY(TurnUntil([&] {
      return uvc->zoom() == zoom["result"].get<double>() && uvc->brightness() == brightness["result"].get<double>();
    }));
    QCOMPARE(uvc->zoomRange()->min(), info["zoom"]["min"].get<double>());
    QCOMPARE(uvc->zoomRange()->max(), info["zoom"]["max"].get<double>());
    QCOMPARE(uvc->brightnessRange()->min(), info["brightness"]["min"].get<double>());
    QCOMPARE(uvc->brightnessRange()->max(), info["brightness"]["max"].get<double>());
    // The camera starts in automatic exposure.
    QCOMPARE(Call("uvc.get", "exposure"), Ok("auto"));
    QVERIFY(uvc->exposureAuto());
    // The camera's values coming in are no edit: nothing went back to it.
    QCOMPARE(QtSettings(), 0);
  }

  void aZoomEditMovesTheCamera() {
    UvcController* uvc = ctl->uvc;
    const double target = uvc->zoom() == uvc->zoomRange()->max() ? uvc->zoomRange()->min() : uvc->zoomRange()->max();
    uvc->setZoom(target);
    QCOMPARE(ReadUntil("zoom", int(target)), Ok(int(target)));
  }

  void manualExposureLeavesTheCameraManual() {
    UvcController* uvc = ctl->uvc;
    uvc->setExposureAuto(false);
    QCOMPARE(ReadUntil("exposure", -2), Ok(-2));
    QCOMPARE(ReadUntil("gain", 0), Ok(0));
    QVERIFY(Logged(R"(uvc report: {"exposure":"manual"})"));
    // Nothing after the report switches it back.
    QCOMPARE(Call("uvc.get", "exposure"), Ok(-2));
    QVERIFY(!uvc->exposureAuto());
  }

  void anAwbEditReachesTheChip() {
    ctl->awb->setRed(150);
    QVERIFY(TurnUntil([] { return ChipAwb() == std::vector<int>{150, 128, 128, 406}; }));
    // And so the picture, warmer.
    QVERIFY(TurnUntil([] { return Camera()->picture_controls().chip_red == 150; }));
  }

  // The preview's mirror and flip buttons write roll as two flags (1 mirrored,
  // 2 upside down): the camera takes each, and its picture follows.
  void mirrorAndFlipTurnTheCamerasPicture() {
    UvcController* uvc = ctl->uvc;
    QCOMPARE(uvc->rollRange()->max(), 3.0);
    for (int roll : {1, 3, 2, 0}) {
      uvc->setRoll(roll);
      QCOMPARE(ReadUntil("roll", roll), Ok(roll));
      QVERIFY(TurnUntil([&] { return Camera()->picture_controls().roll == roll; }));
    }
    for (const auto& line : vt::logged()) QVERIFY2(line.message.find("uvc.set failed") == std::string::npos, line.message.c_str());
  }

  void audioWithoutTheCameraMicrophoneIsLogged() {
    ctl->audio->setInputVolume(57);
    QVERIFY(TurnUntil([] { return Logged(R"(audio.set_input_volume failed: "could not find tessik input device")"); }));
  }
};

int main(int argc, char** argv) {
  setenv("TESSIK_CAMERA", "synthetic", 1);
  platform::testing::TempHome temp_home;
  vt::reset();

  // An audio system without the camera's microphone.
  platform::audio::testing::FakeAudio fake_audio;
  fake_audio.Add("Headset Microphone", 0.3f);

  int status = 0;
  {
    QGuiApplication app(argc, argv);
    // Both endpoints join the hub before it runs, as the process entry has them.
    auto hub = Event::Center::instance();
    hub->started.store(false);
    auto subs = std::make_shared<AllSubs>(Event::Endpoint::create("backend"));
    static_cast<backend::AudioHandler&>(*subs).set_audio_system(fake_audio.factory());
    auto rpc = std::make_shared<svclink::RPC>(subs);
    auto service = std::make_unique<Tessik::Pubsub::Service>(Event::Endpoint::create("qt_app"), nullptr);
    Controllers built{new UvcController(&app), new AudioController(&app), new AwbGainController(&app),
                      new SharpenController(&app)};
    ctl = &built;
    QPointer<Tessik::Pubsub::Service> bus(service.get());
    built.uvc->initPubsub(bus);
    built.audio->initPubsub(bus);
    built.awb->initPubsub(bus);
    built.sharpen->initPubsub(bus);
    hub->started.store(true);
    hub->dispatch();
    std::thread loop;
    svclink::start_run_thread(*subs, loop, rpc);

    ControlsEndToEnd test;
    status = QTest::qExec(&test, argc, argv);

    vt::inject_event("ui", "quit_app", "null");
    loop.join();
    service.reset();
    rpc.reset();
    subs.reset();
  }
  return status;
}

#include "controls_e2e_qtest.moc"
