// The device, notification and updates pages of the settings window as the
// program loads them: real controllers over the bus with a peer endpoint,
// offscreen. Each case drives the pages through the bus, the controllers or
// clicks and reads what they show, publish and open; no QML warning may
// appear in any of them.
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/setting_window.h"
#include "file_choice.h"
#include "studio_log.h"
#include "platform/testing/test_home.h"
#include "studio_rig.h"

using Json = nlohmann::json;
using State = QAuthState::Enum;
using Page = Tessik::Window::QSettingPage::Enum;
using studio_testing::Studio;

namespace {

// Addresses of other schemes than the rig catches, which must never reach the
// desktop either.
class OtherUrls : public QObject {
  Q_OBJECT
 public:
  // Works beside the rig's UrlCatcher: what a page opens under these schemes is recorded here and
  // never started. Handlers go by scheme, so one that neither catcher lists would reach the
  // desktop.
  OtherUrls() {
    for (const char* scheme : kSchemes) QDesktopServices::setUrlHandler(scheme, this, "open");
  }
  ~OtherUrls() override {
    for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(scheme);
  }
  QStringList take() { return std::exchange(urls_, {}); }
 public Q_SLOTS:
  // An entry here is a failure in itself: softwareUpdateAddress() adds this list to the caught web
  // addresses, and no expected list contains one of these schemes.
  void open(const QUrl& url) { urls_.push_back(url.toString()); }

 private:
  // One list for both constructor and destructor, so that each handler set is also removed.
  static constexpr const char* kSchemes[] = {"file", "javascript", "ftp", "smb"};
  QStringList urls_;
};

// The help-centre address the build wrote into the pages' link settings.
QString builtLink(const char* name) {
  QFile file(":/Tessik/Window/Setting/qml/pages/Links.js");
  if (!file.open(QIODevice::ReadOnly)) return {};
  // The name goes into the pattern unescaped, so it has to be a plain identifier. The capture
  // stops at the first closing quote.
  const QRegularExpression line(QStringLiteral("var %1 = \"([^\"]*)\"").arg(QLatin1String(name)));
  return line.match(QString::fromUtf8(file.readAll())).captured(1);
}

}  // namespace

