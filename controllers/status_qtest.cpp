// The camera-chip, raw-camera, firmware-update and system-information
// controllers against the scripted bus (controllers/testing): each case of the JSON tables under
// testdata/controllers/ wires fresh controllers the way the application does,
// plays its steps (bus events in, QML writes, invokable calls, RPC answers) and
// checks the properties, what went out on the bus, the signals, the tray's
// balloons and the log.
#include <QFile>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtTest>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "bus/qt/pubsub_service.h"
#include "bus/qt/qml_engine.h"
#include "controllers/fw_update_controller.h"
#include "controllers/raw_controller.h"
#include "controllers/sonix_controller.h"
#include "controllers/system_controller.h"
#include "controllers/testing/scripted_bus.h"
#include "platform/vandrel/vandrel_testapi.h"
#include "platform/base/testing/tree_path.h"

using Json = nlohmann::json;
using namespace Tessik::System;

// Stands in for the tray icon: records what showMessage was asked to show.
class TraySpy : public QObject {
  Q_OBJECT
 public:
  // One [title, text, icon number, milliseconds] entry per balloon, in call order: the shape a
  // case's "balloons" list is compared with.
  Json shown = Json::array();
 public Q_SLOTS:
  void showMessage(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon, int msecs) {
    shown.push_back({title.toStdString(), text.toStdString(), int(icon), msecs});
  }
};

namespace {

Tessik::Controls::testing::ScriptedBus* scriptedBus = nullptr;

// The controllers of one case, wired as the application wires them, on a fresh
// service of the scripted bus.
struct Rig {
  // Declared first and therefore destroyed last, after raw and fw, which are handed its address.
  SonixController sonix{nullptr};
  RawController raw{nullptr};
  FwUpdateController fw{nullptr};
  SystemController system{nullptr};
  TraySpy tray;

  explicit Rig(bool rawToSonix) {
    scriptedBus->renewService();
    QPointer<Tessik::Pubsub::Service> service(scriptedBus->service());
    raw.initPubsub(service);
    // False leaves raw without the chip controller; fw is given it in either case.
    if (rawToSonix) raw.setSonixController(&sonix);
    sonix.initPubsub(service);
    fw.initPubsub(service);
    fw.setSonixController(&sonix);
    fw.setTrayIcon(&tray);
    system.initPubsub(service);
    scriptedBus->takeTrace();  // the wiring's own calls are not part of a case
  }
  // The service goes first: no handler of it may outlive these controllers.
  ~Rig() { scriptedBus->dropService(); }

