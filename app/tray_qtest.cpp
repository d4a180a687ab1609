// The tray inside the application object. There is no tray host offscreen, so
// the menu is read and driven through contextMenu()->actions(), and the icon's
// activation is raised by the test. The windows are the placeholders.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/app_rig.h"

using Json = nlohmann::json;
using State = QAuthState::Enum;

// QFETCH and addColumn carry their values in a QVariant, which needs both types declared here:
// Json for the profile lists, the activation reason for the click rows.
Q_DECLARE_METATYPE(Json)
Q_DECLARE_METATYPE(QSystemTrayIcon::ActivationReason)

class TrayTest : public QObject {
  Q_OBJECT

  std::unique_ptr<AppRig> rig_;
  App* app() { return rig_->app; }
  Tessik::Window::WindowController* windows() { return app()->windowController(); }

  // Finds an entry of the application's own tray by its exact text, first match first. A missing
  // entry aborts the whole run through qFatal, so callers may use the result without a null check.
  QAction* entry(const QString& text) {
    for (QAction* a : app()->tray()->contextMenu()->actions())
      if (a->text() == text) return a;
    qFatal("no entry %s", qPrintable(text));
  }
  QMenu* profiles() { return entry("Profile")->menu(); }
  QStringList profileTexts() {
    QStringList out;
    for (QAction* a : profiles()->actions()) out << a->text();
    return out;
  }
  // Sends a profile list and waits until the submenu was rebuilt from it: the
  // service delivers in order, so a popup request sent after it bounds the wait.
  QStringList profilesAfter(const Json& data) {
    // The spy must exist before the events are sent, or the popup that marks the end could pass
    // unseen. If it does not come within five seconds, the marker text "no sync" is returned,
    // which matches none of the lists expected in profileList.
    QSignalSpy popup(app()->popupController(), &PopupController::showPopup);
    AppRig::inject("config", "profile_info", data);
    AppRig::inject("ui", "show_popup", "sync");
    if (!popup.wait(5000)) return {"no sync"};
    return profileTexts();
  }

 private Q_SLOTS:
  // One rig serves the whole run, so windows, profile name and submenu entries carry over from one
  // case to the next; init() resets just what the cases depend on.
  void initTestCase() { rig_ = std::make_unique<AppRig>(); }
  void cleanupTestCase() { rig_.reset(); }
  // A change of the onboarding state may open windows by itself; the cases
  // start with every window closed.
  void init() {
    app()->authController()->setState(int(State::Main));
    windows()->close();
    app()->configController()->setIsProfileChanged(false);
    // Discards what the setup itself put on the bus, so that a case can compare the complete list
    // of its own messages.
    rig_->published();
  }

  void menuLayout() {
    const QStringList expected = {"Show Controls",
                                  "Hide Controls",
                                  "Animation Keyboard",
                                  "Settings",
                                  "Profile",
                                  "Save Tessik Folder to Desktop",
                                  "-",
                                  QString::fromUtf8("\xF0\x9F\x8E\x81 Gift $25 off to friends!"),
                                  QString::fromUtf8("\xF0\x9F\x92\x99 Follow us for gifts"),
                                  QString::fromUtf8("\xF0\x9F\x99\x8B Get priority help"),
                                  "-",
                                  "Quit",
                                  "-"};
    QStringList texts;
    for (QAction* a : app()->tray()->contextMenu()->actions()) {
      // Separators carry no text, so a dash stands in for them, and one comparison covers the
      // entries, their order and their grouping.
      texts << (a->isSeparator() ? QString("-") : a->text());
      QVERIFY2(!a->isCheckable() && a->isEnabled() && a->isVisible() && a->shortcut().isEmpty(),
               qPrintable(a->text()));
    }
    QCOMPARE(texts, expected);
    // Guards the escaped bytes in the labels: F0 9F 8E 81 must decode to the single code point
    // 1F381, not to four separate characters.
    QCOMPARE(QString::fromUtf8("\xF0\x9F\x8E\x81").toUcs4().at(0), 0x1F381u);
    QVERIFY(profiles() != nullptr);
    QVERIFY(app()->tray()->isVisible());
  }

  void windowEntries() {
    entry("Show Controls")->trigger();
    QVERIFY(windows()->main()->isVisible());
    entry("Hide Controls")->trigger();
    QVERIFY(!windows()->main()->isVisible());

    QSignalSpy manual(windows()->animationKeyboard(), &Tessik::Window::BaseWindow::manualOpened);
    entry("Animation Keyboard")->trigger();
    QCOMPARE(manual.count(), 1);

    // The page is moved away from the first one beforehand, so reading 0 after the trigger shows
    // that the entry reset it rather than found it there.
    windows()->setting()->setPage(3);
    entry("Settings")->trigger();
    QCOMPARE(windows()->setting()->page(), 0);
    QVERIFY(windows()->setting()->isVisible());
  }

