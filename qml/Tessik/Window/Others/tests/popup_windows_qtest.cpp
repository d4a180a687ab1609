// The popup host as the program loads it: real controllers over the bus with
// a peer endpoint, on two offscreen screens. Popups are raised the way the
// services library raises them ("ui.show_popup"), and what their buttons do
// is read from the bus, the addresses opened and the controllers; no QML
// warning may appear in any case.
#include <QApplication>
#include <QDesktopServices>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include <nlohmann/json.hpp>

#include "bus/qt/qml_engine.h"
#include "studio_log.h"
#include "studio_rig.h"

using Json = nlohmann::json;
using State = QAuthState::Enum;
using studio_testing::Studio;

namespace {

// What the program did, in the order it did it: each event it published
// ("topic.event data") and each address it handed to the desktop ("open URL").
class Effects : public QObject {
  Q_OBJECT
 public:
  // Claims the three schemes for the whole process, so a link or mail that a popup opens lands in
  // open() instead of starting a browser or mail program. Handlers go by scheme: an address of a
  // scheme not listed here would still go to the desktop and would not show up in the log.
  explicit Effects(Studio& studio) : studio_(studio) {
    for (const char* scheme : {"http", "https", "mailto"}) QDesktopServices::setUrlHandler(scheme, this, "open");
  }
  // QDesktopServices keeps its handlers per process, not per object, so they are given back here
  // and no later call is directed at this object.
  ~Effects() override {
    for (const char* scheme : {"http", "https", "mailto"}) QDesktopServices::unsetUrlHandler(scheme);
  }
  // Hands over what has happened since the last call and starts an empty log. The events still
  // waiting in the rig are appended first, so those published after the last opened address come
  // behind it. Calling it and dropping the result sets a new starting point.
  QStringList take() {
    log_ << studio_.published();
    return std::exchange(log_, {});
  }

 public Q_SLOTS:
  // Collects the waiting bus events before noting the address; that alone keeps the order true. An
  // event published before a mail opens is logged ahead of the "open mailto:..." entry, whereas
  // without this step take() would put all events after all addresses.
  void open(const QUrl& url) {
    log_ << studio_.published();
    log_ << "open " + url.toString(QUrl::FullyEncoded);
  }

 private:
  Studio& studio_;
  QStringList log_;
};

// Gives a marker such as "<no description>" when the item is missing, so a failed comparison names
// the missing item and does not look like an empty text.
QString text(QQuickWindow* popup, const char* name) {
  QQuickItem* item = studio_testing::findItem(popup->contentItem(), QString::fromLatin1(name));
  return item ? item->property("text").toString() : "<no " + QString::fromLatin1(name) + ">";
}

// The named item is only a holder: the real button is in its "item" property, as with a QML
// Loader. The result is null when the holder is missing and also when it holds nothing, so callers
// have to check it.
QQuickItem* button(QQuickWindow* popup, bool primary) {
  QQuickItem* item =
      studio_testing::findItem(popup->contentItem(), QString::fromLatin1(primary ? "primaryButton" : "secondaryButton"));
  return item ? qvariant_cast<QQuickItem*>(item->property("item")) : nullptr;
}

// A missing button and a hidden one both read as an empty label, which is what the table rows
// without a second button expect.
QString label(QQuickWindow* popup, bool primary) {
  QQuickItem* b = button(popup, primary);
  return b && b->isVisible() ? b->property("text").toString() : QString();
}

}  // namespace

