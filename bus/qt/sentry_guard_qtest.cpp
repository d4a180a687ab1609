// Crash-report set-up: the user from the user file and from the Qt bus. (The
// backend bus's user and tag events: backend/sentry_subscriber_test.cpp.)
#include <QGuiApplication>
#include <QtTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bus/event.h"
#include "bus/qt/pubsub_service.h"
#include "bus/qt/sentry_guard.h"
#include "platform/base/testing/fifo_guard.h"
#include "platform/testing/test_home.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace fs = std::filesystem;
using nlohmann::json;

// Runs real guards against a scratch home folder and reads back the report files they lead to. The
// user file stays on disk between tests, so each test that depends on it writes or removes it
// first.
class SentryGuardTest : public QObject {
  Q_OBJECT

  fs::path home_;
  // Made once for all tests. The guards are locals of the test functions, so they are gone before
  // it is.
  std::unique_ptr<Tessik::Pubsub::Service> service_;

  static std::vector<json> reports() {
    std::vector<json> out;
    std::error_code ec;
    // With the error code a missing folder gives an empty range instead of an exception, so the
    // result is then just empty.
    for (const auto& e : fs::directory_iterator(SentryGuard::database_folder(), ec)) {
      if (e.path().extension() != ".json") continue;
      std::ifstream in(e.path());
      out.push_back(json::parse(in));
    }
    return out;
  }
  // Captures one report and returns it.
  static json capture() {
    // Old reports go first, so a single file found afterwards must belong to the event captured
    // here.
    fs::remove_all(SentryGuard::database_folder());
    fs::create_directories(SentryGuard::database_folder());
    sentry_capture_event(sentry_value_new_event());
    auto all = reports();
    // No report, or more than one, gives a null value.
    return all.size() == 1 ? all[0] : json();
  }
  void write_user_file(const std::string& text) {
    fs::create_directories(SentryGuard::user_file().parent_path());
    // The temporary stream is closed at the end of the statement, so a guard built next reads the
    // full text.
    std::ofstream(SentryGuard::user_file()) << text;
  }
  static bool logged(int level, const std::string& tag, const std::string& starts_with) {
    for (const auto& l : vandrel_test::logged())
      if (l.level == level && l.tag == tag && l.message.rfind(starts_with, 0) == 0) return true;
    return false;
  }

