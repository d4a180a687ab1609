// Two runs of the program on one private HOME, end to end: the backend on the
// synthetic camera, the bridge to the services-library stand-in with its
// store, and the application object with its windows, offscreen. Each run is a
// child process of this test (the test binary itself, in the run's role), so
// every run starts from a fresh process as the program does.
// - First run: the store has never seen the wizard finished, so the state goes
//   Unknown -> Onboarding and the onboarding window opens; nextState() leads to
//   Tutorial, the guide's "auth.onboarding_finish" and one more nextState() to
//   Main. A profile is saved with a zoom and a blur; run on startup writes a
//   start-up entry desktop-file-validate accepts, and removing it works.
// - Second run: it starts in Main; after other settings, switching back to the
//   saved profile moves the blur node and the camera's zoom, and the UVC
//   controller's zoom follows.
// In between, the tray's requests and the settings' "Clear Configs" are
// answered by the services-library stand-in as their labels say.
#include <libusb-1.0/libusb.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <QtTest>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/popups.h"
#include "app/static_plugins.h"
#include "app/tray.h"
#include "backend/all_subs.h"
#include "backend/testing/pipeline_parts.h"
#include "bus/event.h"
#include "bus/svclink.h"
#include "controllers/uvc_controller.h"
#include "pipeline/blur_node.h"
#include "platform/vandrel/vandrel_testapi.h"

using Json = nlohmann::json;
namespace vt = platform::vandrel::testing;
using State = QAuthState::Enum;
using backend::testing::PipelineParts;

namespace {

const char kRoleVariable[] = "TESSIK_ONBOARDING_E2E_RUN";

// Turns the event loop until `done` holds or 60 s pass.
template <class Predicate>
bool turnUntil(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::optional<vt::Rpc> answer(uint64_t id) {
  for (const auto& m : vt::sent())
    if (m.id == id && m.method.empty()) return m;
  return std::nullopt;
}

// One request through the services library, as it would send it; the answer
// as {"result"} or {"error"}.
Json call(const std::string& method, const Json& params) {
  static uint64_t next_id = 1u << 30;
  const uint64_t id = next_id++;
  vt::inject_rpc({id, method, params.dump(), "", ""});
  if (!turnUntil([&] { return answer(id).has_value(); })) return Json{{"timeout", method}};
  const vt::Rpc got = *answer(id);
  const Json error = Json::parse(got.error);
  if (!error.is_null()) return Json{{"error", error}};
  return Json{{"result", Json::parse(got.result)}};
}

bool validates(const QString& entry, QString& report) {
  QProcess check;
  check.setProcessChannelMode(QProcess::MergedChannels);
  check.start("desktop-file-validate", {entry});
  if (!check.waitForFinished(30000)) return false;
  report = QString::fromUtf8(check.readAll());
  return check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0;
}

}  // namespace

// One run of the program's stack, built the way the program's entry builds it.
class Run : public QObject {
  Q_OBJECT

 protected:
  std::shared_ptr<AllSubs> subs_;
  std::shared_ptr<svclink::RPC> rpc_;
  std::thread loop_;
  App* app_ = nullptr;
  std::unique_ptr<Tessik::Controls::UvcController> uvc_;
  QList<int> states_;

  AuthController* auth() { return app_->authController(); }
  ConfigController* config() { return app_->configController(); }

  // The synthetic camera selected and its controls connected; the UVC
  // controller has its ranges.
  void connectCamera() {
    const Json scan = call("raw.scan", nullptr);
    QVERIFY2(scan.contains("result"), scan.dump().c_str());
    std::string id;
    for (const auto& [key, camera] : scan["result"].items())
      if (camera["name"] == "Tessik Camera - Raw") id = key;
    QVERIFY(!id.empty());
    QCOMPARE(call("raw.set", id), Json({{"result", true}}));
    QCOMPARE(call("uvc.connect", nullptr), Json({{"result", true}}));
    QVERIFY(turnUntil([&] { return uvc_->zoomRange()->max() > uvc_->zoomRange()->min(); }));
    // The controls' read-back after the connect has reached the controller: a
    // setting made before it would be overwritten by the camera's old value.
    QVERIFY(turnUntil([&] { return uvc_->zoom() == cameraZoom(); }));
  }

  double cameraZoom() {
    const Json got = call("uvc.get", "zoom");
    return got.contains("result") && got["result"].is_number() ? got["result"].get<double>() : -1;
  }

