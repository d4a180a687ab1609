// The backend end to end, built the way the process entry builds it: the
// aggregate and its backend loop first, then an offscreen Qt application.
// Requests and events come through the services-library stand-in; the camera
// is the synthetic one, whose simulated chip takes the firmware burn.
#include <QGuiApplication>
#include <QTimer>
#include <QtTest>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/all_subs.h"
#include "backend/firmware_burn.h"
#include "backend/sonix_handler.h"
#include "bus/qt/testing/services_calls.h"
#include "bus/svclink.h"
#include "bus/test_endpoint.h"
#include "platform/audio/fake_endpoints.h"
#include "platform/base/clock.h"
#include "platform/capture/controls/attach/attach.h"
#include "platform/chipsim/chip.h"
#include "platform/testing/test_home.h"
#include "platform/vandrel/vandrel_testapi.h"
#include "sonix/chip_lib.h"
#include "sonix/test_image.h"

using Json = nlohmann::json;
namespace vt = platform::vandrel::testing;
using Tessik::Pubsub::testing::Answer;
using Tessik::Pubsub::testing::Call;
using Tessik::Pubsub::testing::TurnUntil;

// The burn on the simulated chip and the first media list can take long on a busy machine.
constexpr std::chrono::seconds kLimit(60);

namespace {

// The backend as the process entry holds it.
struct Backend {
  std::shared_ptr<AllSubs> subs;
  std::shared_ptr<svclink::RPC> rpc;
  std::thread loop;
};

platform::audio::testing::FakeAudio* audio = nullptr;
platform::testing::TempHome* home = nullptr;

// The data of what the backend handed to the services library under (topic, event).
std::vector<Json> Published(const std::string& topic, const std::string& event) {
  std::vector<Json> out;
  for (const auto& e : vt::published())
    if (e.topic == topic && e.event == event) out.push_back(Json::parse(e.data));
  return out;
}


}  // namespace

