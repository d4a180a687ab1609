// The settings window as the program loads it: real controllers over the bus
// with a peer endpoint, offscreen. Each case drives the window through the
// controllers, the bus or clicks and reads what the pages show and what they
// publish; no QML warning may appear beyond the log lines a case expects.
#include <QApplication>
#include <QColor>
#include <QFile>
#include <QDir>
#include <QJSValue>
#include <QPointer>
#include <QQmlListReference>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "file_choice.h"
#include "platform/testing/test_home.h"
#include "studio_rig.h"

using Json = nlohmann::json;
using Page = Tessik::Window::QSettingPage::Enum;
using studio_testing::Studio;

// Declared ahead of its definition because the two aliases below take a pointer to the class. The
// lambdas that fill them are written inside the class, so they can use its private accessors.
class SettingPagesTest;
// How a toggle row's property is read, and changed from outside the page: by
// the bus event its controller receives.
using ReadFlag = std::function<bool(SettingPagesTest*)>;
using SetFlag = std::function<void(SettingPagesTest*, bool)>;
// Makes the two function types usable as column types of a data table, so that each row of the
// toggle case can carry its own reader and its own outside change.
Q_DECLARE_METATYPE(ReadFlag)
Q_DECLARE_METATYPE(SetFlag)

namespace {

// The camera id the window rests on between cases: initTestCase sends it, offer() lists its camera
// under it, and cleanup sends it again when a case has left another one behind.
const char* const kCameraId = "usb#vid_0c45&pid_6366";

// A QML property that holds a JavaScript array arrives wrapped in a QJSValue and has to be
// unwrapped to a plain variant first; a list that comes from C++ converts directly.
QStringList strings(const QVariant& value) {
  if (value.canConvert<QJSValue>()) return value.value<QJSValue>().toVariant().toStringList();
  return value.toStringList();
}

// "1920 x 1080" as the bus writes a size.
Json size(const QString& text) {
  // value() gives an empty text for a missing part and toInt() makes that 0, so "1280 x 720"
  // becomes [1280,720] while an empty text becomes [0,0] instead of failing.
  const QStringList parts = text.split(" x ");
  return Json::array({parts.value(0).toInt(), parts.value(1).toInt()});
}

}  // namespace