 private Q_SLOTS:
  void initTestCase() {
    // The process id keeps test runs that go on at the same time out of each other's folders.
    home_ = fs::temp_directory_path() / ("sentry-home-" + std::to_string(getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_);
    // Must come before the first guard, which would otherwise read the user file, and keep its
    // database, in the real home.
    setenv("HOME", home_.c_str(), 1);
    service_ = std::make_unique<Tessik::Pubsub::Service>(Event::Endpoint::create("qt_app"), nullptr);
    Event::Center::instance()->started.store(true);
    Event::Center::instance()->dispatch();
  }
  void cleanupTestCase() { fs::remove_all(home_); }
  void init() { vandrel_test::reset(); }

  void userFileNamesTheUser() {
    write_user_file(R"({"full_name":"Ann Lee","email":"ann@example.org","user_id":"u-1"})");
    // Has to live until the capture below, because its destructor closes the reporter.
    SentryGuard guard;
    QVERIFY(logged(0, "SentryGuard", "Found user config file on `" + SentryGuard::user_file().string() + "`"));
    const json r = capture();
    // The keys change on the way: "full_name" becomes "username" and "user_id" becomes "id".
    QCOMPARE(r["user"], (json{{"username", "Ann Lee"}, {"email", "ann@example.org"}, {"id", "u-1"}}));
    QCOMPARE(r["release"], json("0.2.6"));
    // The default channel "prod" is reported as "beta".
    QCOMPARE(r["environment"], json("beta"));
    QVERIFY(SentryGuard::database_folder() == home_ / ".config/Tessik/.sentry-database");
  }

  // Without HOME the reports and the user file lie in the passwd entry's
  // home, where the settings and the log are too.
  void withoutHomeTheFoldersAreThePasswdEntrys() {
    const std::string home = WithoutHome::PasswdHome();
    QVERIFY(!home.empty());
    // The folders are worked out at each call, so it's enough to drop HOME before asking. No guard
    // is built here, so nothing is written to that home.
    WithoutHome no_home;
    QCOMPARE(QString::fromStdString(SentryGuard::database_folder().string()),
             QString::fromStdString(home + "/.config/Tessik/.sentry-database"));
    QCOMPARE(QString::fromStdString(SentryGuard::user_file().string()),
             QString::fromStdString(home + "/.config/Tessik/userConfig.json"));
  }

  void badUserFilesLeaveNoUser_data() {
    QTest::addColumn<QString>("text");
    // The key is there, but 7 is a number, so get<std::string>() throws.
    QTest::newRow("numeric id") << R"({"full_name":"A","email":"a@b","user_id":7})";
    QTest::newRow("missing email") << R"({"full_name":"A","user_id":"7"})";
    // Fails in the parser, before set_user() is reached; the other rows are valid JSON that
    // set_user() refuses.
    QTest::newRow("not json") << "{full_name";
    QTest::newRow("array") << "[1]";
  }
  void badUserFilesLeaveNoUser() {
    QFETCH(QString, text);
    write_user_file(text.toStdString());
    SentryGuard guard;
    // Both ways of failing log this same beginning, so one check serves every row.
    QVERIFY(logged(2, "SentryGuard", "Failed during load config to set Sentry's user: "));
    QVERIFY(capture()["user"].is_null());
  }

  // A FIFO in the user file's place: the start goes on, and the log says why
  // there is no user.
  void aUserFileThatIsNoRegularFileNeverBlocks() {
    // An earlier test may have left a regular file here, and a FIFO can't be made under a name
    // that is taken.
    fs::remove(SentryGuard::user_file());
    fs::create_directories(SentryGuard::user_file().parent_path());
    platform::base::testing::FifoGuard fifo({SentryGuard::user_file().string()});
    QVERIFY(fifo.made());
    { SentryGuard guard; }
    // The guard above lived in a block of its own, so its start and its end are both over by now.
    QVERIFY(!fifo.stepped_in());
    // The text after the colon is the read error's own message, which begins with the path.
    QVERIFY(logged(2, "SentryGuard",
                   "Failed during load config to set Sentry's user: " + SentryGuard::user_file().string() +
                       " is not a regular file"));
    fs::remove(SentryGuard::user_file());
  }

  void qtBusFollowsTheAccountUser() {
    // Without a user file the guard starts with no user, so the name "Bo" can only come from the
    // bus.
    fs::remove(SentryGuard::user_file());
    SentryGuard guard;
    guard.initPubsub(QPointer<Tessik::Pubsub::Service>(service_.get()));
    Event::publish("svclink", "auth", "user_info", json{{"full_name", "Bo"}, {"email", "bo@x"}, {"user_id", "9"}});
    // Each call captures a fresh report, so repeating it follows the reporter's present state. The
    // is_object() check is needed because value() throws on null.
    auto username = [] {
      const json user = capture()["user"];
      return user.is_object() ? user.value("username", json()) : json();
    };
    // Delivery needs the event loop, so the check is repeated while the loop turns, until it holds
    // or time runs out.
    QTRY_COMPARE(username(), json("Bo"));
    // A payload that cannot name a user is logged, the event loop goes on.
    Event::publish("svclink", "auth", "user_info", json("nobody"));
    // Sent after the unfit payload, so its effect also shows that the subscription outlived that
    // payload.
    Event::publish("svclink", "auth", "logout", nullptr);
    QTRY_VERIFY(capture()["user"].is_null());
  }

  void settingsAndValues() {
    QCOMPARE(std::string(SentryGuard::environment_for("prod")), std::string("beta"));
    QCOMPARE(std::string(SentryGuard::environment_for("nightly")), std::string("dev"));
    // The environment of the test run may have set these two; the defaults show only once they are
    // gone.
    unsetenv("TESSIK_CRASHREPORT_DEBUG");
    unsetenv("TESSIK_SENTRY_DSN");
    const auto s = CrashReportSettings::from_environment();
    QVERIFY(!s.debug);  // no diagnostics unless asked for
    QVERIFY(s.dsn.empty());
  }
};

int main(int argc, char** argv) {
  // The application object must exist before the tests run, since the repeated checks turn its
  // event loop.
  QGuiApplication app(argc, argv);
  SentryGuardTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "sentry_guard_qtest.moc"
