// The device and system status controllers end to end: SonixController,
// RawController, FwUpdateController and SystemController on the Qt bus service
// as "qt_app"; the services-library stand-in with its companion's work on
// (camera start-up, chip status, firmware offer, host report); the backend's
// handlers under their loop on the synthetic camera and its simulated chip,
// with the pipeline's GPU requests on pocl. The offered firmware image is the
// one the build makes (TESSIK_FIRMWARE_IMAGE points at it).
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/all_subs.h"
#include "bus/qt/pubsub_service.h"
#include "bus/qt/testing/services_calls.h"
#include "bus/svclink.h"
#include "controllers/fw_update_controller.h"
#include "controllers/raw_controller.h"
#include "controllers/sonix_controller.h"
#include "controllers/system_controller.h"
#include "platform/base/clock.h"
#include "platform/capture/controls/attach/attach.h"
#include "platform/chipsim/chip.h"
#include "platform/testing/test_home.h"
#include "platform/vandrel/vandrel_testapi.h"
#include "sonix/chip_lib.h"

using Json = nlohmann::json;
namespace vt = platform::vandrel::testing;
using Tessik::Pubsub::testing::Answer;
using Tessik::Pubsub::testing::Call;
using Tessik::Pubsub::testing::TurnUntil;
using namespace Tessik::System;

// Stands in for the tray icon: what showMessage was asked to show.
class TraySpy : public QObject {
  Q_OBJECT
 public:
  QStringList shown;
 public Q_SLOTS:
  void showMessage(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon, int msecs) {
    shown << QStringLiteral("%1|%2|%3|%4").arg(title, text).arg(int(icon)).arg(msecs);
  }
};

namespace {

constexpr char kFactoryVersion[] = "02.06TC-0601-SM2026-11-021123456789";
constexpr char kOfferedVersion[] = "02.06TC-0601-SM2026-11-021123456790";

struct Controllers {
  SonixController* sonix;
  RawController* raw;
  FwUpdateController* fw;
  SystemController* system;
  TraySpy* tray;
  Tessik::Pubsub::Service* service;
};
Controllers* ctl = nullptr;

// The values a property takes, in order, while the spy lives.
template <class Object, class Value>
struct Follow {
  std::vector<Value> seen;
  QMetaObject::Connection connection;
  template <class Signal, class Getter>
  Follow(Object* object, Signal signal, Getter getter) {
    connection = QObject::connect(object, signal, object, [this, object, getter] { seen.push_back((object->*getter)()); });
  }
  ~Follow() { QObject::disconnect(connection); }
};

}  // namespace

