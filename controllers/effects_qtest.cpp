// The effect controllers (blur, auto-framing, colour grading, overlay with its
// name badge) and the virtual-camera status, over a scripted bus: the real hub
// and the Qt service on "qt_app", with a peer that injects events and records
// what "qt_app" publishes. The cases are tables in testdata/controllers/. Every
// case gets fresh controllers on a fresh service (an engine takes the newest
// controller of a class when a document first reads its singleton), so a case
// runs the same alone as in the whole class; the statistics timer is ticked by
// hand.
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryFile>
#include <QTimer>
#include <QtTest>
#include <chrono>
#include <cstdio>
#include <memory>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "controllers/blur_controller.h"
#include "controllers/cameraman_controller.h"
#include "controllers/color_grading_controller.h"
#include "controllers/overlay_controller.h"
#include "controllers/testing/case_fixture.h"
#include "controllers/vcam_controller.h"
#include "platform/vandrel/vandrel_testapi.h"

using Json = nlohmann::json;
using namespace Tessik::Controls::testing;

namespace {

// What the process writes to its standard output while `body` runs.
template <typename Body>
std::string captureStdout(Body body) {
  std::fflush(stdout);
  QTemporaryFile file;
  if (!file.open()) qFatal("no temporary file");
  const int saved = dup(STDOUT_FILENO);
  dup2(file.handle(), STDOUT_FILENO);
  body();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  file.seek(0);
  return file.readAll().toStdString();
}

int occurrences(const std::string& text, const std::string& line) {
  int n = 0;
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

}  // namespace

class EffectsTest : public CaseFixture {
  Q_OBJECT

 public:
  // The log starts empty for every case.
  EffectsTest() : CaseFixture({}, platform::vandrel::testing::reset) {
    setTables({CaseTable("blur.json", blur_), CaseTable("cameraman.json", cameraman_),
               CaseTable("color_grading.json", grading_), CaseTable("overlay.json", overlay_),
               CaseTable("vcam.json", vcam_)});
    holdControllers(blur_, cameraman_, grading_, overlay_, vcam_);
  }

 private:
  std::unique_ptr<Tessik::Controls::BlurController> blur_;
  std::unique_ptr<Tessik::Controls::CameramanController> cameraman_;
  std::unique_ptr<Tessik::Controls::ColorGradingController> grading_;
  std::unique_ptr<Tessik::Controls::OverlayController> overlay_;
  std::unique_ptr<Tessik::Controls::VcamController> vcam_;

  QTimer* statsTimer() { return cameraman_->findChild<QTimer*>("cameramanDebugStatsTimer"); }

  // The statistics timer keeps running but cannot fire on its own during a
  // case; its ticks come from tick(), so no tick can fall between a call and
  // its answer however slowly the machine runs.
  static void holdOff(QTimer* timer) { timer->setInterval(std::chrono::hours(24)); }
  static void tick(QTimer* timer) { QVERIFY(QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection)); }

 private Q_SLOTS:
  // While no controller has its service yet: writes signal but publish
  // nothing, and no statistics timer exists.
  void writeBeforeInitPubsubIsNeverPublished() {
    bus_->takeTrace();
    blur_->setProperty("iteration", 2);
    cameraman_->setProperty("zoom", 1.0);
    overlay_->nameBadge()->setProperty("name", "early");
    QCOMPARE(bus_->takeTrace(), (QStringList{"iterationChanged", "iterationChangedFromQml", "zoomChanged",
                                             "zoomChangedFromQml", "nameBadge.nameChanged",
                                             "nameBadge.nameChangedFromQml"}));
    QVERIFY(!statsTimer());
    wire();
    bus_->settle();
    QCOMPARE(bus_->takeTrace(), QStringList());
    QVERIFY(statsTimer());
    QCOMPARE(statsTimer()->interval(), 5000);
    QVERIFY(statsTimer()->isActive());
    blur_->setProperty("iteration", 0);
    cameraman_->setProperty("zoom", 0.0);
    overlay_->nameBadge()->setProperty("name", "");
    bus_->takeTrace();
  }

  void cases_data() { addTableRows(); }
  void cases() { playTableCase(); }

  // A "toggle" under "cameraman_info" sets nothing and is logged; the ranges
  // of the other members still apply.
  void cameramanInfoToggleIsLogged() {
    wire();
    platform::vandrel::testing::reset();
    bus_->takeTrace();
    bus_->inject("image_pipe.cameraman_info", {{"toggle", {{"current", !cameraman_->toggle()}}},
                                               {"speed", {{"step", 0.25}}}});
    QCOMPARE(bus_->takeTrace(), QStringList{"speedRange.stepChanged"});
    std::vector<std::string> errors;
    for (const auto& line : platform::vandrel::testing::logged())
      if (line.level == kLogError && line.tag == "qt") errors.push_back(line.message);
    QCOMPARE(errors, std::vector<std::string>{"unable to set cameraman info event"});
  }