  void busEntries() {
    entry("Save Tessik Folder to Desktop")->trigger();
    entry(QString::fromUtf8("\xF0\x9F\x8E\x81 Gift $25 off to friends!"))->trigger();
    entry(QString::fromUtf8("\xF0\x9F\x92\x99 Follow us for gifts"))->trigger();
    const std::vector<std::string> expected = {"ui.compress_tessik_folder null", "ui.show_referral_rq null",
                                               "ui.show_social_media_url null"};
    QCOMPARE(rig_->published(), expected);
  }

  void priorityHelp() {
    FeedbackController* feedback = app()->feedback();
    // Starts from another source, so that the first trigger is a real change. The second writes
    // the same value and must not notify again, yet it still asks for the form: one change, two
    // openings. The write comes from C++, so the signal for changes made in QML stays at zero.
    feedback->setRichMediaFeedbackSource("first_impression");
    QSignalSpy changed(feedback, &FeedbackController::richMediaFeedbackSourceChanged);
    QSignalSpy fromQml(feedback, &FeedbackController::richMediaFeedbackSourceChangedFromQml);
    QSignalSpy open(feedback, &FeedbackController::openRichMediaFeedback);
    QAction* help = entry(QString::fromUtf8("\xF0\x9F\x99\x8B Get priority help"));
    help->trigger();
    help->trigger();
    QCOMPARE(feedback->richMediaFeedbackSource(), QString("rich_media_feedback"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(fromQml.count(), 0);
    QCOMPARE(open.count(), 2);
  }

  void quitEndsTheEventLoop() {
    // A zero timer fires once the loop is running, so Quit is triggered inside exec() and not
    // before it. The exit code tells the outcomes apart: 0 from the menu entry, 1 from the
    // fallback timer.
    QTimer::singleShot(0, this, [this] { entry("Quit")->trigger(); });
    QTimer::singleShot(10000, this, [] { QCoreApplication::exit(1); });  // the failure: a stuck loop
    QCOMPARE(QCoreApplication::exec(), 0);
  }

  // A tray not yet linked to the controllers built after it: the entries and
  // the click that need them reach nothing, and Quit runs what it was given.
  void beforeLinking_data() {
    QTest::addColumn<QString>("text");
    for (const char* text : {"Show Controls", "Hide Controls", "Animation Keyboard", "Settings", "Quit", "click"})
      QTest::newRow(text) << QString(text);
  }
  void beforeLinking() {
    QFETCH(QString, text);
    // The main window is shown first, so that a "Hide Controls" that did reach the window
    // controller would be seen closing it.
    windows()->open();
    int quits = 0;
    // A second tray on the same bus and feedback controller, with link() left out. Its quit
    // callback merely counts, so the Quit row does not end the test run.
    TrayController tray(QIcon(), app()->pubsub(), app()->feedback(), [&] { ++quits; }, nullptr);
    QSignalSpy manual(windows()->animationKeyboard(), &Tessik::Window::BaseWindow::manualOpened);
    if (text == "click") {
      Q_EMIT tray.activated(QSystemTrayIcon::Trigger);
    } else {
      // The actions are taken from the local tray; entry() would search the application's tray,
      // which is linked.
      for (QAction* a : tray.contextMenu()->actions())
        if (a->text() == text) a->trigger();
    }
    QCOMPARE(quits, text == "Quit" ? 1 : 0);
    QVERIFY(windows()->main()->isVisible());
    QVERIFY(!windows()->setting()->isVisible());
    QCOMPARE(manual.count(), 0);
  }

  void activation_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::addColumn<QString>("opens");
    const auto trigger = QSystemTrayIcon::Trigger;
    QTest::newRow("main") << int(State::Main) << trigger << "main";
    // These four states share one branch in WindowController::open(), and a click must lead to the
    // onboarding window in each of them.
    for (State s : {State::Onboarding, State::PermissionCheck, State::VcamInstall, State::Questionnaire})
      QTest::addRow("onboarding state %d", int(s)) << int(s) << trigger << "onboarding";
    // A state without a branch of its own opens neither window, even on a plain click.
    QTest::newRow("unknown state") << int(State::Unknown) << trigger << "";
    // These rows use the Main state, in which a Trigger does open a window, so a window that stays
    // closed can be put down to the reason alone.
    for (auto reason : {QSystemTrayIcon::Context, QSystemTrayIcon::DoubleClick, QSystemTrayIcon::MiddleClick,
                        QSystemTrayIcon::Unknown})
      QTest::addRow("reason %d", int(reason)) << int(State::Main) << reason << "";
  }
  void activation() {
    QFETCH(int, state);
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    QFETCH(QString, opens);
    app()->authController()->setState(state);
    // Setting the state may itself open a window through stateChanged, so the windows are closed
    // after it and not before. The check that follows makes sure that what is visible later came
    // from the activation.
    windows()->close();
    QVERIFY(!windows()->main()->isVisible() && !windows()->onboarding()->isVisible());
    Q_EMIT app()->tray()->activated(reason);
    QCOMPARE(windows()->main()->isVisible(), opens == "main");
    QCOMPARE(windows()->onboarding()->isVisible(), opens == "onboarding");
  }

  void profileList_data() {
    QTest::addColumn<Json>("data");
    QTest::addColumn<QStringList>("texts");
    // The keys are given out of order and compared by byte value: "D" (44 hex) comes before "M"
    // (4D) and "z" (7A). The numbers beside them play no part, as the submenu uses the keys alone.
    QTest::newRow("byte order") << Json{{"Meeting", 1}, {"Default", 2}, {"zoom", 3}}
                                << QStringList{"Default", "Meeting", "zoom"};
    QTest::newRow("one key") << Json{{"Default", nullptr}} << QStringList{"Default"};
    QTest::newRow("ampersand kept visible") << Json{{"R&D", 0}} << QStringList{"R&&D"};
    QTest::newRow("empty key") << Json{{"", 0}} << QStringList{""};
    // The row before leaves one entry in the submenu, so an empty result here also proves that the
    // old entries are cleared when the payload is no object.
    QTest::newRow("null") << Json(nullptr) << QStringList{};
    QTest::newRow("empty array") << Json::array() << QStringList{};
    QTest::newRow("text") << Json("x") << QStringList{};
  }
  void profileList() {
    QFETCH(Json, data);
    QFETCH(QStringList, texts);
    QCOMPARE(profilesAfter(data), texts);
  }

  void choosingAProfile_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "Meeting";
    QTest::newRow("ampersand") << "R&D";
  }
  void choosingAProfile() {
    QFETCH(QString, name);
    ConfigController* config = app()->configController();
    // Both properties start with values the choice must change, so that each of the two spies can
    // expect exactly one notification.
    config->setProfileName("Default");
    config->setProfileSelectOpened(true);
    QVERIFY(!profilesAfter(Json{{"Default", 0}, {name.toStdString(), 0}}).isEmpty());
    rig_->published();
    QSignalSpy nameChanged(config, &ConfigController::profileNameChanged);
    QSignalSpy selectChanged(config, &ConfigController::profileSelectOpenedChanged);
    QAction* chosen = nullptr;
    // Menu text and name are compared with their ampersands taken out: the entry "R&&D" and the
    // name "R&D" both reduce to "RD". "Default" matches neither row's name.
    for (QAction* a : profiles()->actions())
      if (a->text().remove("&&") == QString(name).remove("&")) chosen = a;
    QVERIFY(chosen);
    chosen->trigger();
    // The payload is compared as JSON text, quotes included, and with a single ampersand for
    // "R&D": the escaped menu text must not leak onto the bus. Being the whole list, it also shows
    // that the two setters publish nothing of their own.
    QCOMPARE(rig_->published(), std::vector<std::string>{"config.profile_name " + Json(name.toStdString()).dump()});
    QCOMPARE(config->profileName(), name);
    QCOMPARE(nameChanged.count(), 1);
    QCOMPARE(config->profileSelectOpened(), false);
    QCOMPARE(selectChanged.count(), 1);
  }

