// End to end on a private D-Bus daemon where the test plays the login manager:
// its sleep signal reaches the services-library stand-in as ("sonix",
// "hard_reset") through the application object, the bus hub and the real
// bridge to the services library; so does the tray's "Show Controls".
#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <thread>

#include "app/app.h"
#include "bus/event.h"
#include "bus/svclink.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace vandrel_testing = platform::vandrel::testing;

namespace {

// %1 becomes the test's temporary directory, where the daemon puts its socket. The policy lets a
// client own any name, which the test needs to claim the login manager's service name on this bus.
const char* const kConfig =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig>\n"
    "  <type>session</type>\n"
    "  <listen>unix:dir=%1</listen>\n"
    "  <auth>EXTERNAL</auth>\n"
    "  <policy context=\"default\">\n"
    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
    "    <allow eavesdrop=\"true\"/>\n"
    "    <allow own=\"*\"/>\n"
    "  </policy>\n"
    "</busconfig>\n";

// What reached the services library from the user interface as topic.event.
int count(const std::string& topic, const std::string& event) {
  int n = 0;
  for (const auto& e : vandrel_testing::published())
    if (e.source == "qt_app" && e.topic == topic && e.event == event) ++n;
  return n;
}

}  // namespace

// Qt Test runs the private slots in order of declaration, with initTestCase first and
// cleanupTestCase last. The daemon, the bridge thread and the App are shared by all tests, so each
// test begins by resetting the recorded events.
class ResumeE2eTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QProcess daemon_;
  // The test's own connection, on which it owns the login manager's name; the App gets a separate
  // one.
  std::unique_ptr<QDBusConnection> login1_;
  std::shared_ptr<svclink::Subscriber> backend_;
  std::shared_ptr<svclink::RPC> rpc_;
  std::thread loop_;
  App* app_ = nullptr;

  // True announces that the machine is about to sleep, false that it has woken. A failed QVERIFY
  // here returns from this helper alone; the calling test goes on to its next line.
  void prepareForSleep(bool sleeping) {
    QDBusMessage signal = QDBusMessage::createSignal(ResumeSource::kPath, ResumeSource::kInterface, "PrepareForSleep");
    signal << sleeping;
    QVERIFY(login1_->send(signal));
  }

  // Everything sent before this has been through the bridge once this is.
  bool settle() {
    // Sends a marker event down the same path and waits for its count to rise. The count is taken
    // first because earlier markers may already be recorded: with 1 seen before, it waits for 2.
    const int before = count("ui", "app_crash_reload");
    app_->feedback()->uploadEventLog();
    return QTest::qWaitFor([&] { return count("ui", "app_crash_reload") > before; }, 10000);
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    QFile config(dir_.filePath("bus.conf"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QString(kConfig).arg(dir_.path()).toUtf8());
    config.close();
    // The daemon prints its address on stdout, where the test reads it as the first line. With
    // --nofork it stays the direct child of QProcess, so terminate() in the cleanup reaches it.
    daemon_.start("dbus-daemon", {"--nofork", "--print-address=1", "--config-file=" + config.fileName()});
    QVERIFY2(daemon_.waitForStarted(10000), "dbus-daemon does not start");
    QVERIFY(QTest::qWaitFor([&] { return daemon_.canReadLine(); }, 10000));
    const QString address = QString::fromUtf8(daemon_.readLine()).trimmed();

    // Different connection names give two separate connections to the daemon, so the sleep signal
    // really crosses the bus.
    login1_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "login1"));
    QVERIFY(login1_->isConnected());
    QVERIFY(login1_->registerService(ResumeSource::kService));
    const QDBusConnection appBus = QDBusConnection::connectToBus(address, "app");
    QVERIFY(appBus.isConnected());

    vandrel_testing::reset();
    auto hub = Event::Center::instance();
    hub->started.store(false);
    backend_ = std::make_shared<svclink::Subscriber>(Event::Endpoint::create("backend"));
    rpc_ = std::make_shared<svclink::RPC>(backend_);
    app_ = new App(QCoreApplication::instance(), appBus);
    hub->started.store(true);
    hub->dispatch();
    svclink::start_run_thread(*backend_, loop_, rpc_);
    // Shows that the path from the App to the recorded events works before any test relies on it.
    QVERIFY(settle());
  }

  void cleanupTestCase() {
    // The quit event goes out before the join, which waits for the bridge loop to return. The App
    // is deleted after that, once the thread is gone.
    Event::publish("signal", "ui", "quit_app", nullptr);
    if (loop_.joinable()) loop_.join();
    delete app_;
    Event::Center::instance()->started.store(false);
    // Qt keeps a connection open while a QDBusConnection object still refers to it, so this
    // reference is dropped before the disconnect by name.
    login1_.reset();
    QDBusConnection::disconnectFromBus("login1");
    QDBusConnection::disconnectFromBus("app");
    daemon_.terminate();
    daemon_.waitForFinished(10000);
  }

  void onePerResumeNoneForSleep() {
    vandrel_testing::reset();
    prepareForSleep(true);
    prepareForSleep(false);
    QTRY_COMPARE_WITH_TIMEOUT(count("sonix", "hard_reset"), 1, 10000);
    // A second wake signal with no sleep before it still counts, taking the total from 1 to 2.
    prepareForSleep(false);
    QTRY_COMPARE_WITH_TIMEOUT(count("sonix", "hard_reset"), 2, 10000);
    prepareForSleep(true);
    // Without this wait the count could be compared before a wrongly sent reset had arrived, and
    // the test would pass too early.
    QVERIFY(settle());
    QCOMPARE(count("sonix", "hard_reset"), 2);
    for (const auto& e : vandrel_testing::published())
      if (e.event == "hard_reset") QCOMPARE(e.data, std::string("null"));
  }

  void theTestHookRunsTheSameStep() {
    vandrel_testing::reset();
    // Calls the resume handler directly, with no D-Bus signal, and expects the same single event.
    app_->nativeEventHandler()->onResumed();
    QTRY_COMPARE_WITH_TIMEOUT(count("sonix", "hard_reset"), 1, 10000);
  }

  void showControlsReachesTheServicesLibrary() {
    vandrel_testing::reset();
    app_->authController()->setState(int(QAuthState::Enum::Main));
    app_->windowController()->close();
    // Lets events caused by the state change and the close arrive first, so that the count taken
    // next is a fair baseline.
    QVERIFY(settle());
    const int before = count("ui", "show_app");
    // The entry is found by its visible text; if none matches, nothing is triggered and the wait
    // below times out.
    for (QAction* a : app_->tray()->contextMenu()->actions())
      if (a->text() == "Show Controls") a->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(count("ui", "show_app") > before, 10000);
    QVERIFY(app_->windowController()->main()->isVisible());
  }
};

QTEST_MAIN(ResumeE2eTest)
#include "resume_e2e_qtest.moc"