// One Studio serves all the cases, so what a case changes in it lasts into the next. init() drops
// what was recorded and cleanup() closes the popups and returns to Main; other changes, such as
// the tray hint flag or the resolution, are put back by the case that makes them.
class PopupWindowsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Studio> studio_;
  // Holds a reference to the Studio, so it stands after studio_: members are destroyed in reverse
  // order, and this one goes first even if cleanupTestCase() has not run.
  std::unique_ptr<Effects> effects_;

  Studio& s() { return *studio_; }
  AuthController* auth() { return s().app->authController(); }
  Tessik::Window::BaseWindow* mainBase() { return s().app->windowController()->main(); }
  UxPreferences* ux() { return s().app->configController()->ux(); }

  void setState(State state) {
    auth()->setState(int(state));
    s().settle();
  }

  // The popup host is the first root object that is an item; roots that are windows are no
  // QQuickItem and are passed over. initTestCase() checks once that it exists, and visiblePopups()
  // and cleanup() rely on that without checking again.
  QObject* host() {
    for (QObject* root : qmlEngine().rootObjects()) {
      if (qobject_cast<QQuickItem*>(root)) return root;
    }
    return nullptr;
  }
  // The id sent in "show_popup" is also the window's object name. The windows exist whether shown
  // or not, so a case may fetch the pointer before it makes the request. An unknown id gives null.
  QQuickWindow* popup(const QString& id) {
    QObject* h = host();
    return h ? h->findChild<QQuickWindow*>(id) : nullptr;
  }
  // The list follows the order of the host's children, not the order of opening or stacking. To
  // learn which popup is on top, look at the focus window instead.
  QList<QQuickWindow*> visiblePopups() {
    QList<QQuickWindow*> out;
    for (QQuickWindow* w : host()->findChildren<QQuickWindow*>()) {
      if (w->isVisible()) out.push_back(w);
    }
    return out;
  }

  // Cases look at the window on the very next line, so the event has to be fully handled by the
  // time this returns.
  void request(const QString& id) { s().inject("ui", "show_popup", id.toStdString()); }
  // Goes through the controller's own signal, the program's way of hiding a popup, and does not
  // close the window directly. cleanup() sends it for each window, shown or not.
  void dismiss(const QString& id) { Q_EMIT s().app->popupController()->hidePopup(id); }
  // A failed check leaves only this helper, not the case that called it: the case is marked as
  // failed and goes on to its next line. The check still keeps a null button from being clicked.
  void press(QQuickWindow* window, bool primary) {
    QQuickItem* b = button(window, primary);
    QVERIFY2(b && b->isVisible(), "the button is not shown");
    s().click(b);
  }

  // The point where a popup's bottom right corner belongs: 64 in from the right and 24 up from the
  // bottom of the main window's screen. On a 1920 x 1080 screen at the origin that is (1856,
  // 1056).
  QPoint trayCorner() {
    return {mainBase()->screenX() + mainBase()->screenWidth() - 64,
            mainBase()->screenY() + mainBase()->screenHeight() - 24};
  }

 private Q_SLOTS:
  void initTestCase() {
    studio_testing::collectWarnings();
    studio_ = std::make_unique<Studio>();
    effects_ = std::make_unique<Effects>(s());
    QVERIFY2(s().app->windowsStatus().ok(), std::string(s().app->windowsStatus().message()).c_str());
    QVERIFY(host());
    // One window for each row of eachPopupShowsItsTextAtTheTrayCorner_data(). A popup added to the
    // host needs a row there and a higher number here.
    QCOMPARE(host()->findChildren<QQuickWindow*>().size(), 23);
    setState(State::Main);
    s().app->windowController()->open();
    QVERIFY(QTest::qWaitForWindowExposed(s().mainWindow()));
    // Well inside the first screen, so the tray corner is that screen's.
    // popupsFollowTheMainWindowToAnotherScreen() returns the window to this same spot.
    s().mainWindow()->setPosition(200, 100);
    // With the hint taken as acknowledged, a main window that closes along the way raises no extra
    // popup. The hint cases clear the flag themselves.
    ux()->setTrayHintShown(true);
    s().settle();
  }

  // Drops what the setup or the previous case's cleanup caused, so that each case answers only for
  // itself.
  void init() {
    studio_testing::warnings().clear();
    effects_->take();
  }

  // The warnings are taken first, so that those from the tidying below are not charged to the
  // case. They are judged last, because a failing check returns at once and would leave popups
  // open and the state changed for the next case.
  void cleanup() {
    const QStringList seen = std::exchange(studio_testing::warnings(), {});
    for (QQuickWindow* w : host()->findChildren<QQuickWindow*>()) dismiss(w->objectName());
    if (auth()->state() != int(State::Main)) setState(State::Main);
    s().settle();
    QVERIFY2(seen.isEmpty(), qPrintable(seen.join("\n")));
  }

  // The recorder goes before the Studio that it refers to.
  void cleanupTestCase() {
    effects_.reset();
    studio_.reset();
  }

  void eachPopupShowsItsTextAtTheTrayCorner_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("primary");
    QTest::addColumn<QString>("secondary");
    const QSize normal(300, 100), tall(300, 125), large(309, 130);
    // Comparison is case sensitive, so this stands only for the "OK, got it!" spelling; the rows
    // with "Ok, got it!" or "Ok, Got it!" write theirs out.
    const char* ok = "OK, got it!";
    // A row without a second button leaves the last argument out and so expects the empty string
    // that label() gives for a button not shown.
    auto row = [](const char* id, QSize size, const QString& description, const QString& primary,
                  const QString& secondary = {}) {
      QTest::newRow(id) << QString(id) << size << description << primary << secondary;
    };
    row("tray_menu_hint", QSize(275, 100), "You can unhide Tessik Studio from the tray icon.", ok);
    row("gpu_is_changed", normal, "You change the GPU setup. You need to restart Tessik Studio to apply changes.",
        "Restart now!");
    row("dal_vcam_cleanmymac_warning", tall,
        "Tessik has detected that you have CleanMyMac installed, it could interfere with plus camera.", "Ok, got it!");
    row("sysExt_installation_failed", tall,
        "Tessik Plus failed to install, we'll install legacy Plus camera instead.", "Ok, got it!");
    row("sysExt_uninstallation_failed", tall,
        "Tessik Plus is failed to uninstall. Please contact support to troubleshoot.", "Contact support");
    row("disk_is_full_write_failed", tall,
        "Disk is full. Tessik is unable to write important files, please fix the issue or contact support to "
        "troubleshoot.",
        "Contact support", ok);
    row("profile_config_read_write_failed", tall,
        "Tessik is unable to read/write important files, please contact support to troubleshoot.",
        "Contact support");
    // The numbers in this text are the current resolution, not fixed wording.
    // resolutionNoticeIgnoredInOnboardingAndLive() changes them and sets 1280 x 720 again, which
    // this row needs.
    row("external_app_change_your_resolution", QSize(325, 125),
        "⚠️ Warning - A 3rd party app has changed your Tessik's resolution. We reverted back to the 1280 x 720 "
        "from your saved Tessik settings.",
        ok);
    row("system_extension_is_not_installed", normal, "Tessik Plus is not installed properly. Click to reinstall",
        "Reinstall Tessik Plus");
    row("failed_to_init_camera", tall,
        "Tessik Studio failed to initialize the camera feed. This may be caused by other apps using the physical "
        "camera.",
        ok);
    row("save_profile_reminder", normal, "Your profile is changed, save new profile?", "Save", "Discard");
    row("vcam_32bit_warning", tall,
        "You are using an outdated 32-bit app with Tessik. Please update to a 64-bit version to avoid potential "
        "issues.",
        "Learn More", "Ignore");
    row("old_vcam_detected", large,
        "We've detected unused files from an older Tessik installation, please grant us permission to remove.", ok);
    row("incompatible_app_detected", normal,
        "Found EOS Webcam Utility, TessikStudio doesn't work when the utility is installed.", ok);
    row("log_saved_to_desktop", normal, "Log is now compressed and saved to desktop.", ok);
    row("error_clearing_config", large,
        "Error occurred when we trying to clear config folder. Please check permission of the files/folders.", ok);
    row("error_saving_log_to_desktop", normal, "Error occurred while we trying to save log to desktop.", ok);
    row("restart_3rd_party_app_uninstall", large,
        "⚠️ You must restart 3rd party apps like Zoom, Loom, Chrome in order for DAL to properly uninstall.",
        "Close Apps");
    row("restart_3rd_party_app_install", large,
        "⚠️ You must restart Tessik and 3rd party apps like Zoom, Loom, Chrome in order for DAL to properly install.",
        "Close Apps");
    row("troubleshoot_install_ext", large,
        "⚠️ You must restart Tessik and 3rd party apps like Zoom, Loom, Chrome in order for Plus to properly "
        "install.",
        "Close Apps");
    row("troubleshoot_uninstall_ext", large,
        "⚠️ You must restart your system to completely uninstall Tessik Plus system extension.", "Ok, Got it!");
    row("invalid_exec_path_for_ext", large,
        "⚠️ TessikStudio is running from incorrect path, please make sure you install TessikStudio in "
        "/Applications.",
        "Ok, Got it!");
    row("camext_installed_need_reboot", large,
        "We detected an inactive version of Tessik Plus on your system. Reboot to continue installation.", "Reboot");
  }
  void eachPopupShowsItsTextAtTheTrayCorner() {
    QFETCH(QString, id);
    QFETCH(QSize, size);
    QFETCH(QString, description);
    QFETCH(QString, primary);
    QFETCH(QString, secondary);
    QQuickWindow* window = popup(id);
    QVERIFY(window);
    QVERIFY(!window->isVisible());
    request(id);
    // Comparing with a list of one also proves that no other popup is up, neither one raised by
    // the same request nor one left from an earlier case.
    QCOMPARE(visiblePopups(), QList<QQuickWindow*>{window});
    QCOMPARE(window->size(), size);
    // The window position is its top left corner, so the size is taken off the tray corner: a 300
    // x 125 popup on the first screen sits at 1856 - 300 = 1556 and 1056 - 125 = 931.
    const QPoint corner = trayCorner();
    QCOMPARE(window->position(), QPoint(corner.x() - size.width(), corner.y() - size.height()));
    QVERIFY(window->flags() & Qt::WindowStaysOnTopHint);
    QCOMPARE(text(window, "description"), description);
    QCOMPARE(label(window, true), primary);
    QCOMPARE(label(window, false), secondary);
    dismiss(id);
    QVERIFY(!window->isVisible());
  }

  // A popup that is already showing has to move along with the main window, without a new request.
  void popupsFollowTheMainWindowToAnotherScreen() {
    QList<QScreen*> screens = QGuiApplication::screens();
    QCOMPARE(screens.size(), 2);
    request("log_saved_to_desktop");
    QQuickWindow* window = popup("log_saved_to_desktop");
    // Written out in numbers and not through trayCorner(), so the formula is checked against the
    // screen sizes set in main(): this gives (1556, 956).
    QCOMPARE(window->position(), QPoint(1920 - 64 - 300, 1080 - 24 - 100));
    s().mainWindow()->setScreen(screens.at(1));
    s().mainWindow()->setPosition(2100, 100);
    // The change of screen arrives through events, so it is awaited. 1920 is the left edge of the
    // second screen. The popup is then checked without a wait, at 3200 - 64 - 300 = 2836 and 1024
    // - 24 - 100 = 900.
    QTRY_COMPARE(mainBase()->screenX(), 1920);
    QCOMPARE(window->position(), QPoint(1920 + 1280 - 64 - 300, 1024 - 24 - 100));
    // Later cases count on the first screen, so the window goes back and the case ends only when
    // the controller has noticed.
    s().mainWindow()->setScreen(screens.at(0));
    s().mainWindow()->setPosition(200, 100);
    QTRY_COMPARE(mainBase()->screenX(), 0);
  }

  void twoRequestsStackTheLaterOnTop() {
    // An id that no popup has shows nothing and, by the check in cleanup(), gives no QML warning
    // either.
    request("nobody_has_this_id");
    QVERIFY(visiblePopups().isEmpty());
    // These two differ in height, 125 and 100, so their top left corners differ and only the
    // bottom right ones can be compared.
    QQuickWindow* first = popup("failed_to_init_camera");
    QQuickWindow* second = popup("log_saved_to_desktop");
    request("failed_to_init_camera");
    request("log_saved_to_desktop");
    QCOMPARE(visiblePopups().size(), 2);
    // Both sit at the same corner.
    QCOMPARE(first->geometry().bottomRight(), second->geometry().bottomRight());
    // Focus stands for being on top. It changes through events, hence the wait.
    QTRY_COMPARE(QGuiApplication::focusWindow(), second);
    // A second request for a showing popup changes nothing: the later stays on top.
    request("failed_to_init_camera");
    QCOMPARE(QGuiApplication::focusWindow(), second);
    // The button closes its own popup only; the one underneath stays.
    press(second, true);
    QCOMPARE(visiblePopups(), QList<QQuickWindow*>{first});
  }

  // What each button sends or opens, in order, whether it asks for a system
  // restart (which this platform only logs), and whether the popup stays.
  void buttonsSendAndOpen_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("primary");
    QTest::addColumn<QStringList>("effects");
    QTest::addColumn<bool>("stays");
    QTest::addColumn<bool>("reboots");
    // The mail address is known only at run time, so the rows carry a placeholder that
    // buttonsSendAndOpen() fills in.
    const QStringList support{"ui.app_crash_reload null", "open <issue mail>"};
    const QStringList none;
    QTest::newRow("uninstall failed: contact support")
        << "sysExt_uninstallation_failed" << true << support << false << false;
    QTest::newRow("disk full: contact support") << "disk_is_full_write_failed" << true << support << false << false;
    QTest::newRow("disk full: OK") << "disk_is_full_write_failed" << false << none << false << false;
    QTest::newRow("read/write failed: contact support")
        << "profile_config_read_write_failed" << true << support << false << false;
    QTest::newRow("resolution changed: OK") << "external_app_change_your_resolution" << true << none << false << false;
    QTest::newRow("camera feed failed: OK") << "failed_to_init_camera" << true << none << false << false;
    // The address is joined to "open " at compile time, so the macro has to be a string literal,
    // in the fully encoded form that Effects::open() writes.
    QTest::newRow("32-bit app: learn more")
        << "vcam_32bit_warning" << true << QStringList{"open " TESSIK_LEGACY_APPS_URL} << false << false;
    QTest::newRow("32-bit app: ignore") << "vcam_32bit_warning" << false << none << false << false;
    QTest::newRow("incompatible app: OK") << "incompatible_app_detected" << true << none << false << false;
    QTest::newRow("log saved: OK") << "log_saved_to_desktop" << true << none << false << false;
    QTest::newRow("clearing failed: OK") << "error_clearing_config" << true << none << false << false;
    QTest::newRow("saving log failed: OK") << "error_saving_log_to_desktop" << true << none << false << false;
    // Closing apps before an uninstall and before an install sends the same event; only the flag
    // differs, false here and true in the next two rows.
    QTest::newRow("before uninstall: close apps")
        << "restart_3rd_party_app_uninstall" << true << QStringList{"ui.restart_3rd_party_app false"} << false << false;
    QTest::newRow("before install: close apps")
        << "restart_3rd_party_app_install" << true << QStringList{"ui.restart_3rd_party_app true"} << false << false;
    QTest::newRow("extension install: close apps")
        << "troubleshoot_install_ext" << true << QStringList{"ui.restart_3rd_party_app true"} << false << false;
    QTest::newRow("extension uninstall: OK") << "troubleshoot_uninstall_ext" << true << none << false << false;
    QTest::newRow("wrong path: OK") << "invalid_exec_path_for_ext" << true << none << false << false;
    // The one row whose popup stays open after its button, and the one that leaves a line in the
    // system log.
    QTest::newRow("reboot needed: reboot") << "camext_installed_need_reboot" << true << none << true << true;
  }
  void buttonsSendAndOpen() {
    QFETCH(QString, id);
    QFETCH(bool, primary);
    QFETCH(QStringList, effects);
    QFETCH(bool, stays);
    QFETCH(bool, reboots);
    // Passed through QUrl with the same encoding as Effects::open() uses; otherwise the same
    // address could differ in its escapes and fail the comparison.
    const QString issueMail = QUrl(s().app->feedback()->getIssueMailUrl()).toString(QUrl::FullyEncoded);
    QVERIFY(issueMail.startsWith("mailto:"));
    effects.replaceInStrings("<issue mail>", issueMail);
    QQuickWindow* window = popup(id);
    request(id);
    // Showing a popup can publish something by itself, as sysExt_installation_failed does, so this
    // is dropped and only the button's effects are compared.
    effects_->take();
    const studio_testing::LogTail log;
    press(window, primary);
    QCOMPARE(effects_->take(), effects);
    QCOMPARE(window->isVisible(), stays);
    // Checked for each row, so a button that should not ask for a restart must leave no line from
    // this logger at all.
    QCOMPARE(log.lines("SystemController"),
             reboots ? QStringList{"INFO this build does not reboot the system: restart the computer yourself to finish"}
                     : QStringList());
  }

  void buttonsActOnTheControllers() {
    // Restart: a new instance is started in place of this one.
    QStringList started;
    // Records the start and launches nothing. Program and arguments go into one flat list, the
    // program first.
    s().app->setStartDetached([&](const QString& program, const QStringList& args, const QString&) {
      started << program << args;
      return false;  // this instance stays up
    });
    request("gpu_is_changed");
    press(popup("gpu_is_changed"), true);
    QCOMPARE(started, (QStringList{QCoreApplication::applicationFilePath(), "--force-replace",
                                   QString::number(QCoreApplication::applicationPid())}));

    // Save and Discard answer the profile selector.
    auto* config = s().app->configController();
    // Both signals are watched through both presses, so a button that sent the other one too would
    // be caught: the counts go from 1 and 0 after Save to 1 and 1 after Discard.
    QSignalSpy saves(config, &ConfigController::saveProfileHandler);
    QSignalSpy resets(config, &ConfigController::resetProfileHandler);
    request("save_profile_reminder");
    press(popup("save_profile_reminder"), true);
    QCOMPARE(saves.size(), 1);
    QCOMPARE(resets.size(), 0);
    request("save_profile_reminder");
    press(popup("save_profile_reminder"), false);
    QCOMPARE(saves.size(), 1);
    QCOMPARE(resets.size(), 1);

    // Reinstall: the guide, then the install request.
    auto* raw = s().app->rawController();
    request("system_extension_is_not_installed");
    press(popup("system_extension_is_not_installed"), true);
    QVERIFY(raw->showSysExtInstallGuide());
    // The log holds everything since the case began, so this looks for the one event and does not
    // compare the whole list.
    QVERIFY(effects_->take().contains("camext.install null"));
    raw->writeShowSysExtInstallGuide(false);

    // The legacy camera: installed outside the wizard, or the old one removed.
    auth()->setDalVcamInstalled(false);
    // Reset first, so that the flag turning true proves the button's work. The install finishes
    // later and is awaited; the removal that follows starts from the installed state it leaves.
    request("dal_vcam_cleanmymac_warning");
    press(popup("dal_vcam_cleanmymac_warning"), true);
    QTRY_VERIFY(auth()->dalVcamInstalled());
    request("old_vcam_detected");
    press(popup("old_vcam_detected"), true);
    QTRY_VERIFY(!auth()->dalVcamInstalled());
    // Covers both presses since the last take(): neither the install nor the removal may send this
    // event.
    QVERIFY(!effects_->take().contains("ui.dal_vcam_installed null"));
  }

  // A failed extension install asks for a fresh check of the cleaner app each
  // time it shows; the answer decides between the legacy install and a warning.
  void failedExtensionInstallChecksTheCleanerApp_data() {
    // The three answers the check can give: 0, -1 and 1. Only a definite "found" holds the legacy
    // install back; not knowing counts as not found.
    QTest::addColumn<int>("cleanMyMac");
    QTest::addColumn<bool>("installs");
    QTest::newRow("not found") << 0 << true;
    QTest::newRow("unknown") << -1 << true;
    QTest::newRow("found") << 1 << false;
  }
  void failedExtensionInstallChecksTheCleanerApp() {
    QFETCH(int, cleanMyMac);
    QFETCH(bool, installs);
    auth()->setDalVcamInstalled(false);
    for (int time = 0; time < 2; ++time) {
      // A request for a popup that is already showing changes nothing, so the second round has to
      // hide it first. In the first round there is nothing to hide.
      dismiss("sysExt_installation_failed");
      request("sysExt_installation_failed");
      const QStringList seen = effects_->take();
      QVERIFY2(seen == QStringList{"ui.check_cleanmymac null"}, qPrintable(seen.join(" | ")));
    }
    // The answer has to be in before the button is pressed, because the button acts on the latest
    // one.
    s().inject("ui", "cleanmymac_result", cleanMyMac);
    press(popup("sysExt_installation_failed"), true);
    QCOMPARE(popup("dal_vcam_cleanmymac_warning")->isVisible(), !installs);
    if (installs) QTRY_VERIFY(auth()->dalVcamInstalled());
  }

  // The hint appears when the main window closes into the tray, only where the
  // main window may open and only until the user has acknowledged it.
  void trayHintOnClosingTheMainWindow_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("seen");
    QTest::addColumn<bool>("shows");
    QTest::newRow("main") << int(State::Main) << false << true;
    QTest::newRow("tutorial") << int(State::Tutorial) << false << true;
    QTest::newRow("acknowledged") << int(State::Main) << true << false;
    QTest::newRow("onboarding") << int(State::Onboarding) << false << false;
    QTest::newRow("virtual camera install") << int(State::VcamInstall) << false << false;
  }
  void trayHintOnClosingTheMainWindow() {
    QFETCH(int, state);
    QFETCH(bool, seen);
    QFETCH(bool, shows);
    // Set before the state changes: entering a state without the main window closes it there and
    // then, and the hint is decided by the flag at that moment.
    ux()->setTrayHintShown(seen);
    setState(State(state));  // a state without the main window closes it
    mainBase()->close();
    s().settle();
    QQuickWindow* hint = popup("tray_menu_hint");
    QCOMPARE(hint->isVisible(), shows);
    // Opening the main window again takes the hint away, without any button.
    mainBase()->open();
    QCOMPARE(hint->isVisible(), false);
    ux()->setTrayHintShown(true);
  }

  void acknowledgedTrayHintNeverShowsAgain() {
    ux()->setTrayHintShown(false);
    QQuickWindow* hint = popup("tray_menu_hint");
    mainBase()->close();
    QVERIFY(hint->isVisible());
    press(hint, true);
    QVERIFY(ux()->trayHintShown());
    QVERIFY(!hint->isVisible());
    // The window is opened first because closing one already closed would prove nothing. The last
    // open() leaves it as later cases expect.
    mainBase()->open();
    mainBase()->close();
    QVERIFY(!hint->isVisible());
    mainBase()->open();
  }

  // Outside Main the reinstall offer closes at once, and a later request in
  // Main still shows it.
  void extensionNotInstalledOnlyInMain_data() {
    QTest::addColumn<int>("state");
    QTest::newRow("onboarding") << int(State::Onboarding);
    QTest::newRow("questionnaire") << int(State::Questionnaire);
    QTest::newRow("tutorial") << int(State::Tutorial);
  }
  // The first request is refused and must leave nothing behind that would keep the second, made in
  // Main, from showing the popup.
  void extensionNotInstalledOnlyInMain() {
    QFETCH(int, state);
    QQuickWindow* window = popup("system_extension_is_not_installed");
    setState(State(state));
    request("system_extension_is_not_installed");
    QVERIFY(!window->isVisible());
    setState(State::Main);
    request("system_extension_is_not_installed");
    QVERIFY(window->isVisible());
  }

  // Onboarding drops the request. In Main the popup shows, and its text follows the resolution
  // even while it is open.
  void resolutionNoticeIgnoredInOnboardingAndLive() {
    QQuickWindow* window = popup("external_app_change_your_resolution");
    setState(State::Onboarding);
    request("external_app_change_your_resolution");
    QVERIFY(!window->isVisible());
    setState(State::Main);
    s().inject("raw", "resolution", Json::array({1920, 1080}));
    request("external_app_change_your_resolution");
    QVERIFY(window->isVisible());
    QVERIFY(text(window, "description").contains("back to the 1920 x 1080 from"));
    s().inject("raw", "resolution", Json::array({3840, 2160}));
    QVERIFY(text(window, "description").contains("back to the 3840 x 2160 from"));
    s().inject("raw", "resolution", Json::array({1280, 720}));
  }
};

// The screen file and both environment variables have to be in place before QApplication is
// constructed, since the platform plugin is loaded there. The directory is declared first and so
// is removed last.
int main(int argc, char** argv) {
  QTemporaryDir dir;
  const QString config = dir.filePath("screens.json");
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly)) return 2;
  // The screens lie side by side: A covers x from 0 to 1919, B from 1920 to 3199. B is also lower,
  // 1024 against 1080, so a popup placed by the wrong screen's height shows up. A ratio of 1 keeps
  // the positions in whole, unscaled pixels.
  file.write(R"({"screens": [
      {"name": "A", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
      {"name": "B", "x": 1920, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96, "logicalBaseDpi": 96,
       "dpr": 1}]})");
  // Closing writes the buffered text out, so that the plugin reads a complete file.
  file.close();
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
  // On systems that look up the home directory here, the program's settings go into the temporary
  // directory and not into the user's own.
  qputenv("HOME", dir.path().toUtf8());
  QApplication app(argc, argv);
  PopupWindowsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "popup_windows_qtest.moc"