  // An unknown name gives null, which read() reports as a failure and the signal set-up in play()
  // rejects.
  QObject* controller(const std::string& name) {
    if (name == "sonix") return &sonix;
    if (name == "raw") return &raw;
    if (name == "fw") return &fw;
    if (name == "system") return &system;
    return nullptr;
  }
};

// What the trace holds as "> topic.event data": [name, data] pairs, in order.
Json publications(const QStringList& trace) {
  Json out = Json::array();
  for (const QString& line : trace) {
    if (!line.startsWith(QLatin1String("> "))) continue;
    const std::string text = line.mid(2).toStdString();
    // Only the first space separates name from data, since the JSON may contain spaces itself: ">
    // sonix.hard_reset null" becomes ["sonix.hard_reset", null].
    const auto space = text.find(' ');
    out.push_back({text.substr(0, space), Json::parse(text.substr(space + 1))});
  }
  return out;
}

QStringList split(const std::string& path) { return QString::fromStdString(path).split(QLatin1Char('.')); }

// "raw.info.name": a controller, then properties; a QObject* value walks on.
QVariant read(Rig& rig, const std::string& path, QString* failure) {
  const QStringList parts = split(path);
  QObject* object = rig.controller(parts[0].toStdString());
  QVariant value;
  // Part 0 is the controller, so properties start at 1. For "system.swUpdate.available" the first
  // pass turns swUpdate into the next object and the second reads available from it.
  for (int i = 1; i < parts.size(); ++i) {
    if (object == nullptr) {
      *failure = QStringLiteral("%1: null before %2").arg(QString::fromStdString(path), parts[i]);
      return {};
    }
    value = object->property(parts[i].toUtf8().constData());
    if (!value.isValid()) {
      *failure = QStringLiteral("%1: no property %2").arg(QString::fromStdString(path), parts[i]);
      return {};
    }
    // A value that is no object gives null here, which is a failure only when another part
    // follows; a null at the end of the path is a legitimate result.
    object = value.value<QObject*>();
  }
  return value;
}

// Booleans must really be of type bool, so an int 1 does not pass for true. Numbers are compared
// exactly as doubles: a float property holding 0.5 matches 0.5, but one holding 0.1f widens to
// about 0.1000000015 and does not match 0.1. Expected arrays and objects match nothing.
bool matches(const QVariant& value, const Json& expected) {
  if (expected.is_null()) return value.value<QObject*>() == nullptr;
  if (expected.is_string()) return value.toString() == QString::fromStdString(expected.get<std::string>());
  if (expected.is_boolean()) return value.typeId() == QMetaType::Bool && value.toBool() == expected.get<bool>();
  if (expected.is_number()) return value.toDouble() == expected.get<double>();
  return false;
}

// Keeps int and floating point apart, which matters where results are compared as dumped text: an
// int 3 prints as 3, a double as 3.0. The scalar types are tested first because they too would
// convert to a null QObject pointer.
Json describe(const QVariant& value) {
  if (value.typeId() == QMetaType::Bool) return value.toBool();
  if (value.typeId() == QMetaType::Int) return value.toInt();
  if (value.typeId() == QMetaType::Float || value.typeId() == QMetaType::Double) return value.toDouble();
  if (value.typeId() == QMetaType::QString) return value.toString().toStdString();
  if (value.value<QObject*>() == nullptr) return nullptr;
  return "an object";
}

// One emission becomes one array, so a signal without arguments gives [].
Json argumentsJson(const QList<QVariant>& args) {
  Json out = Json::array();
  for (const auto& a : args) out.push_back(describe(a));
  return out;
}

// An unreadable table ends the whole run through qFatal rather than leaving a test with no rows.
Json loadTable(const char* file) {
  QFile f(QString::fromStdString(TESSIK_TESTDATA_DIR + "/controllers/") + QLatin1String(file));
  if (!f.open(QIODevice::ReadOnly)) qFatal("cannot read %s", file);
  return Json::parse(f.readAll().toStdString());
}

}  // namespace

// Qt Test pairs each slot with the one of the same name ending in _data: the latter creates a row
// per table case, then the plain slot runs once for each row and plays that case on a new Rig.
class StatusControllersTest : public QObject {
  Q_OBJECT

  void addRows(const char* file) {
    // A row carries only the file name and the case index; play() loads the table again and picks
    // the case from it. The case's name becomes the row's name in the test report.
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<int>("index");
    const Json table = loadTable(file);
    for (std::size_t i = 0; i < table["cases"].size(); ++i)
      QTest::newRow(table["cases"][i]["name"].get<std::string>().c_str()) << QByteArray(file) << int(i);
  }

