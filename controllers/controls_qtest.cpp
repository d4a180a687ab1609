// The camera controls (UVC, audio, AWB gain, sharpen), their slider ranges and
// the assignment helpers, over a scripted bus: the real hub and the Qt service
// on "qt_app", with a peer that injects events and records what "qt_app"
// publishes. The cases are tables in testdata/controllers/. Every case gets
// fresh controllers on a fresh service (an engine takes the newest controller
// of a class when a document first reads its singleton), so a case runs the
// same alone as in the whole class.
#include <QFile>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QtTest>
#include <limits>
#include <memory>

#include <nlohmann/json.hpp>

#include "controllers/assign.h"
#include "controllers/audio_controller.h"
#include "controllers/awb_gain_controller.h"
#include "controllers/sharpen_controller.h"
#include "controllers/slider_range.h"
#include "controllers/testing/case_fixture.h"
#include "controllers/uvc_controller.h"

using Json = nlohmann::json;
using namespace Tessik::Controls::testing;

namespace {

// The tables' own step, {"invoke": [method, [r, g, b]]}: the AWB gain's setGain.
void invoke(QObject* controller, const Json& args) {
  // The name is kept in a local string so that the pointer from c_str() stays valid during the
  // call. invokeMethod matches the name and the three int arguments at run time and returns false
  // when nothing fits, which fails the case. QVERIFY then leaves only this function, not its
  // caller.
  const std::string method = args.at(0).get<std::string>();
  const Json& a = args.at(1);
  QVERIFY(QMetaObject::invokeMethod(controller, method.c_str(), Q_ARG(int, a.at(0).get<int>()),
                                    Q_ARG(int, a.at(1).get<int>()),
                                    Q_ARG(int, a.at(2).get<int>())));
}

// A test object with a range-driven int and double, as a controller has them.
class Follower : public QObject {
  Q_OBJECT
 public:
  // The followers are attached in the constructor body because count and level are declared after
  // range and exist only once all members are initialised.
  Follower() : range(0, 100, 1, this) {
    followRange(&range, this, QBindable<int>(&count));
    followRange(&range, this, QBindable<double>(&level));
  }
  SliderRange range;
 Q_SIGNALS:
  void countChanged();
  void levelChanged();

 public:
  // A bindable property emits its signal only when the stored value really changes, which is what
  // rangeDrivenProperties() counts.
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(Follower, int, count, 0, &Follower::countChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(Follower, double, level, 0, &Follower::levelChanged)
};

}  // namespace

// Adds four controllers and the "invoke" step to the fixture, which supplies the bus and plays the
// tables. The slots without a table of their own call wire() themselves, at the point where they
// want the service connected.
class ControlsTest : public CaseFixture {
  Q_OBJECT

 public:
  ControlsTest() : CaseFixture({.steps = {{"invoke", invoke}}}) {
    // The four holders are still empty here, so a table can use its controller only when a case
    // plays. The conventions table gets a function instead, since its controller changes from case
    // to case.
    setTables({CaseTable("conventions.json", [this] { return controllerOf(); }),
               CaseTable("sharpen.json", sharpen_), CaseTable("uvc.json", uvc_),
               CaseTable("audio.json", audio_), CaseTable("awb_gain.json", awb_)});
    holdControllers(uvc_, audio_, awb_, sharpen_);
  }

 private:
  // As members of the derived class, the controllers are destroyed before the fixture's bus_.
  std::unique_ptr<Tessik::Controls::UvcController> uvc_;
  std::unique_ptr<Tessik::Controls::AudioController> audio_;
  std::unique_ptr<Tessik::Controls::AwbGainController> awb_;
  std::unique_ptr<Tessik::Controls::SharpenController> sharpen_;

 private Q_SLOTS:
  // While no controller has its service yet: writes signal but publish nothing.
  void writeBeforeInitPubsubIsNeverPublished() {
    // takeTrace() also empties the trace, so the next comparison sees only the two writes below.
    bus_->takeTrace();
    sharpen_->setProperty("ratio", 2.0f);
    audio_->setProperty("inputVolume", 33);
    QCOMPARE(bus_->takeTrace(), (QStringList{"ratioChanged", "ratioChangedFromQml", "inputVolumeChanged",
                                             "inputVolumeChangedFromQml"}));
    wire();
    // Gives anything held back from the earlier writes the chance to come out before the trace is
    // checked. The ratio must keep its 2.0 all the same.
    bus_->settle();
    QCOMPARE(sharpen_->ratio(), 2.0f);
    QCOMPARE(bus_->takeTrace(), QStringList());
    // A later, unrelated publish carries only its own value.
    audio_->setProperty("inputVolume", 34);
    // The volume is published as a fraction, 34 becoming 0.34, between the two signals. Neither
    // the earlier 33 nor the ratio may show up here.
    QCOMPARE(bus_->takeTrace(),
             (QStringList{"inputVolumeChanged", "> audio.set_audio {\"input_volume\":0.34}", "inputVolumeChangedFromQml"}));
  }

