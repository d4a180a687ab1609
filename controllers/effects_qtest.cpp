// The effect controllers (blur, auto-framing, colour grading, overlay with its
// name badge) and the virtual-camera status, over a scripted bus: the real hub
// and the Qt service on "qt_app", with a peer that injects events and records
// what "qt_app" publishes. The cases are tables in testdata/controllers/. Each
// controller is built once for the process (it registers itself as a QML
// singleton), so every case first sets the state it needs ("given").
#include <QFile>
#include <QGuiApplication>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QTimer>
#include <QtTest>
#include <cmath>
#include <cstdio>
#include <memory>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "bus/qt/qml_engine.h"
#include "controllers/blur_controller.h"
#include "controllers/cameraman_controller.h"
#include "controllers/color_grading_controller.h"
#include "controllers/overlay_controller.h"
#include "controllers/testing/json_cases.h"
#include "controllers/testing/scripted_bus.h"
#include "controllers/vcam_controller.h"
#include "platform/vandrel/vandrel_testapi.h"

using Json = nlohmann::json;
using Tessik::Controls::testing::compact;
using Tessik::Controls::testing::ScriptedBus;

namespace {

using Tessik::Controls::testing::addRows;
using Tessik::Controls::testing::loadCases;
using Tessik::Controls::testing::toList;

std::string spell(double value) {
  if (std::isnan(value)) return "nan";
  return compact(Json(value));
}

// The object and property a path names: "zoom", or "zoomRange.min" and
// "nameBadge.name" through a child object.
std::pair<QObject*, std::string> resolve(QObject* object, const std::string& path) {
  const auto dot = path.find('.');
  if (dot == std::string::npos) return {object, path};
  return {object->property(path.substr(0, dot).c_str()).value<QObject*>(), path.substr(dot + 1)};
}

std::string spellVariant(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Double: return spell(v.toDouble());
    case QMetaType::Float: return spell(double(v.toFloat()));
    case QMetaType::Int: return compact(Json(v.toInt()));
    case QMetaType::Bool: return compact(Json(v.toBool()));
    case QMetaType::QString: return compact(Json(v.toString().toStdString()));
    default: return "<unreadable>";
  }
}

std::string spellExpected(const QVariant& actual, const Json& expected) {
  if (actual.typeId() == QMetaType::Float) return spell(double(float(expected.get<double>())));
  if (actual.typeId() == QMetaType::Double) return spell(expected.get<double>());
  return compact(expected);
}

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

class EffectsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<ScriptedBus> bus_;
  std::unique_ptr<Tessik::Controls::BlurController> blur_;
  std::unique_ptr<Tessik::Controls::CameramanController> cameraman_;
  std::unique_ptr<Tessik::Controls::ColorGradingController> grading_;
  std::unique_ptr<Tessik::Controls::OverlayController> overlay_;
  std::unique_ptr<Tessik::Controls::VcamController> vcam_;
  bool wired_ = false;

  void wire() {
    if (wired_) return;
    const QPointer<Tessik::Pubsub::Service> service(bus_->service());
    blur_->initPubsub(service);
    cameraman_->initPubsub(service);
    grading_->initPubsub(service);
    overlay_->initPubsub(service);
    vcam_->initPubsub(service);
    wired_ = true;
  }

  QTimer* statsTimer() { return cameraman_->findChild<QTimer*>("cameramanDebugStatsTimer"); }

  void apply(QObject* controller, const Json& step) {
    if (step.contains("write")) {
      for (const auto& [path, value] : step["write"].items()) {
        auto [object, name] = resolve(controller, path);
        QVERIFY2(object, path.c_str());
        const QMetaProperty property = object->metaObject()->property(object->metaObject()->indexOfProperty(name.c_str()));
        QVariant v;
        switch (property.typeId()) {
          case QMetaType::Double: v = value.get<double>(); break;
          case QMetaType::Float: v = value.get<float>(); break;
          case QMetaType::Int: v = value.get<int>(); break;
          case QMetaType::Bool: v = value.get<bool>(); break;
          case QMetaType::QString: v = QString::fromStdString(value.get<std::string>()); break;
          default: QFAIL(("no such property " + path).c_str());
        }
        QVERIFY2(property.write(object, v), path.c_str());
      }
    } else if (step.contains("event")) {
      bus_->inject(step["event"].at(0).get<std::string>(), step["event"].at(1));
    } else {
      QFAIL(("unknown step " + step.dump()).c_str());
    }
  }

  // given (trace dropped), steps, then the trace and the properties after.
  void runCase(QObject* controller) {
    QFETCH(QByteArray, kase);
    const Json c = Json::parse(kase.toStdString());
    wire();
    const Json given = c.value("given", Json::array());
    for (const Json& step : given) apply(controller, step);
    bus_->takeTrace();
    for (const Json& step : c.at("steps")) apply(controller, step);
    QCOMPARE(bus_->takeTrace(), toList(c.at("trace")));
    const Json after = c.value("after", Json::object());
    for (const auto& [path, expected] : after.items()) {
      auto [object, name] = resolve(controller, path);
      QVERIFY2(object, path.c_str());
      const QVariant actual = object->property(name.c_str());
      QVERIFY2(actual.isValid(), path.c_str());
      QCOMPARE(QString::fromStdString(path + " = " + spellVariant(actual)),
               QString::fromStdString(path + " = " + spellExpected(actual, expected)));
    }
  }

 private Q_SLOTS:
  void initTestCase() {
    platform::vandrel::testing::reset();
    bus_ = std::make_unique<ScriptedBus>();
    blur_ = std::make_unique<Tessik::Controls::BlurController>(nullptr);
    cameraman_ = std::make_unique<Tessik::Controls::CameramanController>(nullptr);
    grading_ = std::make_unique<Tessik::Controls::ColorGradingController>(nullptr);
    overlay_ = std::make_unique<Tessik::Controls::OverlayController>(nullptr);
    vcam_ = std::make_unique<Tessik::Controls::VcamController>(nullptr);
    for (QObject* c : std::initializer_list<QObject*>{blur_.get(), cameraman_.get(), grading_.get(),
                                                      overlay_.get(), vcam_.get()})
      bus_->watch(c);
  }

  void cleanupTestCase() {
    vcam_.reset();
    overlay_.reset();
    grading_.reset();
    cameraman_.reset();
    blur_.reset();
    bus_.reset();
  }

  // Runs first, while no controller has its service yet: writes signal but
  // publish nothing, and no statistics timer exists.
  void writeBeforeInitPubsubIsNeverPublished() {
    if (wired_) QSKIP("the controllers are wired already");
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

  void blur_data() { addRows("blur.json"); }
  void blur() { runCase(blur_.get()); }
  void cameraman_data() { addRows("cameraman.json"); }
  void cameraman() { runCase(cameraman_.get()); }
  void colorGrading_data() { addRows("color_grading.json"); }
  void colorGrading() { runCase(grading_.get()); }
  void overlay_data() { addRows("overlay.json"); }
  void overlay() { runCase(overlay_.get()); }
  void vcam_data() { addRows("vcam.json"); }
  void vcam() { runCase(vcam_.get()); }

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
  // resumed on the next tick; the reported text is kept once per change, and
  // text that is no UTF-8 leaves the last one.
  void cameramanDebugStats() {
    wire();
    QTimer* timer = statsTimer();
    QVERIFY(timer);
    timer->setInterval(10);
    auto restore = qScopeGuard([&] {
      timer->setInterval(5000);
      cameraman_->setProperty("toggleDebugStatsUpdate", true);
    });
    bus_->respond("cameraman.get_debug_stats", ScriptedBus::Reply::Answer, nullptr);
    QSignalSpy ticks(timer, &QTimer::timeout);
    cameraman_->setProperty("toggleDebugStatsUpdate", false);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 3, 10000);
    bus_->settle();
    QCOMPARE(bus_->takeTrace(),
             (QStringList{"toggleDebugStatsUpdateChanged", "toggleDebugStatsUpdateChangedFromQml"}));
    cameraman_->setProperty("toggleDebugStatsUpdate", true);
    bus_->takeTrace();
    ticks.clear();
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 1, 10000);
    timer->stop();
    bus_->settle();
    const QStringList trace = bus_->takeTrace();
    QVERIFY2(!trace.isEmpty(), "no call after resuming");
    QCOMPARE(trace.count(QStringLiteral("> rpc.cameraman.get_debug_stats null")), trace.size());
    QCOMPARE(trace.size(), ticks.count());
    timer->start();

    const Json stats = {{"is_running", true}, {"faces", 1}, {"name", "zoé"}};
    bus_->inject("image_pipe.cameraman_debug_stats", stats);
    bus_->inject("image_pipe.cameraman_debug_stats", stats);
    timer->stop();
    QStringList seen = bus_->takeTrace();
    seen.removeAll(QStringLiteral("> rpc.cameraman.get_debug_stats null"));
    QCOMPARE(seen, (QStringList{"debugStatsChanged", "debugStatsUpdated", "debugStatsUpdated"}));
    QCOMPARE(cameraman_->debugStats(), QString::fromUtf8(R"({"faces":1,"is_running":true,"name":"zoé"})"));

    // Statistics whose text is no UTF-8 cannot be shown: the last ones stay,
    // and the update is still signalled.
    bus_->inject("image_pipe.cameraman_debug_stats", Json{{"is_running", false}, {"name", std::string("zo\xff")}});
    QCOMPARE(bus_->takeTrace(), QStringList{"debugStatsUpdated"});
    QCOMPARE(cameraman_->debugStats(), QString::fromUtf8(R"({"faces":1,"is_running":true,"name":"zoé"})"));
    timer->start();
  }

  // A pipeline that never answers: the first tick's call stays open and every
  // later tick is refused at once and reported on standard output.
  void cameramanSilentPipeline() {
    wire();
    QTimer* timer = statsTimer();
    timer->setInterval(10);
    auto restore = qScopeGuard([&] { timer->setInterval(5000); });
    using namespace std::chrono_literals;
    // Long beside four 10 ms ticks, short enough to wait for below.
    bus_->service()->setTimeout(2s);
    auto back = qScopeGuard([&] { bus_->service()->setTimeout(30s); });
    bus_->respond("cameraman.get_debug_stats", ScriptedBus::Reply::Silent);
    const QString before = cameraman_->debugStats();
    bus_->takeTrace();
    QSignalSpy ticks(timer, &QTimer::timeout);
    const std::string out = captureStdout([&] {
      QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 4, 10000);
      timer->stop();
    });
    QCOMPARE(occurrences(out, "error to get cameraman debug stats\n"), int(ticks.count()) - 1);
    bus_->settle();
    QCOMPARE(bus_->takeTrace(), QStringList{"> rpc.cameraman.get_debug_stats null"});
    QCOMPARE(cameraman_->debugStats(), before);
    // The time-out frees the method; the next tick asks again.
    const std::string timedOut = captureStdout([&] {
      timer->start();
      auto askedAgain = [&] {
        bus_->settle();
        return bus_->takeTrace().contains("> rpc.cameraman.get_debug_stats null");
      };
      bool asked = false;  // the macro evaluates once more at its end
      QTRY_VERIFY_WITH_TIMEOUT(asked || (asked = askedAgain()), 10000);
      timer->stop();
    });
    QVERIFY(occurrences(timedOut, "error to get cameraman debug stats\n") >= 1);
    bus_->respond("cameraman.get_debug_stats", ScriptedBus::Reply::Answer, nullptr);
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
    auto& engine = qmlEngine();
    QList<QQmlError> warnings;
    QObject::connect(&engine, &QQmlEngine::warnings, this,
                     [&](const QList<QQmlError>& list) { warnings.append(list); });
    overlay_->nameBadge()->setProperty("name", "before");
    bus_->takeTrace();
    QQmlComponent component(&engine);
    component.setData(R"(import QtQml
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
                      QUrl("inline.qml"));
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    QCOMPARE(overlay_->nameBadge()->name(), QStringLiteral("Ada"));
    QCOMPARE(object->property("seen").toDouble(), blur_->iterationRange()->max() + cameraman_->zoomRange()->max() +
                                                      grading_->curveGainRange()->max());
    QCOMPARE(bus_->takeTrace(), (QStringList{"nameBadge.nameChanged", "> image_pipe.name_overlay {\"name\":\"Ada\"}",
                                             "nameBadge.nameChangedFromQml"}));
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.isEmpty() ? QString() : warnings.first().toString()));
  }
};

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  EffectsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "effects_qtest.moc"