class AllSubsEndToEnd : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void theFirstMediaListGoesOutOnceTheApplicationRuns() {
    QVERIFY(TurnUntil([] { return !Published("raw", "media_device_list").empty(); }, kLimit));
    const Json list = Published("raw", "media_device_list").front();
    QCOMPARE(list.size(), size_t(3));
    for (const char* key : {"video_inputs", "audio_inputs", "audio_outputs"}) QVERIFY2(list[key].is_array(), key);
  }

  void usbDevices() { QCOMPARE(Call("get_usb_device_list", nullptr, kLimit), Json({{"result", Json::array()}})); }

  void microphoneVolume() {
    auto mic = audio->endpoints.at(1);
    QCOMPARE(Call("audio.set_input_volume", 0.5, kLimit), Json({{"result", 0.5}}));
    QVERIFY(!mic->muted);
    QCOMPARE(Call("audio.set_input_volume", "0.5", kLimit), Json({{"error", "params must be a number"}}));
  }

  void activeDisplays() { QCOMPARE(Call("system.get_active_displays", nullptr, kLimit), Json({{"result", 1}})); }

  void firmwareBurnOnTheSyntheticCamera() {
    // Select the synthetic camera and attach its chip.
    const Json scan = Call("raw.scan", nullptr, kLimit);
    QVERIFY2(scan.contains("result"), scan.dump().c_str());
    std::string id;
    for (const auto& [key, camera] : scan["result"].items())
      if (camera["name"] == "Tessik Camera - Raw") id = key;
    QVERIFY(!id.empty());
    QCOMPARE(Call("raw.set", id, kLimit), Json({{"result", true}}));
    QCOMPARE(Call("uvc.connect", nullptr, kLimit), Json({{"result", true}}));

    const auto image = sonix::testing::FirmwareImage(backend::kReferenceFirmwareText, 3);
    const std::string path = home->path() + "/firmware.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    auto chip = platform::capture::controls::SyntheticChip();

    vt::inject_event("sonix", "burn_fw_progress_req", "null");
    QVERIFY(TurnUntil([] { return !Published("system", "fw_update_progress").empty(); }, kLimit));
    // The chip stands still in the middle of writing (a few of the image's
    // thousands of flash writes done): a flash write waits for as long as the
    // camera takes.
    chip->HangAfterFlashWrites(1000);
    vt::inject_rpc({1, "sonix.burn_fw", Json{{"path", path}, {"sha256", backend::FirmwareDigest(image)}}.dump(), "", ""});
    QVERIFY(TurnUntil([&] { return chip->blocked_requests() == 1; }, kLimit));
    QVERIFY(!Answer(1));
    const size_t before = Published("system", "fw_update_progress").size();
    vt::inject_event("sonix", "burn_fw_progress_req", "null");
    QVERIFY(TurnUntil([&] { return Published("system", "fw_update_progress").size() > before; }, kLimit));
    const double midway = Published("system", "fw_update_progress").back()["percent"].get<double>();
    QVERIFY2(midway > 0.0 && midway < 1.0, std::to_string(midway).c_str());
    // The chip's other requests are refused meanwhile; the burn goes on.
    QCOMPARE(Call("sonix.mic_gain_read", nullptr, kLimit), Json({{"error", "failed"}}));
    chip->ReleaseHangs();
    QVERIFY(TurnUntil([] { return Answer(1).has_value(); }, kLimit));
    QCOMPARE(Answer(1)->result, std::string("true"));

    vt::inject_event("sonix", "burn_fw_progress_req", "null");
    QVERIFY(TurnUntil([] { return Published("system", "fw_update_progress").back() == Json({{"percent", 1.0}}); }, kLimit));
    const auto progress = Published("system", "fw_update_progress");
    QCOMPARE(progress.front(), Json({{"percent", 0.0}}));
    for (size_t i = 1; i < progress.size(); ++i)
      QVERIFY(progress[i]["percent"].get<double>() >= progress[i - 1]["percent"].get<double>());
    // The flash holds the image, the camera's own serial-number sector aside.
    const auto flash = chip->flash();
    for (uint32_t a = 0; a < image.size(); ++a) {
      if (a >= 0x3E000 && a < 0x3F000) continue;
      if (flash[a] != image[a]) QFAIL(("flash differs at " + std::to_string(a)).c_str());
    }
  }
};

int main(int argc, char** argv) {
  setenv("TESSIK_CAMERA", "synthetic", 1);
  platform::testing::TempHome temp_home;
  home = &temp_home;
  vt::reset();
  // The chip library's pauses (erase settle times) pass on a simulated clock.
  sonix::chip_set_clock(std::make_shared<platform::base::SimulatedClock>());

  platform::audio::testing::FakeAudio fake_audio;
  fake_audio.Add("Speakers (Tessik Camera - Raw)")->activate_fails = true;  // not the one: it has no volume
  fake_audio.endpoints.front()->name = "Headset";
  fake_audio.Add("Microphone (Tessik Camera - Raw)", 0.2f, true);
  audio = &fake_audio;

  // Before the application, as the process entry builds it.
  Backend built;
  built.subs = std::make_shared<AllSubs>(running_endpoint());
  static_cast<backend::AudioHandler&>(*built.subs).set_audio_system(fake_audio.factory());
  built.rpc = std::make_shared<svclink::RPC>(built.subs);
  svclink::start_run_thread(*built.subs, built.loop, built.rpc);

  int status = 0;
  {
    QGuiApplication app(argc, argv);
    AllSubsEndToEnd test;
    status = QTest::qExec(&test, argc, argv);
    // The application ends as it does in the program: its loop quits.
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
  }
  vt::inject_event("ui", "quit_app", "null");
  built.loop.join();
  built.rpc.reset();
  built.subs.reset();
  sonix::chip_set_clock(nullptr);
  return status;
}

#include "all_subs_qtest.moc"