  // The settings a user makes: the zoom through its controller, the blur as its
  // controller publishes it.
  void setZoomAndBlur(double zoom, int iteration) {
    uvc_->setZoom(zoom);
    app_->broadcast("image_pipe", "set_blur",
                    QString::fromStdString(Json{{"iteration", iteration}, {"toggle", true}}.dump()));
    QVERIFY(turnUntil([&] { return PipelineParts::blur(*subs_)->iteration() == iteration; }));
    QVERIFY(turnUntil([&] { return cameraZoom() == zoom; }));
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(libusb_init(nullptr) == 0);
    vt::reset();
    auto hub = Event::Center::instance();
    subs_ = std::make_shared<AllSubs>(Event::Endpoint::create("backend"));
    rpc_ = std::make_shared<svclink::RPC>(subs_);
    subs_->start();
    app_ = new App(QCoreApplication::instance());
    QVERIFY(app_->windowsStatus().ok());
    connect(auth(), &AuthController::stateChanged, this, [this] { states_ << auth()->state(); });
    uvc_ = std::make_unique<Tessik::Controls::UvcController>(nullptr);
    uvc_->initPubsub(QPointer<Tessik::Pubsub::Service>(app_->pubsub()));
    hub->started = true;
    hub->dispatch();
    svclink::start_run_thread(*subs_, loop_, rpc_);
  }

  void cleanupTestCase() {
    Event::publish("signal", "ui", "quit_app", nullptr);
    if (loop_.joinable()) loop_.join();
    uvc_.reset();
    delete app_;
    Event::Center::instance()->started = false;
    rpc_.reset();
    subs_.reset();
  }
};

class FirstRun : public Run {
  Q_OBJECT

 private Q_SLOTS:
  void theWizardRunsToMain() {
    QVERIFY(turnUntil([&] { return auth()->state() == int(State::Onboarding); }));
    QCOMPARE(states_.first(), int(State::Onboarding));
    QVERIFY(turnUntil([&] { return app_->windowController()->onboarding()->isVisible(); }));
    QVERIFY(!app_->windowController()->main()->isVisible());
    auth()->nextState();
    auth()->nextState();
    auth()->nextState();
    QCOMPARE(auth()->state(), int(State::Tutorial));
    QVERIFY(turnUntil([&] { return app_->windowController()->main()->isVisible(); }));
    app_->broadcast("auth", "onboarding_finish", "null");
    auth()->nextState();
    QCOMPARE(states_, (QList<int>{1, 4, 5, 6, 7}));
  }

  void aProfileIsSaved() {
    connectCamera();
    // The camera's ranges reach the controller through the bus after the
    // camera opens; the synthetic camera's zoom goes up to 500.
    QVERIFY(turnUntil([&] { return uvc_->zoomRange()->max() == 500; }));
    QSignalSpy info(config(), &ConfigController::profileInfoEvent);
    setZoomAndBlur(uvc_->zoomRange()->max(), 5);
    config()->setProfileNameSave("Saved");
    config()->saveProfile();
    QVERIFY(turnUntil([&] { return !info.isEmpty() && info.last().at(0).toString().contains("\"Saved\""); }));
    const Json stored = Json::parse(info.last().at(0).toString().toStdString());
    QCOMPARE(stored["Saved"]["set_blur"]["iteration"], Json(5));
    QCOMPARE(stored["Saved"]["uvc_set"]["zoom"].get<double>(), uvc_->zoomRange()->max());
  }

  // The tray's entries that ask the services library: the Tessik folder on
  // the desktop, the maker's page opened with the desktop's opener (one that
  // notes its arguments, first on PATH), the referral window shown.
  void trayRequestsAreAnswered() {
    const QString home = qEnvironmentVariable("HOME");
    QTemporaryDir bin;
    QFile opener(bin.filePath("xdg-open"));
    QVERIFY(opener.open(QIODevice::WriteOnly));
    opener.write(("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + home + "/opened.part'\nmv '" + home + "/opened.part' '" +
                  home + "/opened'\n").toUtf8());
    opener.close();
    QVERIFY(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.path().toUtf8() + ":" + path);
    const auto entry = [&](const QString& text) {
      for (QAction* action : app_->tray()->contextMenu()->actions())
        if (action->text() == text) return action;
      return static_cast<QAction*>(nullptr);
    };
    QSignalSpy popups(app_->popupController(), &PopupController::showPopup);
    QAction* save = entry("Save Tessik Folder to Desktop");
    QVERIFY(save);
    save->trigger();
    QVERIFY(turnUntil([&] { return !popups.isEmpty(); }));
    QCOMPARE(popups.first().at(0).toString(), QString("log_saved_to_desktop"));
    QCOMPARE(QDir(home + "/Desktop").entryList({"Tessik-*.tar.gz"}, QDir::Files).size(), 1);

    QAction* follow = entry(QString::fromUtf8("\xF0\x9F\x92\x99 Follow us for gifts"));
    QVERIFY(follow);
    follow->trigger();
    QVERIFY(turnUntil([&] { return QFile::exists(home + "/opened"); }));
    qputenv("PATH", path);
    QFile opened(home + "/opened");
    QVERIFY(opened.open(QIODevice::ReadOnly));
    const QString url = QString::fromUtf8(opened.readAll()).trimmed();
    QVERIFY2(url.startsWith("https://"), qPrintable(url));

    QAction* referral = entry(QString::fromUtf8("\xF0\x9F\x8E\x81 Gift $25 off to friends!"));
    QVERIFY(referral);
    referral->trigger();
    QVERIFY(turnUntil([&] { return app_->windowController()->referral()->isVisible(); }));
    app_->windowController()->referral()->close();
  }