  void helpers_data() { addRows("helpers.json"); }
  void helpers() {
    QFETCH(QByteArray, kase);
    const Json c = Json::parse(kase.toStdString());
    const std::string op = c.at("op"), type = c.value("type", "");
    if (op == "truncate" || op == "round") {
      // These two operations have only an input and an int result, so they return before the
      // target handling below.
      const int got = op == "truncate" ? truncateToInt(number(c.at("value"))) : roundToInt(number(c.at("value")));
      QCOMPARE(got, c.at("result").get<int>());
      return;
    }
    const Json object = c.value("object", Json());
    bool changed = false;
    std::string after, error;
    // Runs one assignment on a target of any type and leaves the outcome in changed, error and
    // after. The target is spelled even after an exception, so a case can also check what a failed
    // assignment left behind.
    auto run = [&](auto& target, auto&& value, auto&& spellIt) {
      try {
        // Only "ifChanged" uses value; any other operation reads key "k" of object. The callers
        // compute value either way, which is why they give it a default.
        changed = op == "ifChanged" ? assignIfChanged(target, value) : assignFromJson(target, object, "k");
      } catch (const Json::type_error& e) {
        // 302 is the JSON library's id for a value of the wrong type. A different id fails the
        // test but leaves only the lambda.
        QCOMPARE(e.id, 302);
        error = e.what();
      }
      after = spellIt(target);
    };
    if (type == "double") {
      double t = number(c.at("target"));
      run(t, number(c.value("value", Json(0))), [](double v) { return spell(v); });
    } else if (type == "float") {
      // Target and value are both narrowed to float before the comparison. 0.1 as a float widens
      // to about 0.100000001, so mixing it with the double 0.1 would look like a change.
      float t = float(number(c.at("target")));
      run(t, float(number(c.value("value", Json(0)))), [](float v) { return spell(double(v)); });
    } else if (type == "int") {
      int t = c.at("target").get<int>();
      run(t, c.value("value", Json(0)).get<int>(), [](int v) { return compact(Json(v)); });
    } else if (type == "bool") {
      bool t = c.at("target").get<bool>();
      run(t, c.value("value", Json(false)).get<bool>(), [](bool v) { return compact(Json(v)); });
    } else if (type == "QString") {
      // JSON null stands for a null QString.
      auto qs = [](const Json& v) { return v.is_null() ? QString() : QString::fromStdString(v.get<std::string>()); };
      QString t = qs(c.at("target"));
      // QString's == treats null and empty as equal, so the result is compared as text: null gives
      // null, and an empty string gives a pair of quotes.
      run(t, qs(c.value("value", Json())), [](const QString& v) {
        return v.isNull() ? std::string("null") : compact(Json(v.toStdString()));
      });
    } else {
      QFAIL("unknown type");
    }
    if (c.contains("error")) {
      // The expected text has to be the end of the message, because the library puts its own
      // prefix with the exception id in front. The size check comes first: with 5 characters
      // against 8 the unsigned subtraction would wrap, and compare() would throw.
      QVERIFY2(error.size() >= c["error"].get<std::string>().size() &&
                   error.compare(error.size() - c["error"].get<std::string>().size(), std::string::npos,
                                 c["error"].get<std::string>()) == 0,
               error.c_str());
    } else {
      QCOMPARE(QString::fromStdString(error), QString());
      QCOMPARE(changed, c.at("changed").get<bool>());
    }
    // A case without "after" expects the target to keep its starting value.
    const Json expected = c.contains("after") ? c["after"] : c.at("target");
    std::string expectedText;
    if (type == "double" || type == "float") {
      // The expected number takes the same narrowing as the target did, so both are spelled from
      // the same float.
      expectedText = spell(type == "float" ? double(float(number(expected))) : number(expected));
    } else if (type == "QString" && expected.is_null()) {
      expectedText = "null";
    } else {
      expectedText = compact(expected);
    }
    QCOMPARE(QString::fromStdString(after), QString::fromStdString(expectedText));
  }