// One Studio is built in initTestCase and shared by the cases, so controller state carries over
// from one row to the next. Cases therefore set the values they depend on, settle, discard earlier
// messages where they count new ones, act, and then compare. init and cleanup run around each data
// row: init empties the collected warnings, and cleanup fails the row if any are left that the
// case did not take, then brings the camera back.
class SettingPagesTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Studio> studio_;
  // The window's pages in the order of its "pages" list, which is also their page number. QPointer
  // turns null if a page is destroyed, so a page that was deleted and made again cannot pass for
  // the first one.
  QList<QPointer<QObject>> pagesAtStart_;

  // Valid only from initTestCase until cleanupTestCase resets the pointer; the accessors below all
  // go through it.
  Studio& s() { return *studio_; }
  Tessik::Window::SettingWindow* setting() { return s().app->windowController()->setting(); }
  QQuickWindow* window() { return setting()->quickWindow(); }
  Tessik::System::RawController* raw() { return s().app->rawController(); }
  Tessik::System::SystemController* system() { return s().app->systemController(); }
  Tessik::Controls::NameBadge* badge() { return s().app->overlayController()->nameBadge(); }
  UxPreferences* ux() { return s().app->configController()->ux(); }

  // The first item of that name under `within` (the window when null).
  QQuickItem* find(const QString& name, QQuickItem* within = nullptr) {
    // Names such as "toggle" and "field" occur in several rows, so callers first find the row and
    // pass it as `within`; searching the whole window would give the first match only.
    QQuickItem* item = studio_testing::findItem(within ? within : window()->contentItem(), name);
    if (!item) qWarning("no item %s", qPrintable(name));
    return item;
  }
  QQuickItem* current() {
    // Asks the stack itself which item it shows, so the answer does not depend on the page number
    // the controller holds.
    return qvariant_cast<QQuickItem*>(Studio::read(find("settingStack"), "currentItem"));
  }
  QQuickItem* page(int id) {
    QVariant result;
    // Called by name on the window, with a QVariant for the argument and the result. If the call
    // fails, the result stays empty and the cast gives null.
    QMetaObject::invokeMethod(window(), "getPageComponent", Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, id));
    return qvariant_cast<QQuickItem*>(result);
  }
  // Shows the page and returns it.
  QQuickItem* show(int id) {
    setting()->setPage(id);
    s().settle();
    // Returns what is on the stack rather than page(id), so a number that has no page gives back
    // the page that was already there.
    return current();
  }
  // The control item of a setting row of that name on the page.
  QQuickItem* control(int pageId, const char* row) {
    // Goes through page(), so the row is looked up in the page with that number and not in
    // whatever the stack shows. The row exposes its combo box or other control as a property.
    return qvariant_cast<QQuickItem*>(Studio::read(find(row, page(pageId)), "control"));
  }
  // What a click on an entry of the drop-down list sends.
  void choose(QQuickItem* combo, const QString& text) {
    // Raises the signal directly, without opening the list, which lets a case send a text the list
    // does not hold, such as "Plaid". A failed QVERIFY here leaves only this helper; the calling
    // case runs on.
    QVERIFY(QMetaObject::invokeMethod(combo, "selected", Q_ARG(QString, text)));
    s().settle();
  }
  // Removes and returns the collected warnings that start with `prefix`.
  static QStringList takeWarnings(const QString& prefix) {
    QStringList taken;
    // Filters and collects in one pass. Lines with another prefix stay in the list, where cleanup
    // will find them and fail the row.
    studio_testing::warnings().removeIf([&](const QString& line) {
      if (!line.startsWith(prefix)) return false;
      taken.push_back(line);
      return true;
    });
    return taken;
  }
  // Keeps the order of sending. The match is on the start of the line, so a trailing blank in the
  // prefix, as in "raw.resolution ", rules out topics whose name merely goes on after it.
  QStringList publishedWith(const QString& prefix) {
    QStringList out;
    for (const QString& line : s().published()) {
      if (line.startsWith(prefix)) out.push_back(line);
    }
    return out;
  }

  // A camera list with one camera offering these sizes; its id is `id`.
  void offer(const QStringList& sizes, const QString& id) {
    // Sent as two events, the list before the id, so the camera the id names is already known when
    // the id arrives. An empty id stands for no camera chosen, although the list still holds one.
    Json list = Json::array();
    for (const QString& text : sizes) list.push_back(size(text));
    s().inject("raw", "raw_list",
               Json{{"cam", {{"id", kCameraId}, {"name", "Tessik Camera - Raw"}, {"resolutions_list", list}}}});
    s().inject("raw", "raw_id", id.toStdString());
  }

 private Q_SLOTS:
  void initTestCase() {
    studio_testing::collectWarnings();
    studio_ = std::make_unique<Studio>();
    // A failure anywhere in this function keeps QtTest from running the cases, so the checks here
    // are conditions the cases can take for granted.
    QVERIFY2(s().app->windowsStatus().ok(), std::string(s().app->windowsStatus().message()).c_str());
    QVERIFY(window());
    s().app->authController()->setState(int(QAuthState::Enum::Main));
    // The id and the availability together make the camera available to the program, which the
    // next check confirms. cleanup repeats the same pair.
    s().inject("raw", "raw_id", kCameraId);
    s().inject("raw", "raw_available", true);
    QVERIFY(s().app->sonixController()->available());
    setting()->open(int(Page::Tessik));
    window()->show();
    // Clicks and visibility checks need a window that is really on the screen, offscreen platform
    // included, so the cases wait until it is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(window()));
    // Recorded before any case switches tabs, so the tab case can compare the same objects later.
    // The count of 6 also bounds the page numbers used as an index.
    QQmlListReference pages(window(), "pages");
    for (qsizetype i = 0; i < pages.count(); ++i) pagesAtStart_.push_back(pages.at(i));
    QCOMPARE(pagesAtStart_.size(), 6);
  }

  // Runs before each data row, not just once per function, so messages and warnings from starting
  // up or from the row before do not count against this one.
  void init() {
    studio_testing::warnings().clear();
    s().published();
  }

  // exchange() takes the lines and empties the list in one step, so a line is reported by one row
  // only. A case that expects a warning must have removed it with takeWarnings() by now.
  void cleanup() {
    QStringList seen = std::exchange(studio_testing::warnings(), {});
    QVERIFY2(seen.isEmpty(), qPrintable(seen.join("\n")));
    // Some rows end with the camera busy or with an empty id. The events are sent only then, so
    // rows that left the camera alone cause no further list updates.
    if (!s().app->sonixController()->available() || raw()->rawId() != kCameraId) {
      s().inject("raw", "raw_id", kCameraId);
      s().inject("raw", "raw_available", true);
    }
    // The rows that choose 1080p or 4k leave this window open, and the next row checks whether it
    // is visible.
    s().app->windowController()->resolutionWarning()->close();
  }

  // Ends the program while the QApplication in main() still exists, since windows and QML objects
  // must not outlive it.
  void cleanupTestCase() { studio_.reset(); }

  // --- window and tabs --------------------------------------------------------

  void tabsShowTheirPagesWhichAreNeverMadeAgain_data() {
    // The id serves both as the number given to the controller and as the index into
    // pagesAtStart_, so the page enum and the window's list have to keep the same order.
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("tab");
    QTest::newRow("tessik") << int(Page::Tessik) << "TessikPage" << "tabTessik";
    QTest::newRow("updates") << int(Page::Updates) << "UpdatesPage" << "tabUpdates";
    QTest::newRow("general") << int(Page::General) << "GeneralPage" << "tabGeneral";
    QTest::newRow("advanced") << int(Page::Advanced) << "AdvancedPage" << "tabAdvanced";
    QTest::newRow("notification") << int(Page::Notification) << "NotificationPage" << "tabNotification";
    QTest::newRow("badge") << int(Page::Badge) << "BadgePage" << "tabBadge";
  }
  void tabsShowTheirPagesWhichAreNeverMadeAgain() {
    QFETCH(int, id);
    QFETCH(QString, type);
    QFETCH(QString, tab);
    // Gives a different page for each number from 0 to 5, for example 1 to 4 and 4 to 1, so the
    // switch to `id` that follows is a real change.
    const int other = (id + 3) % 6;
    QPointer<QQuickItem> expected = qobject_cast<QQuickItem*>(pagesAtStart_.value(id).data());
    QVERIFY(expected);
    // The class name of a type written in QML can carry a generated ending after the type's name,
    // so only the beginning is compared.
    QVERIFY(QString::fromLatin1(expected->metaObject()->className()).startsWith(type));

    // From the controller (the tray, an open on a page).
    show(other);
    QCOMPARE(show(id), expected.data());
    // A depth of 1 shows that the stack swaps its page; pushing a page for each visit would make
    // it grow.
    QCOMPARE(Studio::read(find("settingStack"), "depth").toInt(), 1);
    QCOMPARE(page(id), expected.data());

    // From the tab bar; only the current tab is filled.
    show(other);
    s().click(find(tab));
    // The opposite direction to show(): the click has to reach the controller's page number, and
    // the stack has to follow.
    QCOMPARE(setting()->page(), id);
    QCOMPARE(current(), expected.data());
    for (const char* name : {"tabTessik", "tabUpdates", "tabGeneral", "tabAdvanced", "tabNotification", "tabBadge"}) {
      const QColor fill = Studio::read(find(name), "color").value<QColor>();
      // A tab that is not current is fully transparent, so its alpha is 0. Comparing both sides as
      // truth values checks all six tabs, the filled one and the five empty ones.
      QCOMPARE(fill.alpha() != 0, tab == QLatin1String(name));
    }

    // The same six objects all along, whatever was shown.
    QQmlListReference pages(window(), "pages");
    QCOMPARE(pages.count(), 6);
    for (qsizetype i = 0; i < pages.count(); ++i) QCOMPARE(pages.at(i), pagesAtStart_.value(i).data());
    // A number without a page leaves the page that shows.
    show(42);
    QCOMPARE(current(), expected.data());
  }

  // --- general page -----------------------------------------------------------

  void resolutionListFollowsTheCamera_data() {
    // The expected list holds those of 1280 x 720, 1920 x 1080 and 3840 x 2160 that the camera
    // offers, plus the current size if it is offered too, sorted by height and then by width. So
    // 1600 x 600 comes before 1280 x 720 despite its greater width, and 1440 x 1080 comes before
    // 1920 x 1080.
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("pending");  // "-" for untouched
    QTest::addColumn<QString>("warning");
    // Offered out of order, so a row that merely kept the camera's order would fail.
    const QStringList all{"640 x 480", "1920 x 1080", "3840 x 2160", "1280 x 720"};
    const QStringList fixed{"1280 x 720", "1920 x 1080", "3840 x 2160"};
    QTest::newRow("no raw id") << all << "" << "1280 x 720" << QStringList() << "Unknown Resolution" << "-" << "";
    // With nothing to list there is no first entry to fall back on: the warning comes without a
    // revert and the pending resolution stays as it was.
    QTest::newRow("none of the three") << QStringList{"640 x 480", "800 x 600"} << kCameraId << "1024 x 768"
                                       << QStringList() << "Unknown Resolution" << "-"
                                       << "unknown resolution: 1024 x 768";
    QTest::newRow("fixed three, by height") << all << kCameraId << "1280 x 720" << fixed << "1280 x 720" << "-"
                                            << "";
    QTest::newRow("a lower one while current")
        << all << kCameraId << "640 x 480" << (QStringList{"640 x 480"} + fixed) << "640 x 480" << "-" << "";
    QTest::newRow("by height before width")
        << (all + QStringList{"1600 x 600"}) << kCameraId << "1600 x 600" << (QStringList{"1600 x 600"} + fixed)
        << "1600 x 600" << "-" << "";
    QTest::newRow("equal heights by width")
        << QStringList{"1280 x 720", "3840 x 2160", "1440 x 1080", "1920 x 1080"} << kCameraId << "1440 x 1080"
        << QStringList{"1280 x 720", "1440 x 1080", "1920 x 1080", "3840 x 2160"} << "1440 x 1080" << "-" << "";
    // Here the list has entries but not the current size. The row selects index 0, 1280 x 720, and
    // writes it as the pending resolution, while the camera's own resolution remains 800 x 600.
    QTest::newRow("current not offered") << QStringList{"1920 x 1080", "1280 x 720"} << kCameraId << "800 x 600"
                                         << QStringList{"1280 x 720", "1920 x 1080"} << "1280 x 720"
                                         << "1280 x 720" << "unknown resolution: 800 x 600, revert to index 0";
  }
  void resolutionListFollowsTheCamera() {
    QFETCH(QStringList, offered);
    QFETCH(QString, id);
    QFETCH(QString, current);
    QFETCH(QStringList, listed);
    QFETCH(QString, shown);
    QFETCH(QString, pending);
    QFETCH(QString, warning);
    show(int(Page::General));
    s().inject("raw", "resolution", size(current));
    offer(offered, id);
    // The setup above can already have made the row fall back and warn. "none" equals no size, so
    // a "-" row can tell that the second offer left the pending value untouched.
    raw()->writePendingResolution(QStringLiteral("none"));
    studio_testing::warnings().clear();
    // A new list of the same camera: the row works it out again.
    offer(offered, id);
    QQuickItem* combo = control(int(Page::General), "resolutionSetting");
    QVERIFY(combo);
    QCOMPARE(strings(Studio::read(combo, "model")), listed);
    QCOMPARE(Studio::read(combo, "selection").toString(), shown);
    QCOMPARE(combo->isEnabled(), !listed.isEmpty());
    QCOMPARE(raw()->resolution(), current);
    QCOMPARE(raw()->pendingResolution(), pending == "-" ? QStringLiteral("none") : pending);
    const QStringList warned = takeWarnings("unknown resolution");
    if (warning.isEmpty()) {
      QCOMPARE(warned, QStringList());
    } else {
      // One offer is two events, and the row may work its list out more than once, so several
      // lines are accepted and the last one decides.
      QVERIFY(!warned.isEmpty());
      QCOMPARE(warned.last(), warning);
    }
  }

  // A choice above 720 lines is only stored as pending and opens the warning window; 1280 x 720
  // takes effect at once and leaves the pending value alone.
  void choosingAResolution_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("applied");
    QTest::addColumn<QString>("pending");
    QTest::addColumn<bool>("warningWindow");
    QTest::newRow("1080p asks first") << "1280 x 720" << "1920 x 1080" << "1280 x 720" << "1920 x 1080" << true;
    QTest::newRow("4k asks first") << "1280 x 720" << "3840 x 2160" << "1280 x 720" << "3840 x 2160" << true;
    QTest::newRow("720p at once") << "1920 x 1080" << "1280 x 720" << "1280 x 720" << "none" << false;
  }
  void choosingAResolution() {
    QFETCH(QString, from);
    QFETCH(QString, chosen);
    QFETCH(QString, applied);
    QFETCH(QString, pending);
    QFETCH(bool, warningWindow);
    show(int(Page::General));
    s().inject("raw", "resolution", size(from));
    offer({"1280 x 720", "1920 x 1080", "3840 x 2160"}, kCameraId);
    raw()->writePendingResolution(QStringLiteral("none"));
    s().published();
    choose(control(int(Page::General), "resolutionSetting"), chosen);
    QCOMPARE(raw()->resolution(), applied);
    QCOMPARE(raw()->pendingResolution(), pending);
    QCOMPARE(s().app->windowController()->resolutionWarning()->isVisible(), warningWindow);
    // One flag covers both outcomes: when the warning window opens nothing may go out on the bus
    // yet, and when it does not, the new resolution must have been sent.
    QCOMPARE(publishedWith("raw.resolution ").isEmpty(), warningWindow);
  }

  void resolutionBannerAboveSevenHundredTwentyLines_data() {
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<bool>("banner");
    QTest::newRow("1080p") << "1920 x 1080" << true;
    QTest::newRow("4k") << "3840 x 2160" << true;
    QTest::newRow("720p") << "1280 x 720" << false;
    QTest::newRow("none") << "" << false;
  }
  void resolutionBannerAboveSevenHundredTwentyLines() {
    QFETCH(QString, resolution);
    QFETCH(bool, banner);
    show(int(Page::General));
    offer({"1280 x 720", "1920 x 1080", "3840 x 2160"}, kCameraId);
    // Written on the controller rather than sent by the bus, because size() would turn the empty
    // text of the last row into [0,0].
    raw()->writeResolution(resolution);
    s().settle();
    QCOMPARE(find("resolutionBanner", current())->isVisible(), banner);
    // An empty resolution is not one of the list.
    takeWarnings("unknown resolution");
  }

  // `path` and `after` are the values the bus carries, `shown` and `chosen` the texts in the list.
  // A path without a text shows as "Unknown Frame" and can still be replaced, while a text without
  // a path changes nothing: "Plaid" leaves "Red" in place.
  void videoFrames_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("after");
    QTest::newRow("black") << "Black" << "Cinematic - Black" << "USA Flag" << "USA";
    QTest::newRow("mother's day") << "MotherDay" << "Mother's Day" << "None" << "None";
    QTest::newRow("unknown path") << "Stripes" << "Unknown Frame" << "4th of July" << "FourthJuly";
    QTest::newRow("empty path") << "" << "Unknown Frame" << "Minimal Art - Gold" << "MinimalArtGold";
    QTest::newRow("unknown text") << "Red" << "Cinematic - Red" << "Plaid" << "Red";
  }
  void videoFrames() {
    QFETCH(QString, path);
    QFETCH(QString, shown);
    QFETCH(QString, chosen);
    QFETCH(QString, after);
    show(int(Page::General));
    s().inject("image_pipe", "change_custom_frame", path.toStdString());
    QQuickItem* combo = control(int(Page::General), "frameSetting");
    // The count is the same for known and unknown paths, so "Unknown Frame" is only a displayed
    // text and never an entry to pick.
    QCOMPARE(strings(Studio::read(combo, "model")).size(), 10);
    QCOMPARE(Studio::read(combo, "selection").toString(), shown);
    s().published();
    choose(combo, chosen);
    QCOMPARE(s().app->overlayController()->framePath(), after);
    // Only the row with the unknown text ends on the path it began with. It must warn and send
    // nothing; the others send the new path once.
    if (after == path) {
      QCOMPARE(takeWarnings("unknown option: "), QStringList{"unknown option: " + chosen});
      QCOMPARE(publishedWith("image_pipe.change_custom_frame"), QStringList());
    } else {
      QCOMPARE(publishedWith("image_pipe.change_custom_frame"),
               QStringList{"image_pipe.change_custom_frame \"" + after + "\""});
    }
  }

  // Whatever the text holds, the page must cope without a QML warning: only the named objects of
  // an array are listed, and anything else gives an empty list and "Unknown GPU". An id is matched
  // by its text, so the number 3 matches "3".
  void gpuListOfAnyShape_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("shown");
    const QString two = R"([{"id":"0","name":"Intel UHD"},{"id":"1","name":"NVIDIA RTX"}])";
    QTest::newRow("two, second in use") << two << "1" << QStringList{"Intel UHD", "NVIDIA RTX"} << "NVIDIA RTX";
    QTest::newRow("id not listed") << two << "7" << QStringList{"Intel UHD", "NVIDIA RTX"} << "Unknown GPU";
    QTest::newRow("numeric ids") << R"([{"id":3,"name":"Arc"}])" << "3" << QStringList{"Arc"} << "Arc";
    QTest::newRow("an object") << R"({"id":"0","name":"Intel UHD"})" << "0" << QStringList() << "Unknown GPU";
    QTest::newRow("a text") << R"("Intel UHD")" << "0" << QStringList() << "Unknown GPU";
    QTest::newRow("not JSON") << "[{" << "0" << QStringList() << "Unknown GPU";
    QTest::newRow("null") << "null" << "0" << QStringList() << "Unknown GPU";
    QTest::newRow("numbers") << "[1,2]" << "0" << QStringList() << "Unknown GPU";
    // Two entries are dropped, so the GPU in use is third in the JSON but first in the list. The
    // selection has to go by id, not by position.
    QTest::newRow("nameless entry skipped") << R"([null,{"id":"0"},{"id":"1","name":"NVIDIA RTX"}])" << "1"
                                            << QStringList{"NVIDIA RTX"} << "NVIDIA RTX";
  }
  void gpuListOfAnyShape() {
    QFETCH(QString, json);
    QFETCH(QString, id);
    QFETCH(QStringList, listed);
    QFETCH(QString, shown);
    show(int(Page::General));
    // The id comes before the list here and after it in choosingAGpu, so the selection has to come
    // out right in either order.
    system()->writeGpuId(id);
    system()->writeGpusJson(json);
    s().settle();
    QQuickItem* combo = control(int(Page::General), "gpuSetting");
    QCOMPARE(strings(Studio::read(combo, "model")), listed);
    QCOMPARE(Studio::read(combo, "selection").toString(), shown);
  }

  // Picking the GPU already in use does nothing at all, picking another one sets, publishes and
  // announces it, and a text that is not listed only warns.
  void choosingAGpu_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("popup");
    QTest::newRow("the one in use") << "Intel UHD" << "0" << false;
    QTest::newRow("another") << "NVIDIA RTX" << "1" << true;
    QTest::newRow("not listed") << "Voodoo" << "0" << false;
  }
  void choosingAGpu() {
    QFETCH(QString, chosen);
    QFETCH(QString, after);
    QFETCH(bool, popup);
    show(int(Page::General));
    system()->writeGpusJson(R"([{"id":"0","name":"Intel UHD"},{"id":"1","name":"NVIDIA RTX"}])");
    system()->writeGpuId("0");
    s().settle();
    s().published();
    // Made after the setup, so that only popups caused by the choice are counted.
    QSignalSpy popups(s().app->popupController(), &PopupController::showPopup);
    choose(control(int(Page::General), "gpuSetting"), chosen);
    QCOMPARE(system()->gpuId(), after);
    QCOMPARE(popups.size(), popup ? 1 : 0);
    if (popup) QCOMPARE(popups.at(0).at(0).toString(), QStringLiteral("gpu_is_changed"));
    QCOMPARE(publishedWith("image_pipe.set_gpu_id"),
             popup ? QStringList{"image_pipe.set_gpu_id \"" + after + "\""} : QStringList());
    if (chosen == "Voodoo") QCOMPARE(takeWarnings("unknown option: "), QStringList{"unknown option: Voodoo"});
  }

  void togglesFollowTheirPropertyAfterAPick_data() {
    using Get = ReadFlag;
    using Set = SetFlag;
    // A preference as the configuration store sends it.
    auto stored = [](const char* key) {
      // The lambda keeps the bare pointer, which is fine for the string literals passed below
      // because they last as long as the program.
      return Set([key](SettingPagesTest* t, bool v) { t->s().inject("config", "ux_preferences", Json{{key, v}}); });
    };
    QTest::addColumn<QString>("row");
    QTest::addColumn<Get>("get");
    QTest::addColumn<Set>("elsewhere");
    QTest::newRow("run on startup")
        << "runOnStartupRow" << Get([](SettingPagesTest* t) { return t->s().app->uxController()->runOnStartup(); })
        << Set([](SettingPagesTest* t, bool v) { t->s().inject("ux", "ux_info", Json{{"run_on_startup", v}}); });
    QTest::newRow("auto-hide preview")
        << "autoHidePreviewRow" << Get([](SettingPagesTest* t) { return t->ux()->autoHidePreviewEnabled(); })
        << stored("auto_hide_preview_enabled");
    QTest::newRow("keyboard for each call")
        << "keyboardForEachCallRow"
        << Get([](SettingPagesTest* t) { return t->ux()->openKeyboardForEachCallEnabled(); })
        << stored("open_keyboard_for_each_call_enabled");
    QTest::newRow("controls for each call")
        << "openForEachCallRow" << Get([](SettingPagesTest* t) { return t->ux()->openForEachCallEnabled(); })
        << stored("open_for_each_call_enabled");
    QTest::newRow("upload logs on crash")
        << "uploadLogOnCrashRow"
        << Get([](SettingPagesTest* t) { return t->ux()->enableUploadLogOnCrashEnabled(); })
        << stored("enable_upload_log_on_crash_enabled");
  }
  void togglesFollowTheirPropertyAfterAPick() {
    using Get = ReadFlag;
    using Set = SetFlag;
    QFETCH(QString, row);
    QFETCH(Get, get);
    QFETCH(Set, elsewhere);
    QQuickItem* generalPage = show(int(Page::General));
    // The upload-logs row is visible only while the hidden tools are unlocked, and a click needs a
    // visible row. The other rows do not depend on it.
    ux()->setHiddenToggleEnabled(true);
    // Starts from off, sent from outside, so the click on the second segment has something to
    // change whatever the row before left.
    elsewhere(this, false);
    s().settle();
    QQuickItem* toggle = find("toggle", find(row, generalPage));
    QCOMPARE(Studio::read(toggle, "selection").toInt(), 0);

    s().click(find("segment1", toggle));
    QCOMPARE(get(this), true);
    QCOMPARE(Studio::read(toggle, "selection").toInt(), 1);

    // The point of the case: a click that overwrote the selection's binding would leave the toggle
    // at 1 here, although the property has gone back to false. The change to true below checks the
    // other direction.
    elsewhere(this, false);
    s().settle();
    QCOMPARE(get(this), false);
    QCOMPARE(Studio::read(toggle, "selection").toInt(), 0);
    elsewhere(this, true);
    s().settle();
    QCOMPARE(Studio::read(toggle, "selection").toInt(), 1);
    // The preference lives in the shared program, so it is locked again for the cases that follow.
    ux()->setHiddenToggleEnabled(false);
    s().settle();
  }

  void hiddenToolsShowWithTheHiddenToggle_data() {
    QTest::addColumn<bool>("hidden");
    QTest::newRow("locked") << false;
    QTest::newRow("unlocked") << true;
  }
  void hiddenToolsShowWithTheHiddenToggle() {
    QFETCH(bool, hidden);
    QQuickItem* generalPage = show(int(Page::General));
    ux()->setHiddenToggleEnabled(hidden);
    s().settle();
    QCOMPARE(find("uploadLogOnCrashRow", generalPage)->isVisible(), hidden);
    QCOMPARE(find("troubleshooting", generalPage)->isVisible(), hidden);
    s().published();
    // Clicked in both rows. While the tools are locked the button is hidden, and a click at its
    // place must not clear anything.
    s().click(find("clearConfigsButton", generalPage));
    QCOMPARE(publishedWith("ui.clear_config"), hidden ? QStringList{"ui.clear_config {}"} : QStringList());
    ux()->setHiddenToggleEnabled(false);
    s().settle();
  }

  // The popup needs three things together: the general page showing, the installation already
  // checked once, and a change of the installed state. The last two rows each take one of them
  // away.
  void thirdPartyCameraChangeAsksForARestart_data() {
    QTest::addColumn<int>("shownPage");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("popup");
    QTest::newRow("installed") << int(Page::General) << true << true << "restart_3rd_party_app_install";
    QTest::newRow("removed") << int(Page::General) << true << false << "restart_3rd_party_app_uninstall";
    QTest::newRow("not checked") << int(Page::General) << false << true << "";
    QTest::newRow("another tab") << int(Page::Badge) << true << true << "";
  }
  void thirdPartyCameraChangeAsksForARestart() {
    QFETCH(int, shownPage);
    QFETCH(bool, checked);
    QFETCH(bool, installed);
    QFETCH(QString, popup);
    show(shownPage);
    AuthController* auth = s().app->authController();
    // Set to the opposite first, so that the later call is a real change. A popup this step may
    // raise is not counted, because the spy is made afterwards.
    auth->setDalVcamInstalled(!installed);
    auth->setCheckedDal(checked);
    s().settle();
    QSignalSpy popups(s().app->popupController(), &PopupController::showPopup);
    auth->setDalVcamInstalled(installed);
    s().settle();
    QStringList raised;
    for (const auto& args : popups) raised.push_back(args.at(0).toString());
    QCOMPARE(raised, popup.isEmpty() ? QStringList() : QStringList{popup});
  }

  void advancedPageListsTheFineControls() {
    QQuickItem* advanced = show(int(Page::Advanced));
    QQuickItem* list = find("advancedList", advanced);
    // Two spacers, ten sliders, four separators.
    QCOMPARE(Studio::read(list, "count").toInt(), 16);
    QCOMPARE(Studio::read(list, "spacing").toInt(), 13);
  }

  // --- badge page -------------------------------------------------------------

  void badgePageIsInertWhileTheCameraIsBusy_data() {
    // The fill is the switch's colour in each state; the same flag also decides whether the click
    // below has any effect.
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("fill");
    QTest::newRow("available") << true << "#111115";
    QTest::newRow("busy") << false << "#c5c5c5";
  }
  void badgePageIsInertWhileTheCameraIsBusy() {
    QFETCH(bool, available);
    QFETCH(QString, fill);
    QQuickItem* badgePage = show(int(Page::Badge));
    s().inject("raw", "raw_available", available);
    QCOMPARE(s().app->sonixController()->available(), available);
    // The badge begins switched off, so a click that works turns it on and a click that is ignored
    // leaves "Off". The same event at the end keeps the badge off for later cases.
    s().inject("image_pipe", "name_overlay", Json{{"enabled", false}});
    QQuickItem* toggle = find("badgeSwitch", badgePage);
    QCOMPARE(Studio::read(toggle, "color").value<QColor>().name(), fill);
    s().click(toggle);
    QCOMPARE(badge()->enabled(), available);
    QCOMPARE(Studio::read(find("badgeOnOff", badgePage), "text").toString(), available ? "On" : "Off");
    QCOMPARE(find("badgeBanner", badgePage)->isVisible(), available);
    s().inject("image_pipe", "name_overlay", Json{{"enabled", false}});
  }

  void badgeNameFollowsEachKeystrokeAndTheBus() {
    QQuickItem* badgePage = show(int(Page::Badge));
    s().inject("image_pipe", "name_overlay", Json{{"name", ""}});
    QQuickItem* field = find("field", find("badgeNameRow", badgePage));
    // Key events reach a text field only when its window is active and the field holds the focus,
    // so both are ensured before typing.
    window()->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window()));
    s().click(field);
    QVERIFY(field->hasActiveFocus());
    s().published();
    for (char key : {'A', 'n', 'n'}) QTest::keyClick(window(), key);
    s().settle();
    QCOMPARE(badge()->name(), QStringLiteral("Ann"));
    // Each keystroke sends one message, holding the whole name so far and no other badge property.
    QCOMPARE(publishedWith("image_pipe.name_overlay"),
             (QStringList{R"(image_pipe.name_overlay {"name":"A"})", R"(image_pipe.name_overlay {"name":"An"})",
                          R"(image_pipe.name_overlay {"name":"Ann"})"}));
    // Sent after typing on purpose: the field must still follow the bus once the user has edited
    // it, and the subtitle must arrive with the same event.
    s().inject("image_pipe", "name_overlay", Json{{"name", "Bo from the bus"}, {"subtitle", "Host"}});
    QCOMPARE(Studio::read(field, "text").toString(), QStringLiteral("Bo from the bus"));
    QCOMPARE(Studio::read(find("field", find("badgeSubtitleRow", badgePage)), "text").toString(),
             QStringLiteral("Host"));
    // Takes the focus out of the field, so later key presses do not end up in the name.
    window()->contentItem()->forceActiveFocus();
  }

  // Only BL and BR have a text in the list. TL from the bus falls back to the first entry, BL, and
  // the text "Top - Left" is refused, so BR stays.
  void badgePosition_data() {
    QTest::addColumn<QString>("fromBus");
    QTest::addColumn<QString>("position");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("after");
    QTest::newRow("bottom left") << "BL" << "BL" << "Bottom - Left" << "Bottom - Right" << "BR";
    QTest::newRow("bottom right") << "BR" << "BR" << "Bottom - Right" << "Bottom - Left" << "BL";
    QTest::newRow("top left reverts") << "TL" << "BL" << "Bottom - Left" << "Bottom - Right" << "BR";
    QTest::newRow("unknown text") << "BR" << "BR" << "Bottom - Right" << "Top - Left" << "BR";
  }
  void badgePosition() {
    QFETCH(QString, fromBus);
    QFETCH(QString, position);
    QFETCH(QString, shown);
    QFETCH(QString, chosen);
    QFETCH(QString, after);
    QQuickItem* badgePage = show(int(Page::Badge));
    // Discarded before the event and not after it, because the correction of an unknown position
    // is itself a message the case compares.
    s().published();
    s().inject("image_pipe", "name_overlay", Json{{"position", fromBus.toStdString()}});
    QCOMPARE(badge()->position(), position);
    // True for the TL row alone. The page does not just show the fallback, it also writes it back,
    // so the other side learns of it.
    if (fromBus != position) {
      QCOMPARE(takeWarnings("unknown value: "), QStringList{"unknown value: TL, revert to index 0"});
      QCOMPARE(publishedWith("image_pipe.name_overlay"), QStringList{R"(image_pipe.name_overlay {"position":"BL"})"});
    }
    QQuickItem* combo = qvariant_cast<QQuickItem*>(Studio::read(find("badgePositionRow", badgePage), "control"));
    QCOMPARE(Studio::read(combo, "selection").toString(), shown);
    choose(combo, chosen);
    QCOMPARE(badge()->position(), after);
    // Only a refused choice ends on the position it started from, and only that one warns.
    if (after == position) QCOMPARE(takeWarnings("unknown option: "), QStringList{"unknown option: " + chosen});
  }

  // A name of up to 30 characters stays whole. A longer one keeps its first 23 and last 7: the 40
  // characters below become "a-very-long-company-log" followed by "e-1.png", which saves the
  // file's ending. A path that ends in a separator gives "image.png", and an empty path gives an
  // empty name.
  void logoFileNames_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    const QString forty = "a-very-long-company-logo-file-name-1.png";
    QTest::newRow("file URL") << "file:///C:/Users/ann/logos/acme.png" << "acme.png";
    QTest::newRow("backslashes") << "C:\\Users\\ann\\logos\\acme.png" << "acme.png";
    QTest::newRow("40 characters") << "file:///home/ann/" + forty << forty.left(23) + forty.right(7);
    QTest::newRow("30 characters") << "file:///x/" + forty.right(30) << forty.right(30);
    QTest::newRow("ends in a separator") << "file:///home/ann/" << "image.png";
    QTest::newRow("empty") << "" << "";
  }
  void logoFileNames() {
    QFETCH(QString, path);
    QFETCH(QString, name);
    QVariant result;
    // The function is called on the page object itself, so the page does not have to be showing.
    QVERIFY(QMetaObject::invokeMethod(page(int(Page::Badge)), "logoFileName", Q_RETURN_ARG(QVariant, result),
                                      Q_ARG(QVariant, path)));
    QCOMPARE(result.toString(), name);
  }

  void logoLabelFitsAndClears() {
    QQuickItem* badgePage = show(int(Page::Badge));
    QQuickItem* label = find("logoName", badgePage);
    QQuickItem* clear = find("logoClear", badgePage);
    s().inject("image_pipe", "name_overlay", Json{{"logo_path", "file:///C:/logos/acme.png"}});
    QCOMPARE(Studio::read(label, "text").toString(), QStringLiteral("acme.png"));
    QVERIFY(clear->isVisible());

    const QString forty = "a-very-long-company-logo-file-name-1.png";
    s().inject("image_pipe", "name_overlay", Json{{"logo_path", ("file:///home/ann/" + forty).toStdString()}});
    const QString shown = Studio::read(label, "text").toString();
    // The label shortens the name once more, with dots in the middle, when it is too wide. Both
    // ends must survive; "e-1.png" is the same seven-character tail that logoFileName keeps.
    QVERIFY2(shown.startsWith("a-very") && shown.endsWith("e-1.png") && shown.contains("..."), qPrintable(shown));
    QVERIFY2(label->width() <= Studio::read(label, "room").toReal(), qPrintable(shown));

    s().published();
    s().click(clear);
    QCOMPARE(badge()->logoPath(), QString());
    QCOMPARE(Studio::read(label, "text").toString(), QString());
    QVERIFY(!clear->isVisible());
    // Clearing is sent as an empty path, not as a missing one, so the receiver can tell it from a
    // message that does not concern the logo.
    QCOMPARE(publishedWith("image_pipe.name_overlay"), QStringList{R"(image_pipe.name_overlay {"logo_path":""})"});
  }

  void chosenLogoFileGoesToTheBadge() {
    QQuickItem* badgePage = show(int(Page::Badge));
    QObject* dialog = badgePage->findChild<QObject*>("logoDialog");
    QVERIFY(dialog);
    QCOMPARE(Studio::read(dialog, "title").toString(), QStringLiteral("Please choose a file"));
    // It opens in the user's pictures folder and lists only what a logo can be.
    const QString pictures = QDir::home().filePath("Pictures");
    QVERIFY(QDir().mkpath(pictures));
    const QString file = pictures + "/acme.png";
    // Empty files are enough, as only their names matter to the list. The two that are not
    // pictures must be filtered out.
    for (const QString& name : {file, pictures + "/README.md", pictures + "/notes.txt"}) QFile(name).open(QIODevice::WriteOnly);
    s().click(find("logoSelectButton", badgePage));
    QTRY_VERIFY(Studio::read(dialog, "visible").toBool());
    QCOMPARE(Studio::read(dialog, "currentFolder").toUrl(), QUrl::fromLocalFile(pictures));
    QObject* filter = qvariant_cast<QObject*>(Studio::read(dialog, "selectedNameFilter"));
    QVERIFY(filter);
    QCOMPARE(Studio::read(filter, "globs").toStringList(), QStringList{"*.png"});
    // In a window of its own, wide enough for names, sizes and dates.
    auto* own = qvariant_cast<QQuickWindow*>(Studio::read(dialog, "parentWindow"));
    QVERIFY(own && own != window());
    QTRY_VERIFY(own->isVisible());
    QVERIFY2(own->width() >= 600 && own->height() >= 400, qPrintable(QString("%1 x %2").arg(own->width()).arg(own->height())));
    QObject* list = own->findChild<QObject*>("fileDialogListView");
    QVERIFY(list);
    QObject* model = qvariant_cast<QObject*>(list->property("model"));
    QVERIFY(model);
    // The folder is read in the background, so counting the entries before the model is ready
    // could find too few.
    QTRY_COMPARE(model->property("status").toInt(), 1);  // FolderListModel.Ready
    QStringList listed;
    for (int i = 0; i < model->property("count").toInt(); ++i) {
      QVariant name;
      QMetaObject::invokeMethod(model, "get", Q_RETURN_ARG(QVariant, name), Q_ARG(int, i), Q_ARG(QString, "fileName"));
      listed << name.toString();
    }
    QCOMPARE(listed, QStringList{"acme.png"});
    s().published();
    // From here on the case follows the user's choice: the picker's selected file goes to the
    // dialog, from there to the badge, and on to the label and the bus.
    setting_testing::chooseInFileList(s(), own, dialog, QUrl::fromLocalFile(file));
    QCOMPARE(badge()->logoPath(), QUrl::fromLocalFile(file).toString());
    QCOMPARE(Studio::read(find("logoName", badgePage), "text").toString(), QStringLiteral("acme.png"));
    // The badge keeps the file as a URL, but the message carries the plain local path without the
    // scheme.
    QCOMPARE(publishedWith("image_pipe.name_overlay"),
             QStringList{R"(image_pipe.name_overlay {"logo_path":")" + file + R"("})"});
    QTRY_VERIFY(!Studio::read(dialog, "visible").toBool());
    QTRY_VERIFY(!own->isVisible());
  }

  void logoErrorShowsUntilDismissed() {
    QQuickItem* badgePage = show(int(Page::Badge));
    QObject* popup = badgePage->findChild<QObject*>("logoErrorPopup");
    QVERIFY(popup);
    QVERIFY(!Studio::read(popup, "visible").toBool());
    // The error arrives as an event of its own, and its text is shown unchanged.
    s().inject("image_pipe", "name_overlay_logo_error", "The logo could not be read");
    QTRY_VERIFY(Studio::read(popup, "visible").toBool());
    QCOMPARE(Studio::read(popup, "descriptionText").toString(), QStringLiteral("The logo could not be read"));
    // The search starts at the popup's own content, since a popup's items are not placed below the
    // page that declares it.
    QQuickItem* content = qvariant_cast<QQuickItem*>(Studio::read(popup, "contentItem"));
    QQuickItem* ok = qvariant_cast<QQuickItem*>(Studio::read(find("primaryButton", content), "item"));
    QCOMPARE(Studio::read(ok, "text").toString(), QStringLiteral("Ok, got it!"));
    s().click(ok);
    QTRY_VERIFY(!Studio::read(popup, "visible").toBool());
  }
};

// The home is made before the application and so is destroyed after it. One of the cases creates a
// Pictures folder and files under the home directory.
int main(int argc, char** argv) {
  platform::testing::TempHome home;
  QApplication app(argc, argv);
  SettingPagesTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "setting_pages_qtest.moc"