  // Plays one case of a table.
  void play() {
    QFETCH(QByteArray, table);
    QFETCH(int, index);
    const Json file = loadTable(table.constData());
    const Json& c = file["cases"][std::size_t(index)];
    // The switch stands at the top of the table and holds for all of its cases; without it raw and
    // sonix are connected.
    Rig rig(file.value("raw_to_sonix", true));
    platform::vandrel::testing::reset();

    // Created after the wiring, so the counts cover just the emissions made while the steps run.
    // Declared after the rig, the spies are also destroyed before the controllers they watch.
    std::map<std::string, std::unique_ptr<QSignalSpy>> spies;
    if (c.contains("signals")) {
      for (auto& [name, expected] : c["signals"].items()) {
        const QStringList parts = split(name);
        QObject* object = rig.controller(parts[0].toStdString());
        QVERIFY2(object != nullptr, name.c_str());
        QMetaMethod signal;
        // The table names a signal without its signature, so the search goes by name over all
        // methods, inherited ones included. It does not stop at a match: among overloads the last
        // one is taken.
        for (int m = 0; m < object->metaObject()->methodCount(); ++m) {
          const QMetaMethod method = object->metaObject()->method(m);
          if (method.methodType() == QMetaMethod::Signal && method.name() == parts[1].toUtf8()) signal = method;
        }
        QVERIFY2(signal.isValid(), name.c_str());
        spies[name] = std::make_unique<QSignalSpy>(object, signal);
      }
    }

    // Becomes null by itself when the object is deleted, which is what a "heldDeleted" step looks
    // at.
    QPointer<QObject> held;

    // A failing QVERIFY2 returns from this lambda only, not from play(), so the callers ask
    // currentTestFailed() afterwards.
    const auto check = [&](const Json& expect) {
      for (auto& [path, expected] : expect.items()) {
        QString failure;
        const QVariant value = read(rig, path, &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY2(matches(value, expected), qPrintable(QStringLiteral("%1 is %2, expected %3")
                                                          .arg(QString::fromStdString(path),
                                                               QString::fromStdString(describe(value).dump()),
                                                               QString::fromStdString(expected.dump()))));
      }
    };

    // A step performs one action, the first key that matches in the chain below. Its "expect" is
    // independent of that and may also stand alone.
    for (const Json& step : c["steps"]) {
      if (step.contains("recv")) {
        // A step without "data" delivers a JSON null as the payload.
        scriptedBus->inject(step["recv"], step.value("data", Json()));
      } else if (step.contains("answer")) {
        // "error" and "result" are copied only when the step has them, so a case can tell an
        // absent member from a null one.
        Json reply = {{"method", step["answer"]}};
        if (step.contains("error")) reply["error"] = step["error"];
        if (step.contains("result")) reply["result"] = step["result"];
        scriptedBus->inject("rpc_response", reply);
      } else if (step.contains("set")) {
        const QStringList parts = split(step["set"]);
        const Json& v = step["value"];
        // Values may be booleans or strings; anything else makes get<std::string>() throw a type
        // error.
        const QVariant value =
            v.is_boolean() ? QVariant(v.get<bool>()) : QVariant(QString::fromStdString(v.get<std::string>()));
        // setProperty returns false for a name that is not a declared property and for one that
        // cannot be written, so a misspelt table entry fails here.
        QVERIFY(rig.controller(parts[0].toStdString())->setProperty(parts[1].toUtf8().constData(), value));
      } else if (step.contains("call")) {
        const QStringList parts = split(step["call"]);
        QObject* object = rig.controller(parts[0].toStdString());
        bool invoked = false;
        if (step.contains("args")) {
          // Arguments are fixed as one string and one boolean, the signature of
          // SonixController::setUsage: ["fw_update", true] adds that reason. The direct connection
          // completes the call before the step's "expect" is read.
          invoked = QMetaObject::invokeMethod(object, parts[1].toUtf8().constData(), Qt::DirectConnection,
                                              Q_ARG(QString, QString::fromStdString(step["args"][0])),
                                              Q_ARG(bool, step["args"][1].get<bool>()));
        } else {
          invoked = QMetaObject::invokeMethod(object, parts[1].toUtf8().constData(), Qt::DirectConnection);
        }
        QVERIFY2(invoked, step.dump().c_str());
      } else if (step.contains("resetTimeoutMs")) {
        // Has to come before the hardReset call it is meant for: the controller reads the time-out
        // when it starts the timer, and a timer already running keeps its old one.
        rig.sonix.setHardResetTimeout(std::chrono::milliseconds(step["resetTimeoutMs"].get<int>()));
      } else if (step.contains("hold")) {
        QString failure;
        held = read(rig, step["hold"], &failure).value<QObject*>();
        QVERIFY(held);
      } else if (step.contains("heldDeleted")) {
        // deleteLater() waits for an event loop, and none runs between the steps. Delivering the
        // pending deletions by hand lets the object go before the pointer is examined.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(held.isNull(), step["heldDeleted"].get<bool>());
      } else if (step.contains("waitFor")) {
        // Bounded wait for a timer of the controller, set short by the case.
        for (auto& [path, expected] : step["waitFor"].items()) {
          QString failure;
          // The macro keeps processing events while it waits, so the controller's timer can fire,
          // and it reads the property afresh on each try.
          QTRY_VERIFY_WITH_TIMEOUT(matches(read(rig, path, &failure), expected), 10000);
        }
      }
      if (step.contains("expect")) check(step["expect"]);
      if (QTest::currentTestFailed()) {
        // The failure itself points into the check lambda, so the step is printed to show which
        // table entry it belongs to.
        qWarning() << "at step" << QString::fromStdString(step.dump());
        return;
      }
    }
    // Taken once after the last step, so "sent" describes the publications of the whole case in
    // order.
    const Json sent = publications(scriptedBus->takeTrace());

    if (c.contains("expect")) check(c["expect"]);
    if (QTest::currentTestFailed()) return;
    // Compared as text: the order of object keys does not matter, because the library sorts them,
    // but 1 and 1.0 differ. A case without "sent" checks nothing here, while an empty list demands
    // that nothing was published.
    if (c.contains("sent")) QCOMPARE(QString::fromStdString(sent.dump()), QString::fromStdString(c["sent"].dump()));
    if (c.contains("balloons"))
      QCOMPARE(QString::fromStdString(rig.tray.shown.dump()), QString::fromStdString(c["balloons"].dump()));
    for (auto& [name, spy] : spies) {
      const Json& expected = c["signals"][name];
      // A number is the expected count of emissions, 0 meaning none. Otherwise the table lists the
      // arguments of each emission in order: [[], []] stands for two emissions without arguments.
      if (expected.is_number()) {
        QVERIFY2(spy->count() == expected.get<int>(),
                 qPrintable(QStringLiteral("%1 emitted %2 times").arg(QString::fromStdString(name)).arg(spy->count())));
      } else {
        Json got = Json::array();
        for (const auto& args : *spy) got.push_back(argumentsJson(args));
        QCOMPARE(QString::fromStdString(name + " " + got.dump()), QString::fromStdString(name + " " + expected.dump()));
      }
    }
    if (c.contains("logged")) {
      const auto lines = platform::vandrel::testing::logged();
      for (const Json& want : c["logged"]) {
        bool found = false;
        // Each wanted [tag, message] pair must occur somewhere in the log with its exact text; the
        // order and additional lines are ignored.
        for (const auto& line : lines) found = found || (line.tag == want[0] && line.message == want[1]);
        QVERIFY2(found, want.dump().c_str());
      }
    }
  }

 private Q_SLOTS:
  // One bus serves the whole run; each Rig renews the service on it.
  void initTestCase() { scriptedBus = new Tessik::Controls::testing::ScriptedBus; }
  // Runs while the application object still exists, which a static object's destructor would not.
  void cleanupTestCase() {
    delete scriptedBus;
    scriptedBus = nullptr;
  }

  void chip_data() { addRows("sonix.json"); }
  void chip() { play(); }
  void raw_data() { addRows("raw.json"); }
  void raw() { play(); }
  void firmware_data() { addRows("fw_update.json"); }
  void firmware() { play(); }
  void system_data() { addRows("system.json"); }
  void system() { play(); }

  void platformSwitches() {
    SystemController system(nullptr);
    QVERIFY(system.isWindows());
    QVERIFY(!system.isMacOs());
    QVERIFY(!system.isMacOsVentura());
    system.rebootSystem();  // offered nowhere here: it must leave the program running
  }

  // The windows reach the four controllers as singletons of their modules.
  void singletonsResolveInQml() {
    Rig rig(true);
    QStringList warnings;
    // A message handler is a plain function pointer, so the lambda cannot capture the local list
    // and reaches it through this static pointer instead.
    static QStringList* sink = nullptr;
    sink = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
      if (type != QtDebugMsg && type != QtInfoMsg && sink) sink->append(m);
    });
    QQmlComponent component(&qmlEngine());
    component.setData(
        "import QtQml\n"
        "import Tessik.System.SonixController\n"
        "import Tessik.System.RawController\n"
        "import Tessik.System.FwUpdateController\n"
        "import Tessik.System.SystemController\n"
        "QtObject {\n"
        "  property bool chip: SonixController.available\n"
        "  property string size: RawController.resolution\n"
        "  property bool fw: FwUpdateController.available\n"
        "  property bool sw: SystemController.swUpdate.available\n"
        "  property bool windows: SystemController.isWindows()\n"
        "  property bool noInfo: RawController.info === null\n"
        "}\n",
        QUrl("status.qml"));
    std::unique_ptr<QObject> object(component.create());
    // Restored before the checks below, since a failing one returns at once and would leave the
    // handler pointing at a list that has gone out of scope.
    qInstallMessageHandler(previous);
    sink = nullptr;
    QVERIFY2(object, qPrintable(component.errorString()));
    // A binding that fails at run time still yields an object and only prints a warning, so a
    // created component alone proves too little.
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    QCOMPARE(object->property("chip").toBool(), false);  // the raw camera's reasons hold it
    // No event has been injected, so this is the value the controller starts with.
    QCOMPARE(object->property("size").toString(), QString("1280 x 720"));
    QCOMPARE(object->property("windows").toBool(), true);
    QCOMPARE(object->property("noInfo").toBool(), true);
  }
};

QTEST_MAIN(StatusControllersTest)
#include "status_qtest.moc"