  void sliderRange_data() { addRows("slider_range.json"); }
  void sliderRange() {
    QFETCH(QByteArray, kase);
    const Json c = Json::parse(kase.toStdString());
    const Json& args = c.at("construct");
    SliderRange range(number(args[0]), number(args[1]), number(args[2]), nullptr);
    bus_->watch(&range);
    // Declared after range, so it runs first on every way out, including a failed comparison, and
    // cuts the connections to the bus while range still exists.
    auto forget = qScopeGuard([&] { QObject::disconnect(&range, nullptr, bus_.get(), nullptr); });
    bus_->takeTrace();
    const Json updates = c.value("updates", Json::array());
    // All updates run before the trace is read, so a case lists their signals as one sequence. A
    // case without "trace" expects none.
    for (const Json& update : updates) range.updateFromJson(update);
    QCOMPARE(bus_->takeTrace(), toList(c.value("trace", Json::array())));
    for (const auto& [name, expected] : c.at("after").items())
      QCOMPARE(QString::fromStdString(name + " = " + spell(range.property(name.c_str()).toDouble())),
               QString::fromStdString(name + " = " + spell(number(expected))));
  }

  void rangeDrivenProperties() {
    Follower f;
    QSignalSpy counts(&f, &Follower::countChanged);
    QSignalSpy levels(&f, &Follower::levelChanged);
    // The int follower cuts toward zero: 49.9 gives 49, and -0.7 below gives 0, not -1. The double
    // follows exactly, even under the range's minimum of 0.
    f.range.updateFromJson({{"current", 49.9}});
    QCOMPARE(f.count.value(), 49);
    QCOMPARE(f.level.value(), 49.9);
    f.range.updateFromJson({{"current", -0.7}});
    QCOMPARE(f.count.value(), 0);
    QCOMPARE(f.level.value(), -0.7);
    // Two changes each: count went 0, 49, 0 and level 0, 49.9, -0.7.
    QCOMPARE(counts.count(), 2);
    QCOMPARE(levels.count(), 2);
    f.range.updateFromJson({{"current", 0.3}});  // still 0 as an int
    QCOMPARE(counts.count(), 2);
    QCOMPARE(levels.count(), 3);
    // 1e12 does not fit an int, so the follower stops at the largest one. A plain cast would be
    // undefined here.
    f.range.updateFromJson({{"current", 1e12}});
    QCOMPARE(f.count.value(), std::numeric_limits<int>::max());
  }

  void cases_data() { addTableRows(); }
  void cases() { playTableCase(); }

  // The service's RPC paths as a controller meets them: answered, failed,
  // and a call nobody answers, which times out and frees the method.
  void rpcPaths() {
    using namespace std::chrono_literals;
    wire();
    auto* service = bus_->service();
    // Puts the timeout back even when a comparison below returns early.
    auto restore = qScopeGuard([&] { service->setTimeout(30s); });
    std::vector<std::string> seen;
    auto make = [&] {
      auto p = std::make_shared<pubsub::JsonPromise>();
      // The callbacks hold seen by reference, so every call made here has to be settled before the
      // function returns.
      p->resolve_callback = [&](const Json& v) { seen.push_back("resolved " + compact(v)); };
      p->reject_callback = [&](const Json& v) { seen.push_back("rejected " + compact(v)); };
      return p;
    };
    bus_->respond("uvc.get", ScriptedBus::Reply::Answer, Json{{"zoom", 120}});
    bus_->respond("audio.set_input_volume", ScriptedBus::Reply::Fail, "could not find tessik input device");
    bus_->respond("sonix.awb_gain", ScriptedBus::Reply::Silent);
    bus_->takeTrace();
    service->call(make(), "uvc.get", Json::array({"zoom"}));
    service->call(make(), "audio.set_input_volume", 0.5);
    bus_->settle();
    QCOMPARE(seen, (std::vector<std::string>{"resolved {\"zoom\":120}",
                                             "rejected \"could not find tessik input device\""}));
    // Shortened only after the first two calls are settled, so that the unanswered call ends
    // quickly.
    service->setTimeout(20ms);
    service->call(make(), "sonix.awb_gain", Json::object());
    // The first call of this method is still open, so this one is rejected at once, ahead of the
    // first one's timeout.
    service->call(make(), "sonix.awb_gain", Json::object());
    bus_->settle();  // the peer sees the request and stays silent
    QCOMPARE(seen.back(), std::string("rejected \"cannot send multiple RPC request\""));
    QTRY_COMPARE(seen.back(), std::string("rejected \"rpc timed out\""));
    bus_->respond("sonix.awb_gain", ScriptedBus::Reply::Answer, true);
    service->call(make(), "sonix.awb_gain", Json::object());
    bus_->settle();
    QCOMPARE(seen.back(), std::string("resolved true"));
    // Three awb_gain calls were made but two requests appear: the one refused as a duplicate never
    // reached the bus.
    QCOMPARE(bus_->takeTrace(), (QStringList{"> rpc.uvc.get [\"zoom\"]", "> rpc.audio.set_input_volume 0.5",
                                             "> rpc.sonix.awb_gain {}", "> rpc.sonix.awb_gain {}"}));
  }

