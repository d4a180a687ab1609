// The application object's own surface: its invokables, its one notifying
// property, the version on every onboarding change and the restart seam.
#include <QApplication>
#include <QMessageBox>
#include <QFile>
#include <QDesktopServices>
#include <QDir>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_rig.h"
#include "bus/qt/qml_engine.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace vt = platform::vandrel::testing;

namespace {
// Where the test was started, read before anything can move it.
const QString kStartedIn = QDir::currentPath();
}  // namespace

// Exercises one live App through its public calls, the bus and QML, and compares the events, log
// lines, child processes and notices that result. Qt Test runs the slots in declaration order
// against a single shared rig, so state left by one slot is still there for the next. Tests that
// compare bus events therefore empty the rig's record first, and those that alter the working
// directory or PATH put them back. The restart test runs the real event loop and reads its exit
// code to tell a quit from a timeout.
class AppTest : public QObject {
  Q_OBJECT

 private:
  // Built in initTestCase and dropped in cleanupTestCase, which Qt Test calls once around the
  // whole run rather than around each test.
  std::unique_ptr<AppRig> rig_;

 private Q_SLOTS:
  void initTestCase() { rig_ = std::make_unique<AppRig>(); }
  void cleanupTestCase() { rig_.reset(); }

  void broadcastPublishesOneJsonValueOrNothing() {
    // The result is dropped on purpose: it clears what earlier activity published, so the exact
    // comparison below sees this test's events alone.
    rig_->published();
    rig_->app->broadcast("ui", "a", "{}");
    rig_->app->broadcast("ui", "b", "false");
    // The last three inputs are refused for different reasons: no value at all, an object left
    // open, and a second value after a complete one. None of them may reach the bus.
    rig_->app->broadcast("ui", "c", "");
    rig_->app->broadcast("ui", "d", "{");
    rig_->app->broadcast("ui", "e", "1 2");
    QCOMPARE(rig_->published(), (std::vector<std::string>{"ui.a {}", "ui.b false"}));
  }

  void semVerOncePerStateChange() {
    rig_->published();
    AuthController* auth = rig_->app->authController();
    const int start = auth->state();
    // Picks a value that surely differs from the current one. Starting at 7 the states go 6, 6, 7;
    // starting at 0 they go 7, 7, 6. Either way there are two real changes and one repeat.
    auth->setState(start == 7 ? 6 : 7);
    auth->setState(auth->state());  // no change, no event
    auth->setState(start == 7 ? 7 : 6);
    std::vector<std::string> versions;
    for (const auto& line : rig_->published()) {
      // Events of other topics are ignored, but a further event under "system" would fail the
      // comparison.
      if (line.rfind("system.", 0) == 0) versions.push_back(line);
    }
    // The inner quotes belong to the payload, which is a JSON string and is recorded in its
    // serialized form.
    QCOMPARE(versions, (std::vector<std::string>{"system.sem_ver \"0.2.6\"", "system.sem_ver \"0.2.6\""}));
  }

  void setAppPathNotifiesOnlyOnChange() {
    QSignalSpy spy(rig_->app, &App::appPathChanged);
    rig_->app->setAppPath("/opt/tessik/tessik_studio");
    rig_->app->setAppPath("/opt/tessik/tessik_studio");
    // The count of 1 needs the first call to be a real change, so the path must differ from
    // whatever the rig set before.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(rig_->app->appPath(), QString("/opt/tessik/tessik_studio"));
  }

  void debugLogKeepsFormatCharacters() {
    vt::reset();
    // These would be read as conversions if the message were used as the format string; it has to
    // travel as the argument of "%s".
    rig_->app->debugLog("%s %n %%");
    bool seen = false;
    for (const auto& line : vt::logged()) {
      // A later line with the same tag and level overwrites the result, so the last match decides.
      if (line.tag == "QtApp" && line.level == 3) seen = line.message == "%s %n %%";
    }
    QVERIFY(seen);
  }

  void startProcessPassesArgsAsOneArgument() {


    // sh reads "a b" as one script name: one argument, not two.
    rig_->app->startProcess("/bin/sh", "a b");
    // The process is a child of the App and children are kept in order of creation, so the last
    // one is the one just started.
    QProcess* process = rig_->app->findChildren<QProcess*>().last();
    QVERIFY(process->waitForStarted(20000));
    QCOMPARE(process->arguments(), QStringList{"a b"});
    process->waitForFinished(20000);
  }