class StatusEndToEnd : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The companion opens the camera on its own: the list, the open camera, its
  // sizes and the delivered size, the chip's serial and version, and the chip
  // free once the camera is open and available; the host and the firmware offer.
  void startUpShowsTheCameraAndTheChip() {
    RawController* raw = ctl->raw;
    SonixController* sonix = ctl->sonix;
    QVERIFY2(TurnUntil([&] { return sonix->available(); }), "the chip never became available");
    QVERIFY2(raw->deviceList().contains(QStringLiteral("Tessik Camera - Raw")), qPrintable(raw->deviceList()));
    QVERIFY(!raw->rawId().isEmpty());
    QVERIFY(raw->info());
    QCOMPARE(raw->info()->rawId(), raw->rawId());
    QCOMPARE(raw->info()->name(), QStringLiteral("Tessik Camera - Raw"));
    QVERIFY2(raw->info()->resolutions().contains(QStringLiteral("1280 x 720:")), qPrintable(raw->info()->resolutions()));
    QVERIFY(raw->isConnect());
    QVERIFY(TurnUntil([&] { return !raw->realResolution().isEmpty(); }));
    QVERIFY(TurnUntil([&] { return sonix->fwVersion() == QLatin1String(kFactoryVersion); }));
    QCOMPARE(sonix->serialNumber(), QStringLiteral("TSK0000000000001"));
    QVERIFY(TurnUntil([&] { return ctl->fw->newVer() == QLatin1String(kOfferedVersion); }));
    QCOMPARE(ctl->fw->currentVer(), QLatin1String(kFactoryVersion));
    QVERIFY(ctl->fw->available());
    QVERIFY(!ctl->fw->recovery());
    // The host report: this machine's facts, the frame memory as the virtual camera.
    QVERIFY(TurnUntil([&] { return ctl->system->vcamInstalled(); }));
    QVERIFY(ctl->system->cpuCores() > 0);
    QVERIFY(ctl->system->systemArch() != QStringLiteral("n/a"));
    // The version offer answers the interface's own version: nothing newer.
    ctl->service->publishEvent("system", "sem_ver", "0.2.6");
    QVERIFY(TurnUntil([&] { return ctl->system->swUpdate()->currentVer() == QStringLiteral("0.2.6"); }));
    QCOMPARE(ctl->system->swUpdate()->newVer(), QStringLiteral("0.2.6"));
    QVERIFY(!ctl->system->swUpdate()->available());
  }

  void aResolutionWriteBringsThatRealResolution() {
    RawController* raw = ctl->raw;
    QVERIFY2(raw->info()->resolutions().contains(QStringLiteral("1920 x 1080:")), qPrintable(raw->info()->resolutions()));
    for (const QString& size : {QStringLiteral("1920 x 1080"), QStringLiteral("1280 x 720")}) {
      raw->setProperty("resolution", size);
      QVERIFY2(TurnUntil([&] { return raw->realResolution() == size; }), qPrintable(raw->realResolution()));
    }
  }

  void aHardResetHoldsTheChipUntilItReportsBack() {
    SonixController* sonix = ctl->sonix;
    Follow<SonixController, bool> available(sonix, &SonixController::availableChanged, &SonixController::available);
    sonix->hardReset();
    QVERIFY(!sonix->available());
    QVERIFY(TurnUntil([&] { return !sonix->hardResetOnProgress(); }));
    QVERIFY(TurnUntil([&] { return sonix->available(); }));
    QVERIFY(available.seen.size() >= 2);
    QCOMPARE(available.seen.front(), false);
  }

  void thePermissionCallsAreAnswered() {
    RawController* raw = ctl->raw;
    QSignalSpy cam(raw, &RawController::callCamPermResults);
    QSignalSpy mic(raw, &RawController::callMicPermResults);
    const Json camDirect = Call("raw.cam_perm", nullptr), micDirect = Call("raw.check_mic_perm", nullptr);
    raw->callCamPerm();
    raw->checkMicPerm();
    QVERIFY(TurnUntil([&] { return cam.count() == 1 && mic.count() == 1; }));
    QCOMPARE(cam.at(0).at(0).toBool(), camDirect.value("result", Json(false)) == Json(true));
    QCOMPARE(mic.at(0).at(0).toBool(), micDirect.value("result", Json(false)) == Json(true));
  }

  // The list is the pipeline's (its GPUs; pocl's CPU device is none); a
  // choice is stored where the pipeline keeps it.
  void theGpuListAndChoiceComeFromThePipeline() {
    SystemController* system = ctl->system;
    const Json listed = Call("image_pipe.get_gpu_infos", nullptr);
    QVERIFY2(listed.contains("result") && listed["result"].is_array(), listed.dump().c_str());
    QVERIFY(TurnUntil([&] { return system->gpusJson() == QString::fromStdString(listed["result"].dump()); }));
    for (const QString& chosen : {QStringLiteral("OpenCL_0123456789abcdef"), QStringLiteral("OpenCL_fedcba9876543210")}) {
      system->setProperty("gpuId", chosen);
      QVERIFY(TurnUntil([&] { return Call("image_pipe.get_gpu_id", nullptr) == Json{{"result", chosen.toStdString()}}; }));
    }
  }

  // The offered image is burnt: the chip busy meanwhile, the progress up to
  // 100, both balloons, then the chip reports the new version.
  void anUpdateBurnsTheOfferedImage() {
    FwUpdateController* fw = ctl->fw;
    SonixController* sonix = ctl->sonix;
    QVERIFY(fw->available());
    ctl->tray->shown.clear();
    Follow<FwUpdateController, int> progress(fw, &FwUpdateController::progressPercentChanged,
                                             &FwUpdateController::progressPercent);
    fw->update();
    QVERIFY(fw->isUpdating());
    QVERIFY(!sonix->available());
    fw->update();  // a second trigger starts nothing
    QVERIFY(TurnUntil([&] { return !fw->isUpdating(); }));
    QCOMPARE(fw->error(), QString());
    QVERIFY(!progress.seen.empty());
    for (size_t i = 1; i < progress.seen.size(); ++i) QVERIFY(progress.seen[i] >= progress.seen[i - 1]);
    QCOMPARE(progress.seen.back(), 100);
    QCOMPARE(ctl->tray->shown,
             (QStringList{"Tessik|Firmware update in progress! Please do not use camera or mic|1|10000",
                          "Tessik|Firmware updated!|1|10000"}));
    QVERIFY(TurnUntil([&] { return sonix->fwVersion() == QLatin1String(kOfferedVersion); }));
    QCOMPARE(fw->currentVer(), QLatin1String(kOfferedVersion));
    QVERIFY(TurnUntil([&] { return !fw->available(); }));  // the offer is what the chip holds now
    QVERIFY(TurnUntil([&] { return sonix->available(); }));
    QCOMPARE(sonix->serialNumber(), QStringLiteral("TSK0000000000001"));  // its sector is never burnt
    int burns = 0;
    for (const auto& e : vt::published()) burns += e.topic == "system" && e.event == "fw_update_trigger";
    QCOMPARE(burns, 1);
  }

  // The manual path with files the chip could not boot: each is refused with
  // its reason, shown as the update's error, before anything is erased; the
  // chip keeps its firmware and its version.
  void aChosenFileTheChipCannotBootIsRefusedWithItsReason() {
    FwUpdateController* fw = ctl->fw;
    SonixController* sonix = ctl->sonix;
    QFile offered(QString::fromLocal8Bit(qgetenv("TESSIK_FIRMWARE_IMAGE")));
    QVERIFY(offered.open(QIODevice::ReadOnly));
    const QByteArray whole = offered.readAll();
    QCOMPARE(whole.size(), 262144);
    QByteArray blankHeader = whole;
    blankHeader.replace(0x160, 4, QByteArray(4, '\xFF'));
    QByteArray random(262144, 0);
    std::mt19937 rng(7);
    for (char& b : random) b = static_cast<char>(rng());
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    struct Case {
      const char* name;
      std::optional<QByteArray> bytes;  // none: the folder
      QString reason;
    };
    const Case cases[] = {
        {"half the image", whole.left(131072), "fw file has the wrong size for this camera: 131072 bytes, not 262144"},
        {"1000 bytes", whole.left(1000), "fw file has the wrong size for this camera: 1000 bytes, not 262144"},
        {"256 KiB of random bytes", random, "fw file has no valid version"},
        {"the image with a blank boot header", blankHeader, "fw file has no valid header"},
        {"an empty file", QByteArray(), "fw file is empty"},
        {"a folder", std::nullopt, "fw file is not a regular file"},
    };
    auto chip = platform::capture::controls::SyntheticChip();
    const std::vector<uint8_t> flash = chip->flash();
    const QString version = sonix->fwVersion();
    // However this ends, the choice is withdrawn: the next update burns the
    // offered image again.
    struct Withdraw {
      FwUpdateController* fw;
      ~Withdraw() {
        fw->setProperty("fwPath", QString());
        fw->fwFileSelected();
      }
    } withdraw{fw};
    for (const Case& c : cases) {
      QString path = dir.filePath("folder");
      if (c.bytes) {
        path = dir.filePath(QString::fromLatin1(c.name) + ".src");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(*c.bytes) == c.bytes->size());
      }
      fw->setProperty("fwPath", QUrl::fromLocalFile(path).toString());
      fw->fwFileSelected();
      fw->update();
      QVERIFY2(TurnUntil([&] { return !fw->isUpdating(); }), c.name);
      QVERIFY2(fw->error() == c.reason, qPrintable(QString::fromLatin1(c.name) + ": " + fw->error()));
      QCOMPARE(ctl->tray->shown.last(), "Tessik|Failed to update the firmware! " + c.reason + "|1|10000");
      QVERIFY2(TurnUntil([&] { return sonix->available(); }), c.name);
      QVERIFY2(chip->flash() == flash, c.name);
    }
    QCOMPARE(sonix->fwVersion(), version);
  }

  // Last: the camera does not come back from this fault.
  void aBurnCutOffReportsTheBackendsTextAndFreesTheChip() {
    FwUpdateController* fw = ctl->fw;
    platform::capture::controls::SyntheticChip()->CutOffAfterFlashWrites(64);
    fw->update();
    QVERIFY(TurnUntil([&] { return !fw->isUpdating(); }));
    QCOMPARE(fw->error(), QStringLiteral("update fw progress error"));
    QCOMPARE(ctl->tray->shown.last(), QStringLiteral("Tessik|Failed to update the firmware! update fw progress error|1|10000"));
    QVERIFY(TurnUntil([&] { return ctl->sonix->available(); }));
  }
};