  void runOnStartupWritesAndRemovesTheEntry() {
    Tessik::Ux::UxController* ux = app_->uxController();
    QVERIFY(turnUntil([&] { return !ux->runOnStartup(); }));  // no entry yet, as the stand-in said
    const QString entry = qEnvironmentVariable("HOME") + "/.config/autostart/tessik-studio.desktop";
    ux->setRunOnStartup(true);
    QVERIFY(turnUntil([&] { return QFile::exists(entry); }));
    QString report;
    QVERIFY2(validates(entry, report), qPrintable(report));
    ux->setRunOnStartup(false);
    QVERIFY(turnUntil([&] { return !QFile::exists(entry); }));
  }
};

class SecondRun : public Run {
  Q_OBJECT

 private Q_SLOTS:
  void itStartsInMain() {
    QVERIFY(turnUntil([&] { return auth()->state() == int(State::Main); }));
    QVERIFY(turnUntil([&] { return config()->profileName() == QStringLiteral("Saved"); }));
    QCOMPARE(states_, QList<int>{int(State::Main)});
    QVERIFY(!app_->windowController()->onboarding()->isVisible());
  }

  void switchingBackToTheSavedProfile() {
    connectCamera();
    const double saved = uvc_->zoomRange()->max();
    const double other = uvc_->zoomRange()->min();
    setZoomAndBlur(other, 1);
    QCOMPARE(uvc_->zoom(), other);
    config()->updateProfile();
    QVERIFY(turnUntil([&] { return PipelineParts::blur(*subs_)->iteration() == 5; }));
    QVERIFY(turnUntil([&] { return cameraZoom() == saved; }));
    QVERIFY(turnUntil([&] { return uvc_->zoom() == saved; }));
  }

  // The settings' "Clear Configs" sends what its button sends; the stored
  // settings go and the program is told the first profile, which applies.
  void clearingTheConfigsStartsOver() {
    const QString store = qEnvironmentVariable("HOME") + "/.config/Tessik/services.json";
    QVERIFY(QFile::exists(store));
    app_->broadcast("ui", "clear_config", "{}");
    QVERIFY(turnUntil([&] { return config()->profileName() == QStringLiteral("Default"); }));
    QVERIFY(!QFile::exists(store));
    QVERIFY(turnUntil([&] { return PipelineParts::blur(*subs_)->iteration() == 3; }));
  }
};

// The parent: the two runs in order on one HOME.
class OnboardingEndToEnd : public QObject {
  Q_OBJECT

  QTemporaryDir home_;

  void runAs(const char* role) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home_.path());
    env.insert(kRoleVariable, role);
    env.insert("TESSIK_CAMERA", "synthetic");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("XDG_CONFIG_HOME");
    env.remove("XDG_DATA_HOME");
    env.remove("TESSIK_SERVICE_HOST");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted(30000));
    const bool ended = child.waitForFinished(150000);
    const QByteArray output = child.readAll();
    if (!ended) child.kill();
    const bool ok = ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    // The whole of the child's output: a failure message is cut short.
    if (!ok) std::fwrite(output.constData(), 1, size_t(output.size()), stderr);
    QVERIFY2(ok, role);
  }

 private Q_SLOTS:
  void twoRunsOnOneHome() {
    QVERIFY(home_.isValid());
    runAs("first");
    runAs("second");
  }
};

int main(int argc, char** argv) {
  const QByteArray role = qgetenv(kRoleVariable);
  if (role.isEmpty()) {
    QCoreApplication app(argc, argv);
    OnboardingEndToEnd test;
    return QTest::qExec(&test, argc, argv);
  }
  QApplication app(argc, argv);
  std::unique_ptr<QObject> run;
  if (role == "first") run = std::make_unique<FirstRun>();
  else run = std::make_unique<SecondRun>();
  return QTest::qExec(run.get(), argc, argv);
}

#include "onboarding_e2e_main.moc"
