// The onboarding state with the account record, the profile controller with the
// UI preferences, and the run-on-startup setting, over a scripted bus: the real
// hub and the Qt service on "qt_app", with a peer that injects events and
// records what "qt_app" publishes. The cases are tables in
// testdata/controllers/. Every case gets fresh controllers on a fresh service
// (an engine takes the newest controller of a class when a document first reads
// its singleton), so the behaviours that happen once per controller run the
// same alone as in the whole class.
#include <QFile>
#include <QGuiApplication>
#include <QThread>
#include <QtTest>
#include <memory>

#include <nlohmann/json.hpp>

#include "controllers/auth_controller.h"
#include "controllers/config_controller.h"
#include "controllers/testing/case_fixture.h"
#include "controllers/ux_controller.h"
#include "platform/vandrel/vandrel_testapi.h"

using Json = nlohmann::json;
using namespace Tessik::Controls::testing;
using State = QAuthState::Enum;
namespace vt = platform::vandrel::testing;

namespace {

// The tables' own step, {"call": [name]} or {"call": [name, argument]}: a
// method or a signal, as QML calls it.
void call(QObject* controller, const Json& args) {
  const std::string name = args.at(0).get<std::string>();
  bool ok = false;
  if (args.size() == 1) {
    ok = QMetaObject::invokeMethod(controller, name.c_str(), Qt::DirectConnection);
  } else if (args.at(1).is_string()) {
    ok = QMetaObject::invokeMethod(
        controller, name.c_str(), Qt::DirectConnection,
        Q_ARG(QString, QString::fromStdString(args.at(1).get<std::string>())));
  } else {
    ok = QMetaObject::invokeMethod(controller, name.c_str(), Qt::DirectConnection,
                                   Q_ARG(bool, args.at(1).get<bool>()));
  }
  QVERIFY2(ok, ("cannot call " + args.dump()).c_str());
}

// Log lines of the tags the controllers use, as "tag: text".
QStringList loggedLines() {
  QStringList out;
  for (const auto& line : vt::logged())
    if (line.tag == "auth" || line.tag == "camext" || line.tag == "dal" || line.tag == "config" || line.tag == "ux")
      out << QString::fromStdString(line.tag + ": " + line.message);
  return out;
}

}  // namespace

class OnboardingTest : public CaseFixture {
  Q_OBJECT

 public:
  // The log starts empty for every case. A table's case settles the bus after
  // its given steps and after its steps; the log starts empty again for the
  // steps, and the case may name the lines they log.
  OnboardingTest()
      : CaseFixture({.steps = {{"call", call}},
                     .settle = true,
                     .beforeSteps = vt::reset,
                     .afterCase =
                         [](const Json& c) {
                           if (c.contains("logged")) QCOMPARE(loggedLines(), toList(c["logged"]));
                         }},
                    vt::reset) {
    setTables({CaseTable("user_data.json", auth_), CaseTable("onboarding.json", auth_),
               CaseTable("ux_preferences.json", config_), CaseTable("run_on_startup.json", ux_),
               CaseTable("profiles.json", config_)});
    holdControllers(auth_, config_, ux_);
  }

 private:
  std::unique_ptr<AuthController> auth_;
  std::unique_ptr<ConfigController> config_;
  std::unique_ptr<Tessik::Ux::UxController> ux_;

 private Q_SLOTS:
  // Before anything arrives: the defaults, and writes that publish nothing.
  void defaultsBeforeWiring() {
    UserData* user = auth_->user();
    QCOMPARE(user->uid(), QStringLiteral("n/a"));
    QVERIFY(user->fullName() != QStringLiteral(" "));
    QVERIFY(user->email() != QStringLiteral(" "));
    QVERIFY(!user->isAmazonUser());
    QCOMPARE(auth_->state(), int(State::Unknown));
    QCOMPARE(auth_->cfgCreated(), QStringLiteral("..."));
    for (int v : {auth_->connectivityAvailable(), auth_->adminAccessAvailable(), auth_->cleanMyMacInstalled(),
                  auth_->shortcutCreated()})
      QCOMPARE(v, -1);
    QVERIFY(ux_->runOnStartup());
    const Json defaults = {{"autoHidePreviewEnabled", true},        {"autoHidePreviewHintShown", true},
                           {"openForEachCallEnabled", false},       {"openForEachCallHintShown", true},
                           {"openKeyboardForEachCallEnabled", true}, {"saveProfileHintShown", true},
                           {"trayHintShown", true},                 {"backgroundApp", false},
                           {"ledOffWhenUsed", false},               {"firstImpressionShown", true},
                           {"vcam32BitWarningEnabled", true},       {"resChangeWarningEnabled", false},
                           {"disconnectWarningEnabled", true},      {"enableUploadLogOnCrashEnabled", true},
                           {"hiddenToggleEnabled", false},          {"plusNotificationEnabled", true},
                           {"autoStartAppEnabled", true},           {"cfgLoaded", false}};
    for (const auto& [name, value] : defaults.items())
      QCOMPARE(QString::fromStdString(name + " = " + compact(Json(config_->ux()->property(name.c_str()).toBool()))),
               QString::fromStdString(name + " = " + compact(value)));
    bus_->takeTrace();
    config_->ux()->setProperty("trayHintShown", false);
    ux_->setProperty("runOnStartup", false);
    config_->setProperty("profileName", "early");
    QCOMPARE(bus_->takeTrace(), (QStringList{"ux.trayHintShownChanged", "ux.trayHintShownChangedFromQml",
                                             "runOnStartupChanged", "runOnStartupChangedFromQml",
                                             "profileNameChanged", "profileNameChangedFromQml"}));
    config_->ux()->setProperty("trayHintShown", true);
    ux_->setProperty("runOnStartup", true);
    config_->setProperty("profileName", "");
    bus_->takeTrace();
  }