// The cases share one Studio and one settings window, so each puts back what would disturb the
// next: offers withdrawn, device use off, options closed and the window open again.
class DevicePagesTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Studio> studio_;
  // There is no closing slot; the members clean up by their order. The catchers stand after
  // studio_ and are destroyed before it, and main() declares the whole test after the application.
  std::unique_ptr<studio_testing::UrlCatcher> urls_;
  std::unique_ptr<OtherUrls> otherUrls_;
  QTemporaryDir files_;

  Studio& s() { return *studio_; }
  Tessik::Window::SettingWindow* setting() { return s().app->windowController()->setting(); }
  QQuickWindow* window() { return setting()->quickWindow(); }
  Tessik::System::FwUpdateController* fw() { return s().app->fwUpdateController(); }
  UxPreferences* ux() { return s().app->configController()->ux(); }

  // Asks the window's own QML function for the page. Arguments and result of an untyped QML
  // function travel as QVariant, so the id is wrapped and the answer unwrapped. A call that fails
  // leaves the result empty and gives null.
  QObject* page(Page id) {
    QVariant result;
    QMetaObject::invokeMethod(window(), "getPageComponent", Q_RETURN_ARG(QVariant, result),
                              Q_ARG(QVariant, int(id)));
    return qvariant_cast<QObject*>(result);
  }

  // Opens the window if it is closed and turns to the page; settling afterwards lets callers read
  // or click at once.
  void show(Page id) {
    setting()->open(int(id));
    s().settle();
  }

  // The object of that name inside the page, whether shown or not.
  QQuickItem* item(Page id, const QString& name) {
    return studio_testing::findItem(qobject_cast<QQuickItem*>(page(id)), name);
  }
  // Searches the QObject children and not the visual items, because the countdown timer and the
  // file dialog are no items and item() would not find them.
  QObject* object(Page id, const char* name) {
    QObject* root = page(id);
    return root ? root->findChild<QObject*>(QLatin1String(name)) : nullptr;
  }
  // A missing item gives a marker with its name, so a failed comparison says what was not found.
  QString text(Page id, const QString& name) {
    QQuickItem* it = item(id, name);
    return it ? it->property("text").toString() : QStringLiteral("<no %1>").arg(name);
  }

  // The first visible text item inside `root` showing exactly this text.
  static QQuickItem* visibleText(QQuickItem* root, const QString& wanted) {
    return studio_testing::findVisibleText(root, wanted);
  }

  // Reading empties the rig's record, so lines that match no prefix are lost. Two calls in a row
  // for different prefixes would leave the second with nothing: pass all prefixes at once, which
  // also keeps the order between them. They should not overlap, as a line matching two is listed
  // twice.
  QStringList publishedWith(const QStringList& prefixes) {
    QStringList out;
    for (const QString& line : s().published()) {
      for (const QString& prefix : prefixes) {
        if (line.startsWith(prefix)) out.push_back(line);
      }
    }
    return out;
  }

  // An offer exists when the two versions differ, so the cases withdraw one by sending "1.0" for
  // both. A current version of "recovery" puts the page into its recovery wording.
  void offerFirmware(const std::string& current, const std::string& offered) {
    s().inject("system", "fw_update_available", {{"current", current}, {"new", offered}, {"enable", true}});
  }
  // The outcome comes in on the "sonix" topic although the update was triggered on "system". Until
  // it arrives the page counts the update as running, so a case that starts one has to end it.
  void finishUpdate(const Json& outcome) { s().inject("sonix", "fw_update_info", outcome); }
  void deviceUse(bool cam, bool mic) {
    s().inject("sonix", "cam_used", cam);
    s().inject("sonix", "mic_used", mic);
  }
  // As with the firmware, equal versions mean no offer: true sends 1.0.0 and 1.1.0, false sends
  // 1.0.0 twice.
  void offerSoftware(bool offered, const std::string& url = "https://www.tessik.com/download") {
    s().inject("system", "sw_update", {{"current", "1.0.0"}, {"new", offered ? "1.1.0" : "1.0.0"}, {"url", url}});
  }
  // An empty file of that name, for the file dialog, which takes only files that exist.
  QString firmwareFile(const QString& name) {
    QFile file(files_.filePath(name));
    // Only warns, and the path is returned all the same, so a file that could not be made shows up
    // later when the dialog does not take it.
    if (!file.open(QIODevice::WriteOnly)) qWarning("cannot make %s", qPrintable(file.fileName()));
    return file.fileName();
  }
  // Accepts the page's file dialog as if the user had picked `url`.
  void chooseFile(const QUrl& url) {
    // Clicks Browse only if the dialog is not open yet, so a case may open it first to check that
    // step. The dialog is looked up by name and exists before it is shown. A failed check here
    // leaves the helper, not the calling case.
    QObject* dialog = object(Page::Updates, "firmwareFileDialog");
    QVERIFY(dialog);
    if (!dialog->property("visible").toBool()) s().click(item(Page::Updates, "browseButton"));
    setting_testing::chooseInFileList(s(), window(), dialog, url);
  }

 private Q_SLOTS:
  void initTestCase() {
    studio_testing::collectWarnings();
    studio_ = std::make_unique<Studio>();
    urls_ = std::make_unique<studio_testing::UrlCatcher>();
    otherUrls_ = std::make_unique<OtherUrls>();
    QVERIFY2(s().app->windowsStatus().ok(), std::string(s().app->windowsStatus().message()).c_str());
    s().app->authController()->setState(int(State::Main));
    s().settle();
    // A camera that exists and is usable.
    s().inject("raw", "raw_id", "usb#vid_0c45&pid_6366");
    s().inject("raw", "raw_available", true);
    // An unavailable chip makes the page read its microphone facts as off, as
    // microphoneFactsWhileUnavailable() shows, so this is made sure of before any case runs.
    QVERIFY(s().app->sonixController()->available());
    show(Page::Tessik);
    QVERIFY(QTest::qWaitForWindowExposed(window()));
    // All three pages have to exist although only one has been shown, because the cases look up
    // items on them by page.
    for (Page id : {Page::Tessik, Page::Updates, Page::Notification}) QVERIFY(page(id));
  }

  // published() is called here only because reading empties the record; the same goes for the two
  // take() calls.
  void init() {
    studio_testing::warnings().clear();
    s().published();
    urls_->take();
    otherUrls_->take();
  }

  // Whatever a case drove, the documents said nothing about it.
  void cleanup() {
    // Qt Test calls this after a failed case too, so a QML warning is reported beside the failure
    // it may explain.
    const QStringList seen = std::exchange(studio_testing::warnings(), {});
    QVERIFY2(seen.isEmpty(), qPrintable(seen.join("\n")));
  }

  // Facts from the bus, the badly shaped among them shown as unknown, and
  // markup in them shown as written.
  void deviceFacts() {
    show(Page::Tessik);
    // `drive` sends the input, `detail` names the text item to read and `shown` is its exact text,
    // with the markup that the page adds itself.
    struct Case {
      const char* what;
      std::function<void()> drive;
      const char* detail;
      QString shown;
    };
    auto* cameraman = s().cameraman;
    auto* system = s().app->systemController();
    // Order matters: a badly shaped value comes after a good one for the same item, so "n/a"
    // proves that the old text was replaced and not just never set. Camera features are cut to two
    // capitals: exposure becomes EX and gain GA.
    const std::vector<Case> cases = {
        {"a 12-character firmware version", [&] {
           // A version of 12 characters loses its first two: "AB1234567890" is shown as
           // "1234567890".
           s().inject("sonix", "sonix_info", {{"serial_number", "SN1"}, {"fw_version", "AB1234567890"}});
         }, "firmwareDetail", "Firmware Ver: 1234567890"},
        {"a short firmware version", [&] {
           // A shorter version stays whole. The next case sends the same version with a null
           // serial number and gets "n/a", so the serial number decides whether there is a chip to
           // report on.
           s().inject("sonix", "sonix_info", {{"serial_number", "SN1"}, {"fw_version", "1.2.3"}});
         }, "firmwareDetail", "Firmware Ver: 1.2.3"},
        {"no chip", [&] { s().inject("sonix", "sonix_info", {{"serial_number", nullptr}, {"fw_version", "1.2.3"}}); },
         "firmwareDetail", "Firmware Ver: n/a"},
        {"framing with a face position list",
         [&] { cameraman->setDebugStats(R"({"is_running":true,"face_pos":[0.5,0.4]})"); }, "cameramanDetail",
         "Cameraman: Running<br>Face: [0.5, 0.4]"},
        {"framing with a face position text",
         [&] { cameraman->setDebugStats(R"({"is_running":false,"face_pos":"none yet"})"); }, "cameramanDetail",
         "Cameraman: Stopped<br>Face: none yet"},
        {"framing with markup in the face position",
         [&] { cameraman->setDebugStats(R"({"is_running":true,"face_pos":"<img src=x>"})"); }, "cameramanDetail",
         "Cameraman: Running<br>Face: &lt;img src=x&gt;"},
        {"framing statistics that are a list", [&] { cameraman->setDebugStats("[true, [0.5, 0.4]]"); },
         "cameramanDetail", "Cameraman: n/a"},
        {"framing statistics that are null", [&] { cameraman->setDebugStats("null"); }, "cameramanDetail",
         "Cameraman: n/a"},
        {"framing statistics that are no JSON", [&] { cameraman->setDebugStats("{is_running"); }, "cameramanDetail",
         "Cameraman: n/a"},
        {"camera features", [&] { s().inject("uvc", "features", Json::array({"exposure", "gain"})); }, "uvcDetail",
         "UVC: [EX, GA]"},
        {"camera features as an object", [&] { s().inject("uvc", "features", {{"exposure", true}}); }, "uvcDetail",
         "UVC: n/a"},
        {"camera features as a text", [&] { s().inject("uvc", "features", "exposure"); }, "uvcDetail", "UVC: n/a"},
        {"GPUs with markup in their names", [&] {
           // The <br> between two GPUs is the page's own, so the line is rich text and the names
           // have to be escaped: "R&D" becomes "R&amp;D" and "<UHD>" becomes "&lt;UHD&gt;".
           // Unescaped, a name could change the layout of the line.
           system->writeGpusJson(R"([{"id":"0","name":"Intel <UHD>"},{"id":"1","name":"R&D <b>X</b>"}])");
         }, "gpuDetail", "GPU: Intel &lt;UHD&gt;<br>R&amp;D &lt;b&gt;X&lt;/b&gt;"},
        {"GPUs as an object", [&] { system->writeGpusJson(R"({"id":"0","name":"Intel"})"); }, "gpuDetail",
         "GPU: n/a"},
        {"GPUs that are not objects", [&] { system->writeGpusJson("[1, null, \"Intel\"]"); }, "gpuDetail",
         "GPU: n/a"},
        {"an e-mail address with markup", [&] { s().app->authController()->user()->setEmail("<i>me</i>@x.com"); },
         "emailDetail", "Email: &lt;i&gt;me&lt;/i&gt;@x.com"},
    };
    for (const Case& c : cases) {
      c.drive();
      s().settle();
      // All the cases share one test function, so the message carries the case's name and what was
      // really shown; the first failure ends the run.
      QVERIFY2(text(Page::Tessik, c.detail) == c.shown,
               qPrintable(QString("%1: %2").arg(c.what, text(Page::Tessik, c.detail))));
    }
    QVERIFY2(studio_testing::warnings().isEmpty(), qPrintable(studio_testing::warnings().join("\n")));
  }

  // With the camera chip busy, the microphone facts read as off whatever the
  // chip said before.
  void microphoneFactsWhileUnavailable() {
    show(Page::Tessik);
    // Values that all differ from the "off" reading, so that a later 0 or False can only come from
    // the chip being unavailable.
    s().inject("sonix", "mic_gain", {{"gain", 3}, {"gain_ena", true}, {"dc_comp_ena", true}});
    s().inject("sonix", "mic_used", true);
    const QStringList names{"micGainDetail", "micGainEnabledDetail", "micUsedDetail", "signalCompDetail"};
    auto shown = [&] {
      QStringList out;
      for (const QString& name : names) out.push_back(text(Page::Tessik, name));
      return out;
    };
    QCOMPARE(shown(), (QStringList{"Mic Gain: 3", "Mic Gain Enabled: True", "Mic Used: True", "Signal Comp: True"}));
    // Marks the chip as used by a reset, which makes it unavailable. No new microphone fact
    // arrives on the bus, so the page itself has to stop showing the stored ones.
    s().app->sonixController()->setUsage("hard_reset", true);
    s().settle();
    QCOMPARE(shown(),
             (QStringList{"Mic Gain: 0", "Mic Gain Enabled: False", "Mic Used: False", "Signal Comp: False"}));
    s().app->sonixController()->setUsage("hard_reset", false);
    // Microphone use would otherwise last into other cases, where the updates page shows
    // "notReady" for it.
    s().inject("sonix", "mic_used", false);
  }

  // The tenth click on the logo reveals the troubleshooting controls; nine do
  // not, and later clicks change nothing.
  void hiddenSwitch() {
    show(Page::Tessik);
    // Has to start switched off, as clicks are not counted once the controls are revealed.
    ux()->setHiddenToggleEnabled(false);
    QQuickItem* logo = item(Page::Tessik, "tessikLogoButton");
    QVERIFY(logo);
    for (int i = 0; i < 9; ++i) s().click(logo);
    QVERIFY(!ux()->hiddenToggleEnabled());
    s().click(logo);
    QVERIFY(ux()->hiddenToggleEnabled());
    // The tenth click sets the counter back to 0. The one after it is not counted at all, so
    // further clicks cannot add up to another ten and change the setting.
    QCOMPARE(page(Page::Tessik)->property("tessikButtonClickCount").toInt(), 0);
    s().click(logo);
    QCOMPARE(page(Page::Tessik)->property("tessikButtonClickCount").toInt(), 0);
    QVERIFY(ux()->hiddenToggleEnabled());
    ux()->setHiddenToggleEnabled(false);
    s().settle();
  }

  // One request per refresh, then two seconds' rest counted in the label. The
  // countdown's ticks are driven by hand.
  void refreshWaitsTwoSeconds() {
    show(Page::Tessik);
    QQuickItem* button = item(Page::Tessik, "refreshButton");
    // The timer behind the countdown is no visual item, so it is looked up with object().
    QObject* wait = object(Page::Tessik, "refreshWait");
    QVERIFY(button && wait);
    auto label = [&] { return text(Page::Tessik, "refreshLabel"); };
    QCOMPARE(label(), QString("Refresh Page"));
    s().click(button);
    // Reading the record also empties it, so the same check after the second click sees only what
    // that click sent, which is nothing because the button is disabled.
    QCOMPARE(publishedWith({"sonix."}), QStringList{"sonix.get_sonix_info {}"});
    QCOMPARE(label(), QString("Wait 2s"));
    QVERIFY(!button->isEnabled());
    s().click(button);
    QCOMPARE(publishedWith({"sonix."}), QStringList{});
    // A signal can be invoked by name, and doing so runs the page's handler as a real tick would:
    // the label goes from 2s to 1s and then back to its resting text without the test having to
    // wait.
    QMetaObject::invokeMethod(wait, "triggered");
    QCOMPARE(label(), QString("Wait 1s"));
    QMetaObject::invokeMethod(wait, "triggered");
    QCOMPARE(label(), QString("Refresh Page"));
    QVERIFY(button->isEnabled());
  }

  // The device-state checker runs from the window's opening, and again on
  // each visit to the Tessik tab, until the window closes.
  void deviceStateChecker() {
    const QStringList checker{"ui.start_device_state_checker", "ui.stop_device_state_checker"};
    // Starts from a closed window, and the events of that closing are thrown away, so what follows
    // comes from the opening alone.
    setting()->close();
    s().settle();
    s().published();
    // Opened on the updates page on purpose: a start seen now comes from the window opening and
    // not from a visit to the Tessik tab.
    show(Page::Updates);
    const QStringList opened = publishedWith(checker);
    QVERIFY2(!opened.isEmpty(), "nothing on opening");
    // How many starts the opening sends is left open. There has to be at least one, and none may
    // be a stop.
    for (const QString& line : opened) QCOMPARE(line, QString("ui.start_device_state_checker {}"));
    setting()->setPage(int(Page::General));
    s().settle();
    QCOMPARE(publishedWith(checker), QStringList{});
    // A visit to this tab, unlike the opening, is held to exactly one start. The General tab
    // before it sends none.
    setting()->setPage(int(Page::Tessik));
    s().settle();
    QCOMPARE(publishedWith(checker), QStringList{"ui.start_device_state_checker {}"});
    setting()->close();
    s().settle();
    const QStringList closed = publishedWith(checker);
    QVERIFY2(!closed.isEmpty(), "nothing on closing");
    for (const QString& line : closed) QCOMPARE(line, QString("ui.stop_device_state_checker {}"));
    // The window is left open again, because later cases go on using it.
    show(Page::Tessik);
  }

  // Each switch shows its preference, also when it changes elsewhere, and
  // writes it when the user picks the other answer.
  void notificationSwitches() {
    show(Page::Notification);
    auto* raw = s().app->rawController();
    // Ties a switch on the page to its preference, so that the loop can check both directions in
    // the same way for each.
    struct Row {
      const char* name;
      std::function<bool()> read;
      std::function<void(bool)> write;
    };
    const std::vector<Row> rows = {
        {"resChangeWarningToggle", [&] { return ux()->resChangeWarningEnabled(); },
         [&](bool on) { ux()->setResChangeWarningEnabled(on); }},
        {"disconnectWarningToggle", [&] { return ux()->disconnectWarningEnabled(); },
         [&](bool on) { ux()->setDisconnectWarningEnabled(on); }},
        {"plusNotificationToggle", [&] { return ux()->plusNotificationEnabled(); },
         [&](bool on) { ux()->setPlusNotificationEnabled(on); }},
    };
    for (const Row& row : rows) {
      QQuickItem* toggle = item(Page::Notification, row.name);
      QVERIFY2(toggle, row.name);
      // segment0 is the "off" answer and segment1 the "on" answer, as the clicks below show.
      auto segment = [&](const char* which) { return studio_testing::findItem(toggle, QString::fromLatin1(which)); };
      row.write(true);
      // A disconnect notice is made pending for each switch, so the loop can tell that just one of
      // them clears it.
      raw->writeShowDisconnectPopUp(true);
      s().settle();
      QVERIFY2(toggle->property("value").toBool(), row.name);
      s().click(segment("segment0"));
      QVERIFY2(!row.read(), row.name);
      QVERIFY2(!toggle->property("value").toBool(), row.name);
      // Only switching the disconnect warning off hides a pending one.
      QCOMPARE(raw->showDisconnectPopUp(), QString(row.name) != "disconnectWarningToggle");
      // Written from outside after a click: the switch still has to follow. It would not if the
      // click had replaced its QML binding with a plain value.
      row.write(true);
      s().settle();
      QVERIFY2(toggle->property("value").toBool(), row.name);
      // Switched off first, so that the click on the other segment is a real change.
      row.write(false);
      s().settle();
      s().click(segment("segment1"));
      QVERIFY2(row.read(), row.name);
    }
    raw->writeShowDisconnectPopUp(false);
  }

  // Which sections the updates page shows, by what is offered and what is in
  // use.
  void updateSections() {
    show(Page::Updates);
    // `shown` lists the visible sections. `buttonEnabled` is read only when firmware is offered,
    // and a height of 0 means that the heights are not checked.
    struct Case {
      const char* what;
      bool firmware, cam, mic, software;
      QStringList shown;
      bool buttonEnabled;
      int micHeight, camHeight;
    };
    // The visible sections are collected in this order, so the expected lists have to keep to it.
    const QStringList all{"firmwareOffer", "notReady", "firmwareWarning", "softwareOffer", "upToDate"};
    // Use of the camera or microphone matters only with a firmware offer: then "notReady" takes
    // the place of the warning and the button is disabled. The block of the device in use is 110
    // high and the other 60. A software offer stands beside the firmware sections and is not held
    // back by them.
    const std::vector<Case> cases = {
        {"nothing offered", false, false, false, false, {"upToDate"}, false, 0, 0},
        {"nothing offered, camera in use", false, true, true, false, {"upToDate"}, false, 0, 0},
        {"firmware", true, false, false, false, {"firmwareOffer", "firmwareWarning"}, true, 0, 0},
        {"firmware, microphone in use", true, false, true, false, {"firmwareOffer", "notReady"}, false, 110, 60},
        {"firmware, camera in use", true, true, false, false, {"firmwareOffer", "notReady"}, false, 60, 110},
        {"software", false, false, false, true, {"softwareOffer"}, false, 0, 0},
        {"firmware and software", true, false, false, true, {"firmwareOffer", "firmwareWarning", "softwareOffer"},
         true, 0, 0},
    };
    for (const Case& c : cases) {
      // Each round sends all the inputs, also the ones that are off, so no case depends on what
      // the previous one left.
      offerFirmware("1.0", c.firmware ? "2.0" : "1.0");
      deviceUse(c.cam, c.mic);
      offerSoftware(c.software);
      QStringList shown;
      for (const QString& name : all) {
        QQuickItem* section = item(Page::Updates, name);
        QVERIFY2(section, qPrintable(name));
        if (section->isVisible()) shown.push_back(name);
      }
      QVERIFY2(shown == c.shown, qPrintable(QString("%1: %2").arg(c.what, shown.join(", "))));
      if (c.firmware) {
        QCOMPARE(item(Page::Updates, "updateFirmwareButton")->isEnabled(), c.buttonEnabled);
      }
      if (c.micHeight) {
        QCOMPARE(item(Page::Updates, "micBlock")->height(), qreal(c.micHeight));
        QCOMPARE(item(Page::Updates, "camBlock")->height(), qreal(c.camHeight));
      }
    }
    // Withdraws everything, so that the next case starts with an up-to-date device that nobody is
    // using.
    offerFirmware("1.0", "1.0");
    deviceUse(false, false);
    offerSoftware(false);
  }

  // A firmware update from the button: warned while it runs, the reason shown
  // after a failure.
  void firmwareUpdateRun() {
    show(Page::Updates);
    offerFirmware("1.0", "2.0");
    // The local variable hides the method of the same name, hence the this-> in the call.
    QQuickItem* page = qobject_cast<QQuickItem*>(this->page(Page::Updates));
    QQuickItem* button = item(Page::Updates, "updateFirmwareButton");
    QVERIFY(visibleText(page, "Update Firmware"));
    s().click(button);
    QCOMPARE(publishedWith({"system.fw_update_trigger"}), QStringList{"system.fw_update_trigger null"});
    QVERIFY(visibleText(page, "Updating..."));
    // Disabled while the update runs, so a second click cannot trigger another one.
    QVERIFY(!button->isEnabled());
    QCOMPARE(text(Page::Updates, "firmwareWarningTitle"), QString("WARNING"));
    QVERIFY(item(Page::Updates, "firmwareProgress")->isVisible());
    // The reason goes into the title as it was sent, tags included; the detail lines on the Tessik
    // page, by contrast, show escaped text.
    finishUpdate({{"status", "failed"}, {"reason", "flash <b>timeout</b>"}});
    QCOMPARE(text(Page::Updates, "firmwareWarningTitle"), QString("Update error:flash <b>timeout</b>, please retry!"));
    QVERIFY(visibleText(page, "Update Firmware"));
    QVERIFY(button->isEnabled());
    // A new attempt hides the old reason while it runs.
    s().click(button);
    QCOMPARE(text(Page::Updates, "firmwareWarningTitle"), QString("WARNING"));
    // Ends the second run as well, otherwise the page would still count as updating in the cases
    // that follow.
    finishUpdate({{"status", "success"}});
    offerFirmware("1.0", "1.0");
  }

  // A file of the user's own choice under "Advanced options".
  void manualFirmwareFile() {
    show(Page::Updates);
    s().published();
    const QString name = QString(41, 'f') + ".src";  // 45 characters
    // Only the full path is used from here on; firmwareFile() has already made the file.
    QFile file(firmwareFile(name));

    s().click(item(Page::Updates, "advancedOptionsButton"));
    QVERIFY(fw()->isAdvancedOption());
    // Opening the options already announces an empty path, which withdraws the regular offer until
    // a file is chosen.
    QCOMPARE(publishedWith({"ui.fw_file_selected"}), QStringList{R"(ui.fw_file_selected {"fw_path":""})"});
    QVERIFY2(!item(Page::Updates, "firmwareOffer")->isVisible(), "an open option without a file offers nothing");

    // The dialog is opened here to check the button itself; chooseFile() then finds it open and
    // does not click again.
    s().click(item(Page::Updates, "browseButton"));
    QVERIFY(object(Page::Updates, "firmwareFileDialog")->property("visible").toBool());
    chooseFile(QUrl::fromLocalFile(file.fileName()));
    // The bus carries the plain local path, while the controller keeps the file's URL, which
    // advancedOptionsReset() compares with.
    QCOMPARE(publishedWith({"ui.fw_file_selected"}),
             QStringList{QString(R"(ui.fw_file_selected {"fw_path":"%1"})").arg(file.fileName())});
    QVERIFY(item(Page::Updates, "firmwareOffer")->isVisible());
    QVERIFY(visibleText(qobject_cast<QQuickItem*>(page(Page::Updates)), "Manual update"));
    // Of the 45 characters the last 40 remain, 36 times "f" and ".src", so the ending stays
    // readable.
    QCOMPARE(text(Page::Updates, "firmwareOfferVersion"), "..." + name.right(40));

    // Closing the options withdraws the file; opening them again brings it back.
    s().click(item(Page::Updates, "advancedOptionsButton"));
    QCOMPARE(publishedWith({"ui.fw_file_selected"}), QStringList{R"(ui.fw_file_selected {"fw_path":""})"});
    QVERIFY(!item(Page::Updates, "firmwareOffer")->isVisible());
    s().click(item(Page::Updates, "advancedOptionsButton"));
    QCOMPARE(publishedWith({"ui.fw_file_selected"}),
             QStringList{QString(R"(ui.fw_file_selected {"fw_path":"%1"})").arg(file.fileName())});

    // Names of up to 40 characters show whole.
    for (const auto& [length, cut] : {std::pair{40, false}, std::pair{41, true}}) {
      // The letter depends on the length, "o" for 40 and "p" for 41, so the two names differ by
      // more than their length. The ending takes 4 characters, hence the subtraction.
      const QString other = QString(length - 4, QChar('a' + length % 26)) + ".src";
      chooseFile(QUrl::fromLocalFile(firmwareFile(other)));
      // The limit from both sides: 40 characters are shown whole, 41 become three dots and the
      // last 40.
      QCOMPARE(text(Page::Updates, "firmwareOfferVersion"), cut ? "..." + other.right(40) : other);
    }
    // Put back through the controller, since the button only toggles and the next case expects the
    // options closed.
    fw()->writeIsAdvancedOption(false);
    fw()->writeFwPath("");
    s().settle();
  }

  // Coming back to the updates page starts with the options closed and no
  // file, unless an update runs; every visit and leave is announced.
  void advancedOptionsReset() {
    const QStringList announced{"ui.fw_file_selected", "ui.qt_updates_page_changed"};
    const QString url = QUrl::fromLocalFile(firmwareFile("custom.src")).toString();
    struct Case {
      const char* what;
      bool updating;
      std::function<void()> leaveAndReturn;
      QStringList published;
      bool keptOpen;
    };
    // Leaving announces false and returning announces true. Without a running update the empty
    // file path is sent before the page is announced; with one it is not sent at all, so the file
    // in use is not withdrawn.
    const std::vector<Case> cases = {
        {"another tab and back", false,
         [&] {
           setting()->setPage(int(Page::General));
           s().settle();
           setting()->setPage(int(Page::Updates));
           s().settle();
         },
         {R"(ui.qt_updates_page_changed {"is_on_update_page":false})", R"(ui.fw_file_selected {"fw_path":""})",
          R"(ui.qt_updates_page_changed {"is_on_update_page":true})"},
         false},
        {"another tab and back while updating", true,
         [&] {
           setting()->setPage(int(Page::General));
           s().settle();
           setting()->setPage(int(Page::Updates));
           s().settle();
         },
         {R"(ui.qt_updates_page_changed {"is_on_update_page":false})",
          R"(ui.qt_updates_page_changed {"is_on_update_page":true})"},
         true},
    };
    for (const Case& c : cases) {
      show(Page::Updates);
      offerFirmware("1.0", "2.0");
      // This click toggles, so it opens the options only if they were closed before. That is why
      // each round ends by writing false and an empty path.
      s().click(item(Page::Updates, "advancedOptionsButton"));
      chooseFile(QUrl(url));
      if (c.updating) s().click(item(Page::Updates, "updateFirmwareButton"));
      // Drops what the preparation published, so that only leaving and returning are compared.
      s().published();
      c.leaveAndReturn();
      // Both events are read in one call, so their order relative to each other is checked too.
      QVERIFY2(publishedWith(announced) == c.published, c.what);
      QVERIFY2(fw()->isAdvancedOption() == c.keptOpen, c.what);
      QVERIFY2((fw()->fwPath() == url) == c.keptOpen, qPrintable(fw()->fwPath()));
      // Ends the update that this round started; otherwise it would still be running in the next
      // one.
      if (c.updating) finishUpdate({{"status", "failed"}, {"reason", "x"}});
      fw()->writeIsAdvancedOption(false);
      fw()->writeFwPath("");
      s().settle();
    }

    // Closing during an update keeps the options but says the page is gone.
    show(Page::Updates);
    s().click(item(Page::Updates, "advancedOptionsButton"));
    chooseFile(QUrl(url));
    s().click(item(Page::Updates, "updateFirmwareButton"));
    s().published();
    setting()->close();
    s().settle();
    const QStringList closed = publishedWith(announced);
    QVERIFY(!closed.isEmpty());
    // The closing may announce this more than once, but each announcement has to say that the page
    // is gone, and no line may withdraw the file.
    for (const QString& line : closed) QCOMPARE(line, QString(R"(ui.qt_updates_page_changed {"is_on_update_page":false})"));
    QVERIFY(fw()->isAdvancedOption());
    QCOMPARE(fw()->fwPath(), url);
    finishUpdate({{"status", "failed"}, {"reason", "x"}});
    fw()->writeIsAdvancedOption(false);
    fw()->writeFwPath("");
    offerFirmware("1.0", "1.0");
    show(Page::Tessik);
  }

  // The software update opens its address only when it is a web page, and
  // logs any other instead.
  void softwareUpdateAddress() {
    show(Page::Updates);
    struct Case {
      std::string url;
      bool opened;
    };
    // Only http and https addresses are opened. One without a scheme is refused like the foreign
    // schemes, although a browser would accept it.
    const std::vector<Case> cases = {
        {"https://www.tessik.com/download?v=1.1.0", true},
        {"http://downloads.tessik.com/TessikStudio.exe", true},
        {"file:///C:/Windows/System32/calc.exe", false},
        {"javascript:alert(1)", false},
        {"ftp://downloads.tessik.com/x", false},
        {"www.tessik.com/download", false},
        {"", false},
    };
    for (const Case& c : cases) {
      const QString url = QString::fromStdString(c.url);
      offerSoftware(true, c.url);
      // Made before the click, so that only the lines which the click causes are read.
      const studio_testing::LogTail log;
      s().click(item(Page::Updates, "updateSoftwareButton"));
      // Both catchers together, so an address that was opened counts whatever its scheme, and a
      // refused one has to leave both empty.
      const QStringList opened = urls_->take() + otherUrls_->take();
      const QStringList expected = c.opened ? QStringList{QUrl(url).toString(QUrl::FullyEncoded)} : QStringList{};
      QVERIFY2(opened == expected, qPrintable(url + " -> " + opened.join(", ")));
      const QStringList logged = log.lines("QtApp");
      // The refusal quotes the address just as it came over the bus. An address that is opened
      // must log nothing, so each case proves one outcome and rules out the other.
      const QString refused = "DEBUG software update address not opened (not a web address): " + url;
      const QStringList refusal = c.opened ? QStringList{} : QStringList{refused};
      QVERIFY2(logged == refusal, qPrintable(url + " logged " + logged.join(" | ")));
    }
    offerSoftware(false);
  }

  // The two help-centre articles come from the build's settings.
  void helpLinks() {
    const QString recovery = builtLink("firmwareRecovery");
    const QString osIssues = builtLink("commonOsIssues");
    // Checked first because a failed lookup gives an empty string, and the comparisons below would
    // then be made against nothing.
    QVERIFY2(recovery.startsWith("https://") && osIssues.startsWith("https://"), qPrintable(recovery + " " + osIssues));
    show(Page::Updates);
    // The word in place of a version number is what brings up the recovery title and the link
    // clicked next.
    offerFirmware("recovery", "2.0");
    QCOMPARE(text(Page::Updates, "firmwareOfferTitle"), QString("Tessik needs recovery!"));
    s().click(item(Page::Updates, "whyRecovery"));
    QCOMPARE(urls_->take(), QStringList{recovery});

    // A firmware offer with the microphone in use brings up the "notReady" section, and with it
    // the line that holds the second link.
    deviceUse(false, true);
    QQuickItem* line = item(Page::Updates, "commonIssuesLine");
    QVERIFY(line && line->isVisible());
    // The link's place in the line, found by the line itself.
    int linkX = -1;
    // The link is part of a text and no item of its own, so the line is asked pixel by pixel, at
    // half its height, where a link lies. The search stops at the first hit and goes 3 pixels
    // further in, so that the click does not fall on the link's edge.
    for (int x = 0; x < int(line->width()) && linkX < 0; ++x) {
      QString link;
      QMetaObject::invokeMethod(line, "linkAt", Q_RETURN_ARG(QString, link), Q_ARG(qreal, x),
                                Q_ARG(qreal, line->height() / 2));
      if (!link.isEmpty()) linkX = x + 3;
    }
    QVERIFY2(linkX >= 0, "no link in the line");
    // The click is sent to the window, so the point is converted from the line's coordinates to
    // the scene's.
    QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier,
                      line->mapToScene(QPointF(linkX, line->height() / 2)).toPoint());
    s().settle();
    QCOMPARE(urls_->take(), QStringList{osIssues});
    deviceUse(false, false);
    offerFirmware("1.0", "1.0");
  }
};

int main(int argc, char** argv) {
  // A home of its own: its stored settings and its log file, which
  // softwareUpdateAddress reads, are no other test program's.
  platform::testing::TempHome home;
  // Built after the temporary home, so that the paths it looks up already lie there, and destroyed
  // before it. The test object comes last and takes its windows down while the application still
  // exists.
  QApplication application(argc, argv);
  DevicePagesTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "device_pages_qtest.moc"