  // The four singletons as the windows import them; a binding writes once.
  void qmlSingletons() {
    wire();
    const QmlWarnings warnings;
    // Starting from 10 makes the binding's 42 a real change. The trace is emptied before loading,
    // so it then holds just that write.
    uvc_->setProperty("zoom", 10.0);
    bus_->takeTrace();
    QString errors;
    const std::unique_ptr<QObject> object = loadQml(R"(import QtQml
import Tessik.Controls.UvcController 0.1
import Tessik.Controls.AudioController 0.1
import Tessik.Controls.AwbGainController 0.1
import Tessik.Controls.SharpenController 0.1
QtObject {
  property real wanted: 42
  property real seen: UvcController.zoomRange.max + AudioController.inputVolumeRange.max
      + AwbGainController.range.max + SharpenController.ratioRange.max
  property Binding zoom: Binding { target: UvcController; property: "zoom"; value: wanted }
})",
                                                    errors);
    QVERIFY2(object, qPrintable(errors));
    QCOMPARE(uvc_->zoom(), 42.0);
    QCOMPARE(object->property("seen").toDouble(),
             uvc_->zoomRange()->max() + 100 + awb_->range()->max() + sharpen_->ratioRange()->max());
    QCOMPARE(bus_->takeTrace(), (QStringList{"zoomChanged", "> uvc.uvc_set {\"zoom\":42}", "uvcInfoUpdated",
                                             "zoomChangedFromQml"}));
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.first()));
  }

  // Once the service is gone, writes still change and signal the
  // properties but nothing is published, and the mode switches do nothing more.
  void serviceGoneStopsPublishing() {
    wire();
    uvc_->setProperty("exposureAuto", true);
    uvc_->setProperty("exposure", 30.0);
    bus_->dropService();
    bus_->takeTrace();
    // Adding 1 to the current value guarantees a change; writing an equal value would not signal.
    uvc_->setProperty("zoom", uvc_->zoom() + 1);
    // Called directly from C++, so the expected trace has the three change signals without a
    // FromQml one.
    awb_->setGain(1, 2, 3);
    audio_->setProperty("inputVolume", audio_->inputVolume() + 1);
    sharpen_->setProperty("ratio", sharpen_->ratio() + 1);
    uvc_->setProperty("exposureAuto", false);
    QCOMPARE(bus_->takeTrace(),
             (QStringList{"zoomChanged", "zoomChangedFromQml", "redChanged", "greenChanged", "blueChanged",
                          "inputVolumeChanged", "inputVolumeChangedFromQml", "ratioChanged", "ratioChangedFromQml",
                          "exposureAutoChanged", "exposureAutoChangedFromQml"}));
    QCOMPARE(uvc_->exposure(), 30.0);  // the manual branch did not run
  }

 private:
  // The conventions table names its controller per case.
  QObject* controllerOf() {
    // QFETCH needs a current data row, so this works only while a case is being played. Any name
    // other than the three below selects the sharpen controller.
    QFETCH(QByteArray, kase);
    const std::string name = Json::parse(kase.toStdString()).at("controller");
    if (name == "uvc") return uvc_.get();
    if (name == "audio") return audio_.get();
    if (name == "awb") return awb_.get();
    return sharpen_.get();
  }
};

int main(int argc, char** argv) {
  // The application object is created before the test and outlives it, as Qt's timers and QML
  // engine need one.
  QGuiApplication app(argc, argv);
  ControlsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "controls_qtest.moc"