  // The first stored set: a value that differs is taken and sent back once,
  // and cfgLoaded turns true with its one signal.
  void firstPreferencesLoad() {
    wire();
    QVERIFY(!config_->ux()->cfgLoaded());
    bus_->takeTrace();
    bus_->inject("config.ux_preferences", {{"background_app", true}, {"tray_hint_shown", true}});
    QCOMPARE(bus_->takeTrace(), (QStringList{"> config.ux_preferences {\"background_app\":true}",
                                             "ux.backgroundAppChanged", "ux.cfgLoadedChanged"}));
    QVERIFY(config_->ux()->backgroundApp());
    QVERIFY(config_->ux()->cfgLoaded());
    config_->ux()->setProperty("backgroundApp", false);
    bus_->takeTrace();
  }

  // Each stored preference under its own key, both ways: the services
  // library keeps them under these names, so a stored file relies on them.
  void storedKeys_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("key");
    const char* const rows[][2] = {
        {"autoHidePreviewEnabled", "auto_hide_preview_enabled"},
        {"autoHidePreviewHintShown", "auto_hide_preview_hint_shown"},
        {"openForEachCallEnabled", "open_for_each_call_enabled"},
        {"openForEachCallHintShown", "open_for_each_call_hint_shown"},
        {"openKeyboardForEachCallEnabled", "open_keyboard_for_each_call_enabled"},
        {"saveProfileHintShown", "save_profile_hint_shown"},
        {"trayHintShown", "tray_hint_shown"},
        {"backgroundApp", "background_app"},
        {"ledOffWhenUsed", "led_off_when_used"},
        {"firstImpressionShown", "first_impression_shown"},
        {"vcam32BitWarningEnabled", "vcam_32bit_warning_enabled"},
        {"resChangeWarningEnabled", "res_change_warning_enabled"},
        {"disconnectWarningEnabled", "disconnect_warning_enabled"},
        {"enableUploadLogOnCrashEnabled", "enable_upload_log_on_crash_enabled"},
        {"plusNotificationEnabled", "plus_notification_enabled"},
        {"autoStartAppEnabled", "auto_start_app_enabled"},
    };
    for (const auto& row : rows) QTest::newRow(row[0]) << QString(row[0]) << QString(row[1]);
  }
  void storedKeys() {
    QFETCH(QString, name);
    QFETCH(QString, key);
    wire();
    UxPreferences* ux = config_->ux();
    const QByteArray property = name.toLatin1();
    const auto sent = [&](bool value) {
      return QString::fromStdString("> config.ux_preferences " + compact(Json{{key.toStdString(), value}}));
    };
    const bool loaded = !ux->property(property).toBool();
    bus_->takeTrace();
    bus_->inject("config.ux_preferences", Json{{key.toStdString(), loaded}});
    bus_->settle();
    QCOMPARE(bus_->takeTrace(), (QStringList{sent(loaded), "ux." + name + "Changed", "ux.cfgLoadedChanged"}));
    QCOMPARE(ux->property(property).toBool(), loaded);
    ux->setProperty(property, !loaded);
    bus_->settle();
    QCOMPARE(bus_->takeTrace(),
             (QStringList{sent(!loaded), "ux." + name + "Changed", "ux." + name + "ChangedFromQml"}));
  }

  // The wizard's first part moves on to the installation step, announcing it
  // the first time only.
  void onboardingStartIsAnnouncedOnce() {
    wire();
    auth_->setState(int(State::Onboarding));
    bus_->takeTrace();
    auth_->nextState();
    auth_->setState(int(State::Onboarding));
    auth_->nextState();
    bus_->settle();
    QCOMPARE(bus_->takeTrace(), (QStringList{"stateChanged", "> auth.onboarding_start null", "stateChanged",
                                             "stateChanged"}));
    QCOMPARE(auth_->state(), int(State::VcamInstall));
  }

  void cases_data() { addTableRows(); }
  void cases() { playTableCase(); }

  // The DAL worker's result is handled on the GUI thread, after the call has
  // returned; only the wizard's install is announced.
  void dalResultsOnTheGuiThread() {
    wire();
    QThread* gui = QThread::currentThread();
    QList<QThread*> seen;
    auto link = connect(auth_.get(), &AuthController::dalVcamInstalledChanged, this,
                        [&] { seen << QThread::currentThread(); }, Qt::DirectConnection);
    auth_->setDalVcamInstalled(false);
    seen.clear();
    bus_->takeTrace();
    auth_->triggerDALPluginInstall(false);
    QVERIFY(!auth_->dalVcamInstalled());
    QTRY_VERIFY_WITH_TIMEOUT(auth_->dalVcamInstalled(), 10000);
    auth_->triggerDALPluginUninstall();
    QTRY_VERIFY_WITH_TIMEOUT(!auth_->dalVcamInstalled(), 10000);
    auth_->triggerDALPluginInstall(true);
    QTRY_VERIFY_WITH_TIMEOUT(auth_->dalVcamInstalled(), 10000);
    bus_->settle();
    QCOMPARE(bus_->takeTrace(), (QStringList{"dalVcamInstalledChanged", "dalVcamInstalledChanged",
                                             "dalVcamInstalledChanged", "> ui.dal_vcam_installed null"}));
    QCOMPARE(seen, (QList<QThread*>{gui, gui, gui}));
    disconnect(link);
  }

  // The stored profiles reach the selector before the edited flag clears.
  void profileInfoComesBeforeTheReset() {
    wire();
    QStringList order;
    auto a = connect(config_.get(), &ConfigController::profileInfoEvent, this,
                     [&](const QString& text) { order << "profileInfoEvent " + text; });
    auto b = connect(config_.get(), &ConfigController::isProfileChangedChanged, this,
                     [&] { order << QStringLiteral("isProfileChanged %1").arg(config_->isProfileChanged()); });
    Q_EMIT config_->profileReseted();
    bus_->takeTrace();
    order.clear();
    config_->presetProfile("warm");
    bus_->inject("config.profile_info", {{"Default", {{"uvc_set", {{"zoom", 3}}}}}, {"zoé", Json::object()}});
    bus_->settle();
    QCOMPARE(bus_->takeTrace(),
             (QStringList{"> config.default_profile \"warm\"", "isProfileChangedChanged", "profileChanged",
                          "isProfileChangedChanged", "profileReseted"}));
    QCOMPARE(order, (QStringList{"isProfileChanged 1",
                                 QString::fromUtf8(R"(profileInfoEvent {"Default":{"uvc_set":{"zoom":3}},"zoé":{}})"),
                                 "isProfileChanged 0"}));
    disconnect(a);
    disconnect(b);
  }

  // After a restart that kept unsaved edits the services say so after the
  // list (which clears the flag): the profile shows as edited again. Only a
  // true marks it; anything else leaves the flag alone.
  void profileEditedAfterTheListMarksTheProfileEdited() {
    wire();
    Q_EMIT config_->profileReseted();
    for (const Json& data : {Json(false), Json("true"), Json(nullptr)}) {
      bus_->inject("config.profile_info", {{"Default", Json::object()}});
      bus_->inject("config.profile_edited", data);
      bus_->settle();
      QVERIFY2(!config_->isProfileChanged(), data.dump().c_str());
    }
    bus_->inject("config.profile_info", {{"Default", Json::object()}});
    bus_->inject("config.profile_edited", true);
    bus_->settle();
    QVERIFY(config_->isProfileChanged());
    bus_->takeTrace();
  }

  // The singletons and the state enumeration as the windows import them.
  void qmlSingletons() {
    wire();
    const QmlWarnings warnings;
    auth_->setState(int(State::Main));
    config_->ux()->setHiddenToggleEnabled(false);
    bus_->takeTrace();
    QString errors;
    const std::unique_ptr<QObject> object = loadQml(R"(import QtQml
import Tessik.AuthController 0.1
import Tessik.AuthState 0.1
import Tessik.ConfigController 0.1
import Tessik.Ux.UxController 0.1
QtObject {
  property bool main: AuthController.state === AuthState.Main
  property int tutorial: AuthState.Tutorial
  property bool amazon: AuthController.user.isAmazonUser
  property bool loaded: ConfigController.ux.cfgLoaded
  property bool startup: UxController.runOnStartup
  Component.onCompleted: ConfigController.ux.hiddenToggleEnabled = true
})",
                                                    errors);
    QVERIFY2(object, qPrintable(errors));
    QVERIFY(object->property("main").toBool());
    QCOMPARE(object->property("tutorial").toInt(), 6);
    QCOMPARE(object->property("amazon").toBool(), auth_->user()->isAmazonUser());
    QCOMPARE(object->property("loaded").toBool(), config_->ux()->cfgLoaded());
    QCOMPARE(object->property("startup").toBool(), ux_->runOnStartup());
    bus_->settle();
    QCOMPARE(bus_->takeTrace(), (QStringList{"ux.hiddenToggleEnabledChanged", "ux.hiddenToggleEnabledChangedFromQml"}));
    config_->ux()->setHiddenToggleEnabled(false);
    bus_->takeTrace();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.first()));
  }
};

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  OnboardingTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "onboarding_qtest.moc"