  void restartFailureStaysUpAndSuccessPassesOurPidThenQuits() {
    // The program moves to its own folder once started; its replacement
    // starts where the user started it all the same.
    QTemporaryDir elsewhere;
    // Makes the current directory differ from the starting one; otherwise the folder check below
    // could not tell which of the two restartApp passed on.
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    QStringList got;
    QString folder;
    rig_->app->setStartDetached([&](const QString&, const QStringList& args, const QString& in) {
      got = args;
      folder = in;
      return false;
    });
    // A quit would end the loop with 0; a failed start must leave it running.
    QTimer::singleShot(0, rig_->app, [this] { rig_->app->restartApp(); });
    // Code 5 marks the loop as ended by this timer. Had the failed restart quit, exec() would have
    // returned 0 earlier.
    QTimer::singleShot(300, [] { QCoreApplication::exit(5); });
    QCOMPARE(QCoreApplication::exec(), 5);
    const QStringList want{"--force-replace", QString::number(QCoreApplication::applicationPid())};
    QCOMPARE(got, want);
    QCOMPARE(folder, kStartedIn);

    // Without this, the arguments left from the failed attempt would satisfy the second comparison
    // even if nothing was passed.
    got.clear();
    QString program;
    rig_->app->setStartDetached([&](const QString& p, const QStringList& args, const QString&) {
      program = p;
      got = args;
      return true;
    });
    // Queued rather than called directly, because a quit asked for before exec() is running would
    // not end the loop.
    QTimer::singleShot(0, rig_->app, [this] { rig_->app->restartApp(); });
    // Only a time limit here: a successful restart quits with 0 long before it.
    QTimer::singleShot(20000, [] { QCoreApplication::exit(5); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(got, want);
    QCOMPARE(program, QCoreApplication::applicationFilePath());
    QVERIFY(QDir::setCurrent(kStartedIn));
  }

  // A link the desktop's opener cannot open (no browser: xdg-open ends with
  // 3; none installed) is shown to the user, with the link; one it opened is
  // not. The services library's own pages come over the bus.
  void linkThatCannotBeOpenedIsShownWithTheLink_data() {
    QTest::addColumn<QString>("opener");  // the script's body; empty: none on PATH
    QTest::addColumn<bool>("viaBus");
    QTest::addColumn<QString>("why");     // in the notice; empty: no notice
    QTest::newRow("opened") << "exit 0" << false << "";
    QTest::newRow("no browser") << "exit 3" << false << "No web browser or mail program";
    QTest::newRow("browser failed") << "exit 4" << false << "failed (code 4)";
    QTest::newRow("no opener") << "" << false << "xdg-open";
    QTest::newRow("services library") << "" << true << "No web browser answered";
  }
  void linkThatCannotBeOpenedIsShownWithTheLink() {
    QFETCH(QString, opener);
    QFETCH(bool, viaBus);
    QFETCH(QString, why);
    QTemporaryDir bin;
    if (!opener.isEmpty()) {
      QFile script(bin.filePath("xdg-open"));
      QVERIFY(script.open(QIODevice::WriteOnly));
      script.write(("#!/bin/sh\n" + opener + "\n").toUtf8());
      // Closed before use so that the text is on disk and the kernel does not refuse to execute a
      // file still open for writing.
      script.close();
      script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    const QByteArray path = qgetenv("PATH");
    // PATH holds this folder alone, so the desktop's real xdg-open cannot be found. The script
    // still runs, since its interpreter has an absolute path and exit is built into the shell.
    qputenv("PATH", bin.path().toLocal8Bit());
    const QString link = "https://www.tessik.com/guide?page=1";
    if (viaBus) {
      rig_->inject("ui", "link_not_opened", link.toStdString());
    } else {
      // True is expected even in the rows whose opener fails: the failure is told by the notice,
      // not by this result.
      QVERIFY(QDesktopServices::openUrl(QUrl(link)));
    }
    qputenv("PATH", path);
    LinkOpener* links = rig_->app->linkOpener();
    if (why.isEmpty()) {
      // An absence cannot be polled for, so a late notice is given half a second to appear.
      QTest::qWait(500);
      QVERIFY(!links->notice());
      return;
    }
    // Polled, because the notice may appear only after control has returned to the event loop.
    QTRY_VERIFY(links->notice() && links->notice()->isVisible());
    const QString text = links->notice()->text();
    QVERIFY2(text.contains(why) && text.contains(link), qPrintable(text));
    links->notice()->close();
    // Waits until the notice is really gone, so that the next row cannot mistake it for its own.
    QTRY_VERIFY(!links->notice());
  }

  // Every singleton of the table resolves, from QML, to the application
  // object's own member; the two creatable types can be made.
  void everySingletonOfTheTableIsTheAppsOwnMember() {
    App* app = rig_->app;
    // Holds the QML module, the singleton's name in it, and the C++ object expected behind that
    // name.
    const std::vector<std::tuple<const char*, const char*, QObject*>> table{
        {"Tessik.Pubsub.Service", "Pubsub", app->pubsub()},
        {"Tessik.System.FwUpdateController", "FwUpdateController", app->fwUpdateController()},
        {"Tessik.System.RawController", "RawController", app->rawController()},
        {"Tessik.System.SonixController", "SonixController", app->sonixController()},
        {"Tessik.System.SystemController", "SystemController", app->systemController()},
        {"Tessik.AuthController", "AuthController", app->authController()},
        {"Tessik.ConfigController", "ConfigController", app->configController()},
        {"Tessik.Controls.AudioController", "AudioController", app->audioController()},
        {"Tessik.Controls.AwbGainController", "AwbGainController", app->awbGainController()},
        {"Tessik.Controls.BlurController", "BlurController", app->blurController()},
        {"Tessik.Controls.CameramanController", "CameramanController", app->cameramanController()},
        {"Tessik.Controls.ColorGradingController", "ColorGradingController", app->colorGradingController()},
        {"Tessik.Controls.OverlayController", "OverlayController", app->overlayController()},
        {"Tessik.Controls.SharpenController", "SharpenController", app->sharpenController()},
        {"Tessik.Controls.UvcController", "UvcController", app->uvcController()},
        {"Tessik.Controls.VcamController", "VcamController", app->vcamController()},
        {"Tessik.PopupController", "PopupController", app->popupController()},
        {"Tessik.Preview.PreviewController", "PreviewController", app->previewController()},
        {"Tessik.Ux.UxController", "UxController", app->uxController()},
        {"Tessik.Window.WindowController", "WindowController", app->windowController()},
        {"Tessik", "App", app},
    };
    for (const auto& [uri, name, member] : table) {
      QQmlComponent component(&qmlEngine());
      // For the first row this gives "import Tessik.Pubsub.Service" and "target: Pubsub". A module
      // or name that is not registered shows up as a failed creation or a differing target.
      component.setData(QStringLiteral("import QtQuick\nimport %1\nQtObject { property QtObject target: %2 }")
                            .arg(QLatin1String(uri), QLatin1String(name))
                            .toUtf8(),
                        QUrl("qrc:/app_table_test.qml"));
      std::unique_ptr<QObject> object(component.create());
      QVERIFY2(object, qPrintable(QString("%1: %2").arg(QLatin1String(uri), component.errorString())));
      // Compares addresses, so a second instance made by the QML engine would fail even if it
      // behaved the same.
      QVERIFY2(object->property("target").value<QObject*>() == member, uri);
    }
    for (const auto& [uri, type] : {std::pair{"Tessik.AuthState", "AuthState"},
                                    std::pair{"Tessik.Window.SettingPage", "SettingPage"}}) {
      QQmlComponent component(&qmlEngine());
      // Here the type is the root element itself, as in "AuthState {}", which works only for a
      // type QML may instantiate.
      component.setData(QStringLiteral("import QtQuick\nimport %1\n%2 {}").arg(QLatin1String(uri), QLatin1String(type))
                            .toUtf8(),
                        QUrl("qrc:/app_type_test.qml"));
      std::unique_ptr<QObject> object(component.create());
      QVERIFY2(object, qPrintable(QString("%1: %2").arg(QLatin1String(uri), component.errorString())));
    }
  }

  void appSingletonIsReachableFromQml() {
    // Imports several modules into one document, so their names must also resolve side by side,
    // and calls an invokable from a binding.
    QQmlComponent component(&qmlEngine());
    component.setData("import QtQuick\nimport Tessik\nimport Tessik.AuthController\nimport Tessik.Pubsub.Service\n"
                      "QtObject { property string v: App.getSemVer(); property bool ok: Pubsub !== null && "
                      "AuthController !== null }",
                      QUrl("qrc:/app_test.qml"));
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    QCOMPARE(object->property("v").toString(), QString("0.2.6"));
    QVERIFY(object->property("ok").toBool());
  }
};

// Creates the application object before the slots run, which the rig and the exec() calls depend
// on.
QTEST_MAIN(AppTest)
#include "app_qtest.moc"