int main(int argc, char** argv) {
  setenv("TESSIK_CAMERA", "synthetic", 1);
  platform::testing::TempHome temp_home;
  vt::reset();
  vt::set_companion_service(true);
  // The chip library's pauses (erase settle times) pass on a simulated clock.
  sonix::chip_set_clock(std::make_shared<platform::base::SimulatedClock>());

  int status = 0;
  {
    QGuiApplication app(argc, argv);
    // Both endpoints join the hub before it runs, as the process entry has them.
    auto hub = Event::Center::instance();
    hub->started.store(false);
    auto subs = std::make_shared<AllSubs>(Event::Endpoint::create("backend"));
    auto rpc = std::make_shared<svclink::RPC>(subs);
    auto service = std::make_unique<Tessik::Pubsub::Service>(Event::Endpoint::create("qt_app"), nullptr);
    TraySpy tray;
    Controllers built{new SonixController(&app), new RawController(&app), new FwUpdateController(&app),
                      new SystemController(&app), &tray, service.get()};
    ctl = &built;
    QPointer<Tessik::Pubsub::Service> bus(service.get());
    built.sonix->initPubsub(bus);
    built.raw->initPubsub(bus);
    built.raw->setSonixController(built.sonix);
    built.fw->initPubsub(bus);
    built.fw->setSonixController(built.sonix);
    built.fw->setTrayIcon(&tray);
    built.system->initPubsub(bus);
    hub->started.store(true);
    hub->dispatch();
    std::thread loop;
    svclink::start_run_thread(*subs, loop, rpc);

    StatusEndToEnd test;
    status = QTest::qExec(&test, argc, argv);

    vt::inject_event("ui", "quit_app", "null");
    loop.join();
    service.reset();
    rpc.reset();
    subs.reset();
  }
  sonix::chip_set_clock(nullptr);
  return status;
}

#include "status_e2e_qtest.moc"