  // The statistics poll: paused while unwanted (the timer still runs),
  // resumed on the next tick, one call per tick; the reported text is kept
  // once per change, and text that is no UTF-8 leaves the last one.
  void cameramanDebugStats() {
    wire();
    QTimer* timer = statsTimer();
    QVERIFY(timer);
    holdOff(timer);
    bus_->respond("cameraman.get_debug_stats", ScriptedBus::Reply::Answer, nullptr);
    bus_->takeTrace();
    cameraman_->setProperty("toggleDebugStatsUpdate", false);
    for (int i = 0; i < 3; ++i) {
      tick(timer);
      bus_->settle();
    }
    QVERIFY(timer->isActive());
    QCOMPARE(bus_->takeTrace(),
             (QStringList{"toggleDebugStatsUpdateChanged", "toggleDebugStatsUpdateChangedFromQml"}));
    cameraman_->setProperty("toggleDebugStatsUpdate", true);
    bus_->takeTrace();
    // Each tick's call is answered before the next tick, so each tick asks.
    for (int i = 0; i < 3; ++i) {
      tick(timer);
      bus_->settle();
    }
    QCOMPARE(bus_->takeTrace(), QStringList(3, QStringLiteral("> rpc.cameraman.get_debug_stats null")));

    const Json stats = {{"is_running", true}, {"faces", 1}, {"name", "zoé"}};
    bus_->inject("image_pipe.cameraman_debug_stats", stats);
    bus_->inject("image_pipe.cameraman_debug_stats", stats);
    QCOMPARE(bus_->takeTrace(), (QStringList{"debugStatsChanged", "debugStatsUpdated", "debugStatsUpdated"}));
    QCOMPARE(cameraman_->debugStats(), QString::fromUtf8(R"({"faces":1,"is_running":true,"name":"zoé"})"));

    // Statistics whose text is no UTF-8 cannot be shown: the last ones stay,
    // and the update is still signalled.
    bus_->inject("image_pipe.cameraman_debug_stats", Json{{"is_running", false}, {"name", std::string("zo\xff")}});
    QCOMPARE(bus_->takeTrace(), QStringList{"debugStatsUpdated"});
    QCOMPARE(cameraman_->debugStats(), QString::fromUtf8(R"({"faces":1,"is_running":true,"name":"zoé"})"));
  }

  // A pipeline that never answers: the first tick's call stays open and every
  // later tick is refused at once and reported on standard output, until the
  // call's time-out frees the method and the next tick asks again.
  void cameramanSilentPipeline() {
    wire();
    QTimer* timer = statsTimer();
    QVERIFY(timer);
    holdOff(timer);
    using namespace std::chrono_literals;
    // No event is handled between the hand-made ticks, so the time-out can
    // only come once the case waits for it.
    bus_->service()->setTimeout(100ms);
    bus_->respond("cameraman.get_debug_stats", ScriptedBus::Reply::Silent);
    const QString before = cameraman_->debugStats();
    bus_->takeTrace();
    const std::string out = captureStdout([&] {
      for (int i = 0; i < 4; ++i) {
        QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
        bus_->settle();
      }
    });
    QCOMPARE(occurrences(out, "error to get cameraman debug stats\n"), 3);
    QCOMPARE(bus_->takeTrace(), QStringList{"> rpc.cameraman.get_debug_stats null"});
    QCOMPARE(cameraman_->debugStats(), before);
    const auto timedOut = [] {
      for (const auto& line : platform::vandrel::testing::logged())
        if (line.message == "rpc cameraman.get_debug_stats timed out") return true;
      return false;
    };
    bool freed = false;  // no test macro while standard output is captured: its message would go there
    const std::string late = captureStdout([&] { freed = QTest::qWaitFor(timedOut, 30000); });
    QVERIFY2(freed, "the silent call never timed out");
    QCOMPARE(occurrences(late, "error to get cameraman debug stats\n"), 1);
    tick(timer);
    bus_->settle();
    QCOMPARE(bus_->takeTrace(), QStringList{"> rpc.cameraman.get_debug_stats null"});
  }

  // The backend's answer to a logo it cannot load: the text, or the empty one.
  void overlayLogoError() {
    wire();
    QSignalSpy errors(overlay_.get(), &Tessik::Controls::OverlayController::logoError);
    bus_->inject("image_pipe.name_overlay_logo_error", "cannot open /tmp/none.png");
    bus_->inject("image_pipe.name_overlay_logo_error", 7);
    QCOMPARE(errors.count(), 2);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("cannot open /tmp/none.png"));
    QCOMPARE(errors.at(1).at(0).toString(), QString());
    bus_->takeTrace();
  }

  // The five singletons as the windows import them; a binding writes once.
  void qmlSingletons() {
    wire();
    const QmlWarnings warnings;
    overlay_->nameBadge()->setProperty("name", "before");
    bus_->takeTrace();
    QString errors;
    const std::unique_ptr<QObject> object = loadQml(R"(import QtQml
import Tessik.Controls.BlurController 0.1
import Tessik.Controls.CameramanController 0.1
import Tessik.Controls.ColorGradingController 0.1
import Tessik.Controls.OverlayController 0.1
import Tessik.Controls.VcamController 0.1
QtObject {
  property string wanted: "Ada"
  property real seen: BlurController.iterationRange.max + CameramanController.zoomRange.max
      + ColorGradingController.curveGainRange.max + VcamController.fpsOutput * 0
  property bool reboot: VcamController.extNeedReboot
  property Binding badge: Binding { target: OverlayController.nameBadge; property: "name"; value: wanted }
})",
                                                    errors);
    QVERIFY2(object, qPrintable(errors));
    QCOMPARE(overlay_->nameBadge()->name(), QStringLiteral("Ada"));
    QCOMPARE(object->property("seen").toDouble(), blur_->iterationRange()->max() + cameraman_->zoomRange()->max() +
                                                      grading_->curveGainRange()->max());
    QCOMPARE(bus_->takeTrace(), (QStringList{"nameBadge.nameChanged", "> image_pipe.name_overlay {\"name\":\"Ada\"}",
                                             "nameBadge.nameChangedFromQml"}));
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.first()));
  }
};

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  EffectsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "effects_qtest.moc"