  void unsavedChangesOnlyRemind() {
    ConfigController* config = app()->configController();
    config->setProfileName("Default");
    config->setProfileSelectOpened(true);
    QVERIFY(!profilesAfter(Json{{"Meeting", 0}}).isEmpty());
    config->setIsProfileChanged(true);  // publishes "config.changed" itself
    rig_->published();
    // Created after profilesAfter(), whose "sync" popup passes through the same signal and would
    // count as a second one.
    QSignalSpy popup(app()->popupController(), &PopupController::showPopup);
    profiles()->actions().at(0)->trigger();
    QCOMPARE(popup.count(), 1);
    QCOMPARE(popup[0][0].toString(), QString("save_profile_reminder"));
    QCOMPARE(rig_->published(), std::vector<std::string>{});
    QCOMPARE(config->profileName(), QString("Default"));
    QCOMPARE(config->profileSelectOpened(), true);
  }

  void incompatibleAppEachTime() {
    QStringList ids;
    // The connection is tied to this local object and ends with the case, so that later popups
    // cannot write into a list that no longer exists.
    QObject context;
    connect(app()->popupController(), &PopupController::showPopup, &context, [&](const QString& id) { ids << id; });
    AppRig::inject("app", "incompatible_app_detected", nullptr);
    // The second event carries an object where the first carries null: the payload makes no
    // difference, and a repeated event is not merged with the one before. "sync" comes last and
    // closes the list, so an extra popup ahead of it would show in the comparison.
    AppRig::inject("app", "incompatible_app_detected", Json{{"name", "x"}});
    AppRig::inject("ui", "show_popup", "sync");
    QTRY_VERIFY_WITH_TIMEOUT(ids.contains("sync"), 5000);
    QCOMPARE(ids, QStringList({"incompatible_app_detected", "incompatible_app_detected", "sync"}));
  }
};

QTEST_MAIN(TrayTest)
#include "tray_qtest.moc"
