// The main window as the program loads it: real controllers over the bus with
// a peer endpoint, on one offscreen 1920x1080 screen. Each case drives the
// window through the controllers or by clicks and reads what it shows and
// what it publishes; no QML warning may appear in any of them.
#include <QGuiApplication>
#include <QApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <QUrlQuery>
#include <memory>

#include <nlohmann/json.hpp>

#include "studio_rig.h"

using Json = nlohmann::json;
using State = QAuthState::Enum;
using studio_testing::Studio;

namespace {

// Widths of the window: kWide with the preview or the left panel open, kNarrow with both closed.
// Opening either one adds 908.
constexpr int kWide = 1299;
constexpr int kNarrow = 391;

// Calls a QML function by name with up to two arguments. They travel as QVariant because that is
// the type of a QML function's untyped parameters, and invokeMethod finds only an exact signature.
// If the call fails, the result stays an invalid variant, which reads as false or 0.
QVariant call(QObject* object, const char* function, const QVariant& a = {}, const QVariant& b = {}) {
  QVariant result;
  bool ok = false;
  // An invalid variant counts as an argument not given, so the number of valid ones picks the
  // signature to call.
  if (!b.isValid() && !a.isValid()) {
    ok = QMetaObject::invokeMethod(object, function, Q_RETURN_ARG(QVariant, result));
  } else if (!b.isValid()) {
    ok = QMetaObject::invokeMethod(object, function, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, a));
  } else {
    ok = QMetaObject::invokeMethod(object, function, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, a),
                                   Q_ARG(QVariant, b));
  }
  if (!ok) qWarning("cannot call %s", function);
  return result;
}

}  // namespace

// All cases work on one Studio, made in initTestCase, so what a case leaves behind is there for
// the next. cleanup() closes the preview, the left panel and the guide and returns to the Main
// state, but it does not put back camera, blur or profile values: a case sets those it depends on.
// Most cases put values in through the controllers or as bus messages, drop the published lines
// gathered so far, click, and then read what was published and what the window shows.
class MainWindowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Studio> studio_;
  // Collects the URLs the documents open, so a case can read them through take().
  std::unique_ptr<studio_testing::UrlCatcher> urls_;

  // Usable from initTestCase to cleanupTestCase; outside that span there is no Studio to refer to.
  Studio& s() { return *studio_; }
  QQuickWindow* window() { return s().mainWindow(); }
  Tessik::Preview::PreviewController* preview() { return s().app->previewController(); }
  AuthController* auth() { return s().app->authController(); }

  void setState(State state) {
    auth()->setState(int(state));
    // Lets what depends on the state catch up before the case reads or clicks anything.
    s().settle();
  }

  void cameraRanges(int zoom_min = 0, int zoom_max = 10) {
    // Reports the camera's ranges the way the device side does, over the bus. `current` is 0 in
    // each, even when the zoom range starts at 100, so a case that needs a certain zoom sets it
    // after this call.
    s().inject("uvc", "uvc_info",
               {{"zoom", {{"min", zoom_min}, {"max", zoom_max}, {"step", 1}, {"current", 0}}},
                {"pan", {{"min", -10}, {"max", 10}, {"step", 1}, {"current", 0}}},
                {"tilt", {{"min", -10}, {"max", 10}, {"step", 1}, {"current", 0}}},
                {"roll", {{"min", 0}, {"max", 3}, {"step", 1}, {"current", 0}}}});
  }

  // The camera reports this zoom range until the guard goes.
  auto withZoomRange(int min, int max) {
    cameraRanges(min, max);
    // The caller must keep the guard in a named variable, since a discarded one would restore the
    // range at once. It also runs when a failed check leaves the case early, so the next case
    // finds 0 to 10 again.
    return qScopeGuard([this] { cameraRanges(); });
  }
  // Rows for a camera that counts its zoom from 0 (to 10) and for one that
  // counts it from 100 (x 100, to 500), each with its zoom.
  static void zoomRangeRows(double from_zero, double from_hundred) {
    QTest::addColumn<int>("zoomMin");
    QTest::addColumn<int>("zoomMax");
    QTest::addColumn<double>("zoom");
    QTest::newRow("zoom from 0") << 0 << 10 << from_zero;
    QTest::newRow("zoom from 100") << 100 << 500 << from_hundred;
  }

  // The size travels as a plain array, such as [1920,1080].
  void resolution(int w, int h) { s().inject("raw", "resolution", Json::array({w, h})); }

  // Builds the tab afresh; the page it replaces is gone once this returns.
  void showTab(const char* tag) {
    Studio::write(s().find("control"), "selectedTabTag", QString::fromLatin1(tag));
    QCoreApplication::processEvents();
    // processEvents alone leaves objects marked with deleteLater alive here, so their deletion is
    // asked for by name. Otherwise a search for "cropFrame" could still find the item of the old
    // page.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Published events whose name starts with the prefix.
  QStringList publishedWith(const QString& prefix) {
    // Works on published(), which hands out the lines since its last call. Lines without the
    // prefix are dropped as well, so a case that needs both kinds takes published() once and
    // searches that list.
    QStringList out;
    for (const QString& line : s().published()) {
      if (line.startsWith(prefix)) out.push_back(line);
    }
    return out;
  }


  // The visible item showing exactly this text, anywhere in the window
  // (popups included).
  QQuickItem* visibleText(const QString& text, QQuickItem* within = nullptr) {
    return studio_testing::findVisibleText(within ? within : window()->contentItem(), text);
  }
  void clickText(const QString& text, QObject* within = nullptr) {
    QQuickItem* root = qobject_cast<QQuickItem*>(within);
    // A popup is not an item itself, so the search starts at its content item. With nothing to
    // start from, visibleText searches the whole window.
    if (!root && within) root = qvariant_cast<QQuickItem*>(within->property("contentItem"));
    QQuickItem* item = visibleText(text, root);
    // A failed check here returns from this helper only: the case is marked as failed, but its
    // next lines still run.
    QVERIFY2(item, qPrintable("nothing visible shows " + text));
    s().click(item);
  }

 private Q_SLOTS:
  void initTestCase() {
    studio_testing::collectWarnings();
    studio_ = std::make_unique<Studio>();
    urls_ = std::make_unique<studio_testing::UrlCatcher>();
    // A window that could not be loaded stops the run here with the loader's own message, before
    // anything uses the window.
    QVERIFY2(s().app->windowsStatus().ok(), std::string(s().app->windowsStatus().message()).c_str());
    QVERIFY(window());
    setState(State::Main);
    s().app->windowController()->open();
    QVERIFY(QTest::qWaitForWindowExposed(window()));
    // A camera that exists and is usable.
    s().inject("raw", "raw_id", "usb#vid_0c45&pid_6366");
    // The sonix controller counts as available once the camera is reported so, which the next line
    // confirms.
    s().inject("raw", "raw_available", true);
    QVERIFY(s().app->sonixController()->available());
    // The set-up hint of the virtual camera lies over the framing controls.
    s().app->configController()->ux()->setPlusNotificationEnabled(false);
    cameraRanges();
  }

  void init() {
    // Runs before each data row too. What the start-up or the previous row left in the three
    // records is dropped, so a row reads only its own warnings, messages and URLs.
    studio_testing::warnings().clear();
    s().published();
    urls_->take();
  }

  // Whatever a case drove, the documents said nothing about it.
  void cleanup() {
    // The warnings are taken before the clean-up steps, so those the steps cause are not charged
    // to this case; the next init() drops them. The check itself comes last, because a failed
    // check returns and would leave the preview, the panel or the guide open.
    const QStringList seen = std::exchange(studio_testing::warnings(), {});
    preview()->setPreviewOpened(false);
    preview()->setLeftPanelOpened(false);
    // A guide a tutorial case left open would lie over the controls later cases click.
    if (QObject* guide = s().find("guide"); guide && Studio::read(guide, "visible").toBool())
      QMetaObject::invokeMethod(guide, "close");
    if (auth()->state() != int(State::Main)) setState(State::Main);
    s().settle();
    QVERIFY2(seen.isEmpty(), qPrintable(seen.join("\n")));
  }

  void cleanupTestCase() {
    // Taken down in the reverse of the order in which they were made.
    urls_.reset();
    studio_.reset();
  }

  // --- the rig -----------------------------------------------------------

  // A document's warning counts whatever it says, words of the platform's
  // own messages included; only those messages themselves are dropped.
  void documentWarningsCountWhateverTheirWords() {
    QQmlEngine* engine = qmlEngine(window());
    QVERIFY(engine);
    // Three messages are sent: a console warning, a binding error in a document named after a
    // sink, and a plain platform message. The first two must be kept, in this order, and the third
    // dropped, which is why two are expected below.
    engine->evaluate(QStringLiteral("console.warn('gst: pulse does not support raise()')"));
    QQmlComponent broken(engine);
    broken.setData("import QtQuick 2.15\nItem { property int n: noSuchSink.gst }\n",
                   QUrl(QStringLiteral("qrc:/rig_check/AlsaSink.qml")));
    std::unique_ptr<QObject> made(broken.create());
    QVERIFY(made);
    qWarning("This plugin does not support raise()");
    // Emptying the list here keeps cleanup() from failing the case over warnings it raised on
    // purpose.
    const QStringList seen = std::exchange(studio_testing::warnings(), {});
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.at(0), QString("gst: pulse does not support raise()"));
    QVERIFY2(seen.at(1).startsWith("qrc:/rig_check/AlsaSink.qml:2: ReferenceError: noSuchSink"), qPrintable(seen.at(1)));
  }

  // --- window -------------------------------------------------------------

  void widthFollowsPreviewAndPanel_data() {
    QTest::addColumn<bool>("previewOpened");
    QTest::addColumn<bool>("leftPanelOpened");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("width");
    // Either the preview or the left panel is enough for the wide window, and having both open
    // makes it no wider.
    QTest::newRow("closed") << false << false << int(State::Main) << kNarrow;
    QTest::newRow("preview") << true << false << int(State::Main) << kWide;
    QTest::newRow("left panel") << false << true << int(State::Main) << kWide;
    QTest::newRow("both") << true << true << int(State::Main) << kWide;
    QTest::newRow("preview in the tutorial") << true << false << int(State::Tutorial) << kWide;
  }
  void widthFollowsPreviewAndPanel() {
    QFETCH(bool, previewOpened);
    QFETCH(bool, leftPanelOpened);
    QFETCH(int, state);
    QFETCH(int, width);
    setState(State(state));
    preview()->setPreviewOpened(previewOpened);
    preview()->setLeftPanelOpened(leftPanelOpened);
    s().settle();
    // The width may arrive some events later, hence the repeated check. `staticWidth` must agree
    // with it once it has.
    QTRY_COMPARE(window()->width(), width);
    QCOMPARE(Studio::read(window(), "staticWidth").toInt(), width);
  }

  // The right edge stays: the window grows on its left, off screen, and is
  // then brought back 32 px inside.
  void openingThePreviewKeepsTheRightEdge() {
    // Puts the window at x = 609, so that its right edge is at 609 + 391 = 1000. Keeping that edge
    // at a width of 1299 needs x = -299, which is off screen; from there the window moves to 32.
    window()->setPosition(1000 - kNarrow + 1 - 1, 100);
    QCOMPARE(window()->x() + window()->width(), 1000);
    // The spy records each x on the way, since the passing value -299 can no longer be read once
    // the window rests at 32.
    QSignalSpy moves(window(), &QWindow::xChanged);
    preview()->setPreviewOpened(true);
    s().settle();
    QTRY_COMPARE(window()->width(), kWide);
    QList<int> xs;
    for (const auto& args : moves) xs.push_back(args.at(0).toInt());
    QVERIFY2(xs.contains(1000 - kWide), qPrintable(QString("x went through %1").arg(QVariant::fromValue(xs).toString())));
    QCOMPARE(window()->x(), 32);
  }

  void hidingWithTheLeftPanelOpenStopsTheFeed() {
    // The preview stays closed in this case: the left panel alone keeps the feed enabled. Hiding
    // the window stops the feed, and showing it again starts it, as the panel is still open.
    preview()->setLeftPanelOpened(true);
    s().settle();
    window()->hide();
    QCoreApplication::processEvents();
    QCOMPARE(preview()->vcam()->enabled(), false);
    QCOMPARE(preview()->previewOpened(), false);
    window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(window()));
    QCOMPARE(preview()->vcam()->enabled(), true);
  }

  void activationCountsFocusHolders() {
    QQuickWindow other;
    other.resize(50, 50);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    other.requestActivate();
    QTRY_VERIFY(!window()->isActive());
    // Read while the other window has the focus, so this is the count without the main window.
    // Activating the main window adds one, and losing the focus again takes that one away.
    const int before = preview()->focuses();
    window()->requestActivate();
    QTRY_VERIFY(window()->isActive());
    QCOMPARE(preview()->focuses(), before + 1);
    other.requestActivate();
    QTRY_VERIFY(!window()->isActive());
    QCOMPARE(preview()->focuses(), before);
  }

  // --- framing ------------------------------------------------------------

  void cropFrameFollowsZoomAndResolution_data() {
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<bool>("cameraman");
    QTest::addColumn<double>("cropFraction");  // of the static frame's size, plus the 2 px border
    QTest::addColumn<bool>("zoomable");        // the zoom button with its in and out
    QTest::addColumn<bool>("movable");         // the four arrows
    QTest::addColumn<bool>("notSupported");
    QTest::addColumn<int>("zoomMin");  // the camera's zoom range
    QTest::addColumn<int>("zoomMax");
    // At the longest zoom the crop is the picture's width over 3840: 1920 / 3840 = 0.5 and 1280 /
    // 3840 = 1/3. A 4K picture would give 1, which leaves nothing to crop, so its zoom and arrows
    // are off.
    QTest::newRow("1080p at the longest zoom") << 1920 << 1080 << 10.0 << false << 0.5 << true << true << false << 0 << 10;
    QTest::newRow("720p at the longest zoom") << 1280 << 720 << 10.0 << false << 1.0 / 3 << true << true << false << 0 << 10;
    // Unzoomed, the crop fills the whole frame: zooming in is possible, but there is no room to
    // move, so the arrows are disabled.
    QTest::newRow("1080p unzoomed") << 1920 << 1080 << 0.0 << false << 1.0 << true << false << false << 0 << 10;
    QTest::newRow("4K") << 3840 << 2160 << 10.0 << false << 1.0 << false << false << true << 0 << 10;
    // Auto-framing owns the picture: nothing to adjust, and nothing to excuse.
    QTest::newRow("4K with the cameraman on") << 3840 << 2160 << 10.0 << true << 1.0 << false << false << false << 0 << 10;
    // A camera that counts its zoom from 100 (x 100): its minimum is no zoom.
    QTest::newRow("1080p, from 100, at the longest zoom") << 1920 << 1080 << 500.0 << false << 0.5 << true << true << false << 100 << 500;
    // 300 lies (300 - 100) / 400 = 0.5 of the way along the range. The crop shrinks evenly from 1
    // to 0.5, so half way it is 1 - 0.5 * 0.5 = 0.75.
    QTest::newRow("1080p, from 100, half way") << 1920 << 1080 << 300.0 << false << 0.75 << true << true << false << 100 << 500;
    QTest::newRow("1080p, from 100, unzoomed") << 1920 << 1080 << 100.0 << false << 1.0 << true << false << false << 100 << 500;
  }
  void cropFrameFollowsZoomAndResolution() {
    QFETCH(int, zoomMin);
    QFETCH(int, zoomMax);
    // Held to the end of the case for its destructor, and made before the zoom is set, because the
    // zoom has to be read against the new range.
    const auto ranges = withZoomRange(zoomMin, zoomMax);
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(double, zoom);
    QFETCH(bool, cameraman);
    QFETCH(double, cropFraction);
    QFETCH(bool, zoomable);
    QFETCH(bool, movable);
    QFETCH(bool, notSupported);
    s().cameraman->setToggle(cameraman);
    resolution(w, h);
    s().uvc->setZoom(zoom);
    s().uvc->setPan(0);
    s().uvc->setTilt(0);
    s().settle();
    showTab("Framing");
    QQuickItem* frame = s().item("staticFrame");
    QQuickItem* crop = s().item("cropFrame");
    QVERIFY(frame && crop);
    const double fw = frame->width(), fh = frame->height();
    // Makes sure the frame has been laid out. Without a real width the comparisons below would say
    // nothing about the crop.
    QVERIFY(fw > 100);
    // With a static frame 200 wide and a fraction of 0.5, the crop is 200 * 0.5 - 2 = 98 wide and
    // starts at (200 - 98) / 2 = 51.
    QCOMPARE(crop->width(), fw * cropFraction - 2);
    QCOMPARE(crop->height(), fh * cropFraction - 2);
    // Centred: the same gap on both sides.
    QCOMPARE(crop->x(), (fw - crop->width()) / 2);
    QCOMPARE(crop->y(), (fh - crop->height()) / 2);
    for (const char* name : {"zoomButton", "zoomIn", "zoomOut"}) {
      QQuickItem* button = s().item(name);
      QVERIFY2(button, name);
      QVERIFY2(button->isEnabled() == zoomable, name);
    }
    for (const char* name : {"arrowUp", "arrowDown", "arrowLeft", "arrowRight"}) {
      QQuickItem* arrow = s().item(name);
      QVERIFY2(arrow, name);
      QVERIFY2(arrow->isEnabled() == movable, name);
    }
    QQuickItem* excuse = s().item("notSupported4k");
    // The item exists in each row, shown or not, so a failure here means that it was not found
    // rather than that it is hidden.
    QVERIFY(excuse);
    QCOMPARE(excuse->isVisible(), notSupported);
    // The words themselves, shown inside the crop frame.
    QCOMPARE(studio_testing::findVisibleText(crop, "Not supported on 4K") != nullptr, notSupported);
    s().cameraman->setToggle(false);
  }

  // A step that would leave the range is not taken: nothing is written.
  void stepsStayInsideTheRanges_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<double>("pan");
    QTest::addColumn<double>("tilt");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QString>("written");  // the event published, or empty
    // The arrows move the picture against the camera values: left raises the pan (3 becomes 4) and
    // up lowers the tilt (3 becomes 2). So left is blocked at the pan's maximum and up at the
    // tilt's minimum.
    QTest::newRow("left at the pan maximum") << "arrowLeft" << 10.0 << 0.0 << 5.0 << "";
    QTest::newRow("right at the pan minimum") << "arrowRight" << -10.0 << 0.0 << 5.0 << "";
    QTest::newRow("up at the tilt minimum") << "arrowUp" << 0.0 << -10.0 << 5.0 << "";
    QTest::newRow("down at the tilt maximum") << "arrowDown" << 0.0 << 10.0 << 5.0 << "";
    QTest::newRow("zoom in at the maximum") << "zoomIn" << 0.0 << 0.0 << 10.0 << "";
    QTest::newRow("zoom out at the minimum") << "zoomOut" << 0.0 << 0.0 << 0.0 << "";
    QTest::newRow("left inside the range") << "arrowLeft" << 3.0 << 0.0 << 5.0 << R"(uvc.uvc_set {"pan":4})";
    QTest::newRow("up inside the range") << "arrowUp" << 0.0 << 3.0 << 5.0 << R"(uvc.uvc_set {"tilt":2})";
    QTest::newRow("zoom in inside the range") << "zoomIn" << 0.0 << 0.0 << 5.0 << R"(uvc.uvc_set {"zoom":6})";
  }
  void stepsStayInsideTheRanges() {
    QFETCH(QString, button);
    QFETCH(double, pan);
    QFETCH(double, tilt);
    QFETCH(double, zoom);
    QFETCH(QString, written);
    s().cameraman->setToggle(false);
    resolution(1920, 1080);
    s().uvc->setZoom(zoom);
    s().uvc->setPan(pan);
    s().uvc->setTilt(tilt);
    showTab("Framing");
    // The setters above publish too. Settling and then dropping those lines leaves only what the
    // click itself writes.
    s().settle();
    s().published();
    s().click(s().item(button));
    const QStringList uvc = publishedWith("uvc.");
    // A blocked step must publish nothing at all under "uvc.". For a step that is taken, it is
    // enough that the expected line is among those published.
    if (written.isEmpty()) {
      QCOMPARE(uvc, QStringList());
    } else {
      QVERIFY2(uvc.contains(written), qPrintable(uvc.join("; ")));
    }
  }

  void draggingTheCropToAnEdge_data() {
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("dy");
    QTest::addColumn<double>("pan");
    QTest::addColumn<double>("tilt");
    // The signs match the arrows: dragging the crop to the left ends at the pan's maximum of 10,
    // dragging it to the top at the tilt's minimum of -10. Each drag must also leave the other
    // value at 0.
    QTest::newRow("left") << -200 << 0 << 10.0 << 0.0;
    QTest::newRow("right") << 200 << 0 << -10.0 << 0.0;
    QTest::newRow("top") << 0 << -120 << 0.0 << -10.0;
    QTest::newRow("bottom") << 0 << 120 << 0.0 << 10.0;
  }
  void draggingTheCropToAnEdge() {
    QFETCH(int, dx);
    QFETCH(int, dy);
    QFETCH(double, pan);
    QFETCH(double, tilt);
    s().cameraman->setToggle(false);
    resolution(1920, 1080);
    // The longest zoom makes the crop half as wide as the frame, which gives it room to move in
    // all four directions.
    s().uvc->setZoom(10);
    s().uvc->setPan(0);
    s().uvc->setTilt(0);
    showTab("Framing");
    QQuickItem* crop = s().item("cropFrame");
    // Off the arrows, which take their own clicks.
    const QPoint start = crop->mapToScene(QPointF(crop->width() / 4, crop->height() / 4)).toPoint();
    QTest::mousePress(window(), Qt::LeftButton, Qt::NoModifier, start);
    // The pointer travels in eight equal steps, -25 px each for a drag of -200, because a press
    // and a release without moves between them would not be a drag.
    for (int i = 1; i <= 8; ++i) QTest::mouseMove(window(), start + QPoint(dx * i / 8, dy * i / 8));
    QTest::mouseRelease(window(), Qt::LeftButton, Qt::NoModifier, start + QPoint(dx, dy));
    s().settle();
    QCOMPARE(s().uvc->pan(), pan);
    QCOMPARE(s().uvc->tilt(), tilt);
  }

  // Switched off, the camera is left unzoomed: the bottom of its own range.
  void staticFramingOffHandsOverToTheCameraman_data() { zoomRangeRows(6.0, 300.0); }
  // Clicking the Static Framing switch off does two things at once: the camera's zoom goes to the
  // bottom of its range, 0 or 100 depending on the row, and the cameraman is switched on.
  void staticFramingOffHandsOverToTheCameraman() {
    QFETCH(int, zoomMin);
    QFETCH(int, zoomMax);
    QFETCH(double, zoom);
    const auto ranges = withZoomRange(zoomMin, zoomMax);
    s().cameraman->setToggle(false);
    // With zoom and speed at 0 the cameraman has no values of its own to use, so the 2.5 and 1.5
    // checked below must come from the click.
    s().cameraman->setZoom(0);
    s().cameraman->setSpeed(0);
    resolution(1920, 1080);
    s().uvc->setZoom(zoom);
    showTab("Framing");
    s().published();
    s().click(s().item("toggle_Static Framing"));
    QCOMPARE(s().uvc->zoom(), double(zoomMin));
    QVERIFY(publishedWith("uvc.").contains(QString(R"(uvc.uvc_set {"zoom":%1})").arg(zoomMin)));
    QCOMPARE(s().cameraman->toggle(), true);
    QCOMPARE(s().cameraman->zoom(), 2.5);
    QCOMPARE(s().cameraman->speed(), 1.5);
  }

  // The click flags the profile as edited before the switch changes. The
  // camera is zoomed four tenths of the way along its range, which the crop
  // frame then shows.
  void cameramanClickedOffZoomsTheCamera_data() { zoomRangeRows(4.0, 260.0); }
  // Both rows stand for the same share of their range: 4 on 0 to 10, and 100 + 0.4 * 400 = 260 on
  // 100 to 500. The cameraman's own zoom drops from 3 to 0 when it is switched off.
  void cameramanClickedOffZoomsTheCamera() {
    QFETCH(int, zoomMin);
    QFETCH(int, zoomMax);
    QFETCH(double, zoom);
    const auto ranges = withZoomRange(zoomMin, zoomMax);
    resolution(1920, 1080);
    s().cameraman->setToggle(true);
    s().cameraman->setZoom(3);
    // Starts the camera at the bottom of its range, so that the zoom read after the click can only
    // come from the click.
    s().uvc->setZoom(zoomMin);
    showTab("Framing");
    s().click(s().item("toggle_Cameraman"));
    QCOMPARE(s().cameraman->toggle(), false);
    QCOMPARE(s().cameraman->zoom(), 0.0);
    QCOMPARE(s().uvc->zoom(), zoom);
    s().settle();
    QQuickItem* frame = s().item("staticFrame");
    QQuickItem* crop = s().item("cropFrame");
    QVERIFY(frame && crop);
    // At 0.4 of the range a 1080p crop is 1 - 0.4 * 0.5 = 0.8 of the frame, less the 2 px of the
    // border. That leaves room to move, so the arrows must be enabled.
    QCOMPARE(crop->width(), frame->width() * 0.8 - 2);
    QVERIFY(s().item("arrowUp")->isEnabled());
  }

  // The pipeline reports its framing, off since it started, as a zoom of -70
  // on a range from 0 to 6: the rows that need a zoom that frames are not
  // usable, and switching auto-framing on gives it one.
  void cameramanOnAfterTheSwitchedOffReport() {
    s().cameraman->setToggle(false);
    s().cameraman->setSpeed(3);
    s().inject("image_pipe", "cameraman_info", {{"zoom", {{"current", -70}, {"min", 0}, {"max", 6}, {"step", 0.05}}}});
    // The controller keeps the reported -70 although it lies below the range's minimum of 0. The
    // rows have to cope with that value as it is.
    QCOMPARE(s().cameraman->zoom(), -70.0);
    showTab("Framing");
    const auto speedRow = [&] {
      // Starts at the visible label "Speed" and climbs to the loader around it, whose enabled
      // state stands for the whole row. The result is null if the label or a loader is missing,
      // and the search is done anew on each call.
      QQuickItem* row = studio_testing::findVisibleText(window()->contentItem(), "Speed");
      while (row && !row->inherits("QQuickLoader")) row = row->parentItem();
      return row;
    };
    QVERIFY(speedRow());
    QVERIFY(!speedRow()->isEnabled());
    s().published();
    s().click(s().item("toggle_Cameraman"));
    QCOMPARE(s().cameraman->toggle(), true);
    QCOMPARE(s().cameraman->zoom(), 2.5);
    // The order counts: the zoom of 2.5 goes out before the switch, so the pipeline has a usable
    // zoom by the time it is told to frame. The whole list is compared, so no further
    // set_cameraman message may appear.
    QCOMPARE(publishedWith("image_pipe.set_cameraman"),
             (QStringList{R"(image_pipe.set_cameraman {"zoom":2.5})", R"(image_pipe.set_cameraman {"toggle":true})"}));
    QCOMPARE(s().find("pixelLoss")->property("text").toString(), QString("Pixel Loss 4%"));
    QVERIFY(speedRow()->isEnabled());
    // Switches the cameraman off and reports a zoom range from 0 to 10 again, so later cases do
    // not meet the range of 0 to 6 used here.
    s().click(s().item("toggle_Cameraman"));
    s().inject("image_pipe", "cameraman_info", {{"zoom", {{"min", 0}, {"max", 10}, {"step", 1}}}});
  }

  // One switch stands for four values. Off sets the blur's toggle, iteration and edge strength and
  // the sharpening ratio to false or 0, and on brings back the values from before, not the
  // defaults.
  void depthAndDetailOffAndOnRestores() {
    s().blur->setToggle(true);
    s().blur->setIteration(3);
    s().blur->setEdgeStrength(4);
    s().sharpen->setRatio(0.5f);
    // Going to another tab first makes the selection of Detail a real change, even if it was
    // selected already, so its page is built with the values set above.
    showTab("Raw");
    showTab("Detail");
    QQuickItem* toggle = s().item("toggle_Depth & Detail");
    s().click(toggle);
    QCOMPARE(s().blur->toggle(), false);
    QCOMPARE(s().blur->iteration(), 0);
    QCOMPARE(s().blur->edgeStrength(), 0);
    QCOMPARE(s().sharpen->ratio(), 0.0f);
    s().click(toggle);
    QCOMPARE(s().blur->toggle(), true);
    QCOMPARE(s().blur->iteration(), 3);
    QCOMPARE(s().blur->edgeStrength(), 4);
    QCOMPARE(s().sharpen->ratio(), 0.5f);
  }

  // Switching on where there is no blur to go back to (after a reset, or a
  // profile that keeps the effect off at blur 0 while the pipeline keeps its
  // edge and sharpness) blurs with the default amount, and takes the defaults
  // only for the values that are 0.
  void depthAndDetailOnWithoutABlurStartsFromTheDefaults_data() {
    QTest::addColumn<int>("edge");
    QTest::addColumn<float>("sharpness");
    QTest::addColumn<int>("edgeAfter");
    QTest::addColumn<float>("sharpnessAfter");
    // After a reset the edge and the sharpness are both 0 and become the defaults, 5 and 8. In the
    // second row they are 4 and 0.5 and stay so; only the blur, which is 0 in both rows, is set to
    // its default of 5.
    QTest::newRow("after a reset") << 0 << 0.0f << 5 << 8.0f;
    QTest::newRow("a profile with the effect off at 0") << 4 << 0.5f << 4 << 0.5f;
  }
  void depthAndDetailOnWithoutABlurStartsFromTheDefaults() {
    QFETCH(int, edge);
    QFETCH(float, sharpness);
    QFETCH(int, edgeAfter);
    QFETCH(float, sharpnessAfter);
    // Another tab is open while the values are set, so the Detail page is built only once they are
    // in place.
    showTab("Raw");
    s().blur->setToggle(false);
    s().blur->setIteration(0);
    s().blur->setEdgeStrength(edge);
    s().sharpen->setRatio(sharpness);
    showTab("Detail");
    s().click(s().item("toggle_Depth & Detail"));
    QCOMPARE(s().blur->toggle(), true);
    QCOMPARE(s().blur->iteration(), 5);
    QCOMPARE(s().blur->edgeStrength(), edgeAfter);
    QCOMPARE(s().sharpen->ratio(), sharpnessAfter);
  }

  // --- preview ------------------------------------------------------------

  void previewScale_data() {
    QTest::addColumn<double>("screenRatio");
    QTest::addColumn<double>("highestRatio");
    QTest::addColumn<double>("scale");
    // The scale is the highest ratio over the screen's own, which counts as at least 1: 2 / 1 = 2,
    // then 1 / 1 = 1 for the screen at 0.75, and 2 / 2 = 1.
    QTest::newRow("low-density screen of a mixed set") << 1.0 << 2.0 << 2.0;
    QTest::newRow("below 1 counts as 1") << 0.75 << 1.0 << 1.0;
    QTest::newRow("the densest screen") << 2.0 << 2.0 << 1.0;
  }
  void previewScale() {
    QFETCH(double, screenRatio);
    QFETCH(double, highestRatio);
    QFETCH(double, scale);
    QCOMPARE(call(window(), "previewScaleFor", screenRatio, highestRatio).toDouble(), scale);
  }

  void mirrorAndFlip_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("rollBefore");
    QTest::addColumn<int>("rollAfter");
    QTest::addColumn<double>("pan");
    QTest::addColumn<double>("tilt");
    // The roll acts as two bits. Mirror turns the 1 over and reverses the pan; flip turns the 2
    // over and reverses the tilt. Mirroring a roll of 2 gives 3, and flipping a roll of 3 gives 1.
    // The eight rows cover each button at each roll.
    QTest::newRow("mirror 0") << "mirrorButton" << 0 << 1 << -4.0 << 3.0;
    QTest::newRow("mirror 1") << "mirrorButton" << 1 << 0 << -4.0 << 3.0;
    QTest::newRow("mirror 2") << "mirrorButton" << 2 << 3 << -4.0 << 3.0;
    QTest::newRow("mirror 3") << "mirrorButton" << 3 << 2 << -4.0 << 3.0;
    QTest::newRow("flip 0") << "flipButton" << 0 << 2 << 4.0 << -3.0;
    QTest::newRow("flip 1") << "flipButton" << 1 << 3 << 4.0 << -3.0;
    QTest::newRow("flip 2") << "flipButton" << 2 << 0 << 4.0 << -3.0;
    QTest::newRow("flip 3") << "flipButton" << 3 << 1 << 4.0 << -3.0;
  }
  void mirrorAndFlip() {
    QFETCH(QString, button);
    QFETCH(int, rollBefore);
    QFETCH(int, rollAfter);
    QFETCH(double, pan);
    QFETCH(double, tilt);
    preview()->setPreviewOpened(true);
    s().uvc->setRoll(rollBefore);
    s().uvc->setPan(4);
    s().uvc->setTilt(3);
    s().settle();
    // The buttons belong to the preview, so the click has to wait until the opened preview shows
    // them.
    QTRY_VERIFY(s().item(button)->isVisible());
    s().published();
    s().click(s().item(button));
    QCOMPARE(int(s().uvc->roll()), rollAfter);
    QCOMPARE(s().uvc->pan(), pan);
    QCOMPARE(s().uvc->tilt(), tilt);
    // Each icon follows its own bit: the mirror icon is turned at rolls 1 and 3, the flip icon at
    // 2 and 3.
    QCOMPARE(Studio::read(s().find("mirrorIcon"), "mirror").toBool(), rollAfter == 1 || rollAfter == 3);
    QCOMPARE(Studio::read(s().find("flipIcon"), "mirror").toBool(), rollAfter == 2 || rollAfter == 3);
  }

  // The shown progress closes a fifth of the gap per card, at least 0.01,
  // never past what was reported.
  void cardProgressEases() {
    preview()->setPreviewOpened(true);
    s().settle();
    QObject* overlay = s().find("colorCardOverlay");
    QVERIFY(overlay);
    // A billion milliseconds is more than eleven days, so this timer cannot fire during the case
    // and disturb the steps counted here.
    Studio::write(s().find("colorCardFirstUpdate"), "interval", 1000000000);
    s().inject("color_correction", "status", {{"started", true}});
    QVERIFY(s().app->windowController()->colorCorrectionStarted());
    QCOMPARE(s().app->windowController()->colorCardOverlayVisibility(), true);
    QCOMPARE(Studio::read(overlay, "progress").toDouble(), 0.0);
    s().inject("color_correction", "status", {{"started", true}, {"progress", 1}});
    auto card = [&](double x) {
      s().inject("color_correction", "card",
                 {{"plane",
                   {{"tl", {{"x", x}, {"y", 0.3}}},
                    {"tr", {{"x", x + 0.2}, {"y", 0.3}}},
                    {"br", {{"x", x + 0.2}, {"y", 0.7}}},
                    {"bl", {{"x", x}, {"y", 0.7}}}}}});
    };
    // With 1 reported, each card closes a fifth of what is left: 0.2, then 0.2 + 0.8 / 5 = 0.36,
    // then 0.36 + 0.64 / 5 = 0.488.
    const double expected[] = {0.2, 0.36, 0.488};
    for (int i = 0; i < 3; ++i) {
      // The card moves a little each time, so the three reports differ from one another.
      card(0.4 + 0.01 * i);
      QVERIFY2(qAbs(Studio::read(overlay, "progress").toDouble() - expected[i]) < 1e-9,
               qPrintable(QString("step %1: %2").arg(i).arg(Studio::read(overlay, "progress").toDouble())));
    }
    // The gap is now 0.493 - 0.488 = 0.005. The smallest step of 0.01 would overshoot to 0.498, so
    // the shown value must stop at exactly what was reported.
    s().inject("color_correction", "status", {{"started", true}, {"progress", 0.493}});
    QVERIFY(qAbs(Studio::read(overlay, "progress").toDouble() - 0.493) < 1e-9);
    s().inject("color_correction", "status", {{"started", false}});
  }

  // After a run, 11 ticks in a row without a card hide the overlay.
  void absentCardHidesTheOverlayAfterARun() {
    preview()->setPreviewOpened(true);
    s().settle();
    QObject* timer = s().find("colorCardAbsence");
    // The timer's own ticks are put off for days, and the case sends `triggered` by hand. That
    // makes the count exact and the case quick.
    Studio::write(timer, "interval", 1000000000);
    Studio::write(s().find("colorCardFirstUpdate"), "interval", 1000000000);
    s().inject("color_correction", "status", {{"started", true}});
    s().inject("color_correction", "status", {{"started", false}});
    QCOMPARE(s().app->windowController()->colorCardOverlayVisibility(), true);
    // The first report without a card starts the absence timer; the end of the run alone leaves
    // the overlay showing.
    s().inject("color_correction", "card", {{"detected", false}});
    QVERIFY(Studio::read(timer, "running").toBool());
    // Ten ticks must not be enough. The eleventh, sent below, hides the overlay and stops the
    // timer.
    for (int tick = 1; tick <= 10; ++tick) QMetaObject::invokeMethod(timer, "triggered");
    QCOMPARE(s().app->windowController()->colorCardOverlayVisibility(), true);
    QMetaObject::invokeMethod(timer, "triggered");
    QCOMPARE(s().app->windowController()->colorCardOverlayVisibility(), false);
    QVERIFY(!Studio::read(timer, "running").toBool());
  }

  void cardColours_data() {
    QTest::addColumn<QString>("patch");
    QTest::addColumn<QString>("card");
    QTest::addColumn<QString>("colour");
    // Each channel takes two hex digits: 10 is 0a, 200 is c8 and 5 is 05. Without the padding the
    // text would be too short to name this colour.
    QTest::newRow("padded hex") << "coral_tree" << R"({"colors":{"coral_tree":{"r":10,"g":200,"b":5}}})" << "#0ac805";
    QTest::newRow("black") << "tuna" << R"({"colors":{"tuna":{"r":0,"g":0,"b":0}}})" << "#000000";
    // A patch that is listed but has no colour turns grey. That differs from the last two rows,
    // where the whole report is passed over and the old colour stays.
    QTest::newRow("missing patch object") << "coral_tree" << R"({"colors":{"coral_tree":null}})" << "#d9d9d9";
    QTest::newRow("not detected keeps") << "mako" << R"({"detected":false,"colors":{"mako":{"r":1,"g":2,"b":3}}})"
                                        << "#aabbcc";
    QTest::newRow("without colours keeps") << "mako" << R"({"detected":true})" << "#aabbcc";
  }
  void cardColours() {
    QFETCH(QString, patch);
    QFETCH(QString, card);
    QFETCH(QString, colour);
    QObject* display = s().find("colorCardColorDisplay");
    QVERIFY(display);
    // Gives `mako` a known colour first, so that the rows expecting no change have something to
    // keep.
    s().inject("color_correction", "card", {{"colors", {{"mako", {{"r", 0xaa}, {"g", 0xbb}, {"b", 0xcc}}}}}});
    s().inject("color_correction", "card", Json::parse(card.toStdString()));
    QCOMPARE(Studio::read(display, patch.toLatin1()).value<QColor>().name(), colour);
  }

  // --- left panel ---------------------------------------------------------

 private:
  // The parts of a page or popup are read from its QML properties; one that holds no object gives
  // null.
  static QObject* member(QObject* object, const char* name) { return Studio::read(object, name).value<QObject*>(); }
  void submit(QObject* page) { s().click(qobject_cast<QQuickItem*>(member(page, "mainButton"))); }
  void type(QObject* page, const QString& text) { Studio::write(member(page, "textArea"), "text", text); }
  static bool popupShows(QObject* popup) { return Studio::read(popup, "visible").toBool(); }

  // Opens the help page through the same signal that asks the window for it and returns the page
  // the left panel now shows. A page opened after the panel was closed is a new object, so a case
  // fetches it again instead of keeping the old pointer.
  QObject* openHelp() {
    Q_EMIT s().app->feedback()->openRichMediaFeedback();
    s().settle();
    QObject* view = s().find("leftPanelView");
    return qvariant_cast<QObject*>(Studio::read(view, "currentItem"));
  }

 private Q_SLOTS:
  void emailRule_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("passes");
    QTest::newRow("two dotted runs at two labels") << "ada.lovelace@mail.example" << true;
    QTest::newRow("plain") << "a@b.io" << true;
    QTest::newRow("quoted local part") << R"("ada lovelace"@x.io)" << true;
    QTest::newRow("bracketed IPv4") << "ada@[1.2.3.4]" << true;
    QTest::newRow("two dots in a row") << "a..b@x.io" << false;
    QTest::newRow("no at sign") << "ada.example.com" << false;
    // The last label needs at least two letters: "x.io" passes in the rows above and "x.i" does
    // not.
    QTest::newRow("one-letter final label") << "ada@x.i" << false;
    QTest::newRow("empty") << "" << false;
  }
  void emailRule() {
    QFETCH(QString, address);
    QFETCH(bool, passes);
    QObject* page = openHelp();
    QVERIFY(page);
    QCOMPARE(call(page, "emailValid", address).toBool(), passes);
  }

  void submitSendsTheRequestAndSuccessCloses() {
    auth()->user()->setEmail("ada@tessik.example");
    QObject* page = openHelp();
    QVERIFY(preview()->leftPanelOpened());
    type(page, "the picture is dark");
    s().published();
    submit(page);
    // The whole list is compared, so the request must go out once, after app_crash_reload, with
    // nothing else beside it. The attachment is on unless the user unchecks it.
    QCOMPARE(s().published(),
             QStringList({"ui.app_crash_reload null",
                          R"(ui.submit_rich_media_feedback {"attach_preview":true,"source":"rich_media_feedback","text":"the picture is dark"})"}));
    // The page is locked until the answer arrives, which keeps the same text from being sent
    // twice.
    QCOMPARE(Studio::read(page, "pageEnabled").toBool(), false);
    s().inject("ui", "rich_media_feedback_result", "");
    QCOMPARE(preview()->leftPanelOpened(), false);
    QObject* next = openHelp();
    // A successful request discards the page with its text: the next opening makes a new one with
    // an empty text area.
    QVERIFY(next != page);
    QCOMPARE(Studio::read(Studio::read(next, "textArea").value<QObject*>(), "text").toString(), QString());
  }

  void failedSubmitKeepsThePageAndOffersMail() {
    auth()->user()->setEmail("ada@tessik.example");
    QObject* page = openHelp();
    // These characters have a meaning in a URL: a bare & would begin another query item, a # would
    // cut the rest off as the fragment, and a % would be read as an escape. The text arrives whole
    // only if each is encoded.
    const QString text = "50% dark & blurry #2\nsince today";
    type(page, text);
    submit(page);
    s().inject("ui", "rich_media_feedback_result", "x");
    QCOMPARE(preview()->leftPanelOpened(), true);
    // Unlike after a success, the panel stays open and the page can be used again, so the user can
    // retry with the text still in place.
    QCOMPARE(Studio::read(page, "pageEnabled").toBool(), true);
    QObject* error = member(page, "errorPopup");
    QVERIFY(popupShows(error));
    QCOMPARE(Studio::read(error, "popupId").toString(), QString("error_submit_feedback"));
    // It names the support address the build set, in words on the card.
    const QString contact = QStringLiteral("Failed to submit the request, please contact " TESSIK_SUPPORT_EMAIL);
    QCOMPARE(Studio::read(error, "descriptionText").toString(), contact);
    QVERIFY(visibleText(contact, qvariant_cast<QQuickItem*>(Studio::read(error, "contentItem"))));
    QCOMPARE(Studio::read(member(page, "textArea"), "text").toString(), text);
    // "Email" hands the typed text to the mail program, every character intact.
    clickText("Email", member(page, "errorPopup"));
    const QStringList opened = urls_->take();
    QCOMPARE(opened.size(), 1);
    const QUrl mail(opened.first());
    QCOMPARE(mail.scheme(), QString("mailto"));
    // The query is split while still encoded and the body decoded afterwards. Decoding first would
    // let the typed & end the body early.
    const QString body = QUrlQuery(mail.query(QUrl::FullyEncoded)).queryItemValue("body", QUrl::FullyDecoded);
    // A mail body may use CRLF line ends, so these are evened out first. Only the beginning is
    // compared, as other text may follow what the user typed.
    QVERIFY2(QString(body).replace("\r\n", "\n").startsWith(text), qPrintable(body));
  }

  void uncheckingTheAttachmentAsksAndNoThanksSendsFalse() {
    auth()->user()->setEmail("ada@tessik.example");
    QObject* page = openHelp();
    QObject* box = member(page, "attachCheckbox");
    QCOMPARE(Studio::read(box, "checked").toBool(), true);
    s().click(qobject_cast<QQuickItem*>(box));
    QCOMPARE(Studio::read(box, "checked").toBool(), false);
    // Unchecking the box brings up a question. "No Thanks" closes it and leaves the box unchecked,
    // which the request then reports as false.
    QVERIFY(popupShows(member(page, "attachPopup")));
    clickText("No Thanks", member(page, "attachPopup"));
    QVERIFY(!popupShows(member(page, "attachPopup")));
    type(page, "noise");
    s().published();
    submit(page);
    const QStringList sent = publishedWith("ui.submit_rich_media_feedback");
    QCOMPARE(sent.size(), 1);
    QVERIFY2(sent.first().contains(R"("attach_preview":false)"), qPrintable(sent.first()));
  }

  // The press counts as the first impression even when nothing can be sent.
  void submitWithABadAddressShowsTheErrorOnly() {
    // Cleared beforehand, so that the true read at the end can only come from the press.
    s().app->configController()->ux()->setProperty("firstImpressionShown", false);
    auth()->user()->setEmail("a..b@x.io");
    QObject* page = openHelp();
    type(page, "hello");
    s().published();
    submit(page);
    // Not even the app_crash_reload line that goes before a valid request may appear.
    QCOMPARE(publishedWith("ui."), QStringList());
    QVERIFY(popupShows(member(page, "errorPopup")));
    QCOMPARE(Studio::read(page, "pageEnabled").toBool(), true);
    QCOMPARE(s().app->configController()->ux()->property("firstImpressionShown").toBool(), true);
  }

  // An unanswered request counts as failed after the time-out.
  void unansweredSubmitTimesOut() {
    auth()->user()->setEmail("ada@tessik.example");
    QObject* page = openHelp();
    // The page waits as long as the build says; the case waits less.
    QCOMPARE(Studio::read(member(page, "submitTimeout"), "interval").toInt(), TESSIK_FEEDBACK_SUBMIT_TIMEOUT_MS);
    Studio::write(member(page, "submitTimeout"), "interval", 20);
    type(page, "still waiting");
    submit(page);
    QCOMPARE(Studio::read(page, "pageEnabled").toBool(), false);
    // The page unlocks only when the shortened timer ends, as no answer is sent here. The typed
    // text and the open panel must survive it.
    QTRY_VERIFY_WITH_TIMEOUT(Studio::read(page, "pageEnabled").toBool(), 5000);
    QVERIFY(popupShows(member(page, "errorPopup")));
    QCOMPARE(Studio::read(member(page, "textArea"), "text").toString(), QString("still waiting"));
    QCOMPARE(preview()->leftPanelOpened(), true);
  }

  // Only the tutorial moves on when the help page is left; the tray opens it
  // in any state.
  void leavingTheHelpPage_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("after");
    // Leaving the page in the tutorial leads to Main; the other rows must end in the state they
    // began in.
    QTest::newRow("tutorial") << int(State::Tutorial) << int(State::Main);
    QTest::newRow("main") << int(State::Main) << int(State::Main);
    QTest::newRow("permission check") << int(State::PermissionCheck) << int(State::PermissionCheck);
    QTest::newRow("virtual-camera install") << int(State::VcamInstall) << int(State::VcamInstall);
    QTest::newRow("questionnaire") << int(State::Questionnaire) << int(State::Questionnaire);
  }
  void leavingTheHelpPage() {
    QFETCH(int, state);
    QFETCH(int, after);
    setState(State(state));
    QObject* page = openHelp();
    QVERIFY(preview()->leftPanelOpened());
    // The signal has one QVariant parameter, and invokeMethod needs the full signature, so an
    // empty variant is passed for it.
    QVERIFY(QMetaObject::invokeMethod(page, "backButtonClicked", Q_ARG(QVariant, QVariant())));
    s().settle();
    QCOMPARE(preview()->leftPanelOpened(), false);
    QCOMPARE(auth()->state(), after);
  }

  // --- profiles -----------------------------------------------------------

 private:
  ConfigController* config() { return s().app->configController(); }

  // Delivers the stored profiles as the JSON text they arrive in: an object whose keys are the
  // profile names and whose values are their settings.
  void storedProfiles(const QString& text) {
    Q_EMIT config()->profileInfoEvent(text);
    s().settle();
  }

  // Reads the names in the order in which the popup's list shows them.
  QStringList modelNames() {
    QStringList names;
    for (const QVariant& entry : Studio::read(s().find("profileSelectPopup"), "model").toList()) {
      names.push_back(entry.toMap().value("name").toString());
    }
    return names;
  }

 private Q_SLOTS:
  void storedProfileNames_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");   // the selector's, in the text's order
    QTest::addColumn<QStringList>("listed");  // the list's, Default first
    // The selector keeps the order of the text, and the list sorts: Default goes first and the
    // others follow by name. The entry without a name appears in neither.
    QTest::newRow("sorted, Default first, no empty name")
        << R"({"":{},"b":{},"Default":{},"A":{}})" << QStringList{"b", "Default", "A"}
        << QStringList{"Default", "A", "b"};
    // Upper-case letters sort before lower-case ones, so B comes before a although the text has
    // them the other way round.
    QTest::newRow("case-sensitive order") << R"({"a":{},"B":{}})" << QStringList{"a", "B"} << QStringList{"B", "a"};
    // Texts from the bus that are not an object of profiles are no profiles.
    QTest::newRow("an array") << R"([{"a":{}}])" << QStringList{} << QStringList{};
    QTest::newRow("a number") << "3" << QStringList{} << QStringList{};
    QTest::newRow("null") << "null" << QStringList{} << QStringList{};
    QTest::newRow("not JSON") << "{oops" << QStringList{} << QStringList{};
  }
  void storedProfileNames() {
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    QFETCH(QStringList, listed);
    storedProfiles(text);
    QCOMPARE(Studio::read(s().find("profileSelect"), "profileNames").toStringList(), names);
    QCOMPARE(modelNames(), listed);
    // The profiles arriving count as an unedited state, and that is announced even when the text
    // holds no usable profile.
    QVERIFY(s().published().contains("config.changed false"));
  }

  void profileSummaries_data() {
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("changes");
    // Covers two forms of value: "autoface" is shortened to "face", and the zoom is written as a
    // whole number.
    QTest::newRow("auto face exposure and zoom") << R"({"uvc_set":{"exposure":"autoface","zoom":3}})"
                                                 << "Exposure: face; Zoom: 3; ";
    QTest::newRow("cameraman, one decimal") << R"({"set_cameraman":{"zoom":2.5}})" << "Cameraman: 2.5; ";
    QTest::newRow("other text unchanged") << R"({"uvc_set":{"exposure":"auto"}})" << "Exposure: auto; ";
    QTest::newRow("event order, then key order")
        << R"({"set_blur":{"iteration":4},"awb_gain":{"b_gain":130.4,"r_gain":"120"}})"
        << "Blur: 4.0; AWB-Blue: 130; AWB-Red: 120; ";
    // Settings that the summary does not know are left out; when none remain, the text is "None"
    // rather than empty.
    QTest::newRow("keys outside the table") << R"({"uvc_set":{"hue":3},"set_sharpen":{"ratio":1}})" << "None";
    QTest::newRow("settings not an object") << R"([1,2])" << "None";
    QTest::newRow("an event not an object") << R"({"uvc_set":5})" << "None";
    QTest::newRow("settings null") << "null" << "None";
  }
  void profileSummaries() {
    QFETCH(QString, settings);
    QFETCH(QString, changes);
    // Wraps the row's settings into a single profile, so the model has exactly one entry to read.
    storedProfiles(QString(R"({"P":%1})").arg(settings));
    const QVariantList model = Studio::read(s().find("profileSelectPopup"), "model").toList();
    QCOMPARE(model.size(), 1);
    QCOMPARE(model.first().toMap().value("changes").toString(), changes);
  }

  void nameCheck_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("popup");  // shown, or empty
    QTest::newRow("empty") << "" << "empty_profile_name";
    QTest::newRow("another profile's name") << "Studio" << "duplicate_profile_name";
    // The name is compared with those of the other profiles only, so leaving the current name
    // unchanged is accepted.
    QTest::newRow("its own name") << "Default" << "";
    QTest::newRow("a new name") << "Evening" << "";
  }
  void nameCheck() {
    QFETCH(QString, name);
    QFETCH(QString, popup);
    storedProfiles(R"({"Default":{},"Studio":{}})");
    config()->setProfileName("Default");
    QObject* select = s().find("profileSelect");
    auto* field = qobject_cast<QQuickItem*>(s().find("profileNameField"));
    // The field has the focus before the check, so the case can tell a refused name, which keeps
    // it for another try, from an accepted one, which gives it up.
    field->forceActiveFocus();
    Studio::write(field, "text", name);
    QSignalSpy shown(s().app->popupController(), &PopupController::showPopup);
    const bool ended = call(select, "checkName").toBool();
    // checkName returns true when the editing may end; a refused name gives false and exactly one
    // popup.
    QCOMPARE(ended, popup.isEmpty());
    QCOMPARE(shown.size(), popup.isEmpty() ? 0 : 1);
    if (!popup.isEmpty()) QCOMPARE(shown.first().first().toString(), popup);
    QCOMPARE(field->hasActiveFocus(), !popup.isEmpty());
    // Puts the field back to the stored name and closes the popup, so neither lies in the way of
    // later cases.
    field->setFocus(false);
    Studio::write(field, "text", config()->profileName());
    if (!popup.isEmpty()) Q_EMIT s().app->popupController()->hidePopup(popup);
  }

  void nameTakesTwelveCharacters() {
    storedProfiles(R"({"Default":{}})");
    auto* field = qobject_cast<QQuickItem*>(s().find("profileNameField"));
    Studio::write(field, "text", "");
    field->forceActiveFocus();
    // Sixteen letters are typed one by one. The field takes the first twelve, up to l, and ignores
    // the last four.
    for (QChar c : QString("abcdefghijklmnop")) QTest::keyClick(window(), c.toLatin1());
    QCOMPARE(Studio::read(field, "text").toString(), QString("abcdefghijkl"));
    Studio::write(field, "text", config()->profileName());
    field->setFocus(false);
  }

  void presetFlagsTheProfile() {
    storedProfiles(R"({"Default":{}})");
    // Starts from the unedited state, so the asterisk and the changed label below are due to the
    // preset.
    Q_EMIT config()->profileReseted();
    QCOMPARE(Studio::read(s().find("saveLabel"), "text").toString(), QString("Saved"));
    config()->setProfileSelectOpened(true);
    // The rows can be clicked reliably only when the popup has finished opening.
    QTRY_VERIFY(Studio::read(s().find("profileSelectPopup"), "opened").toBool());
    s().published();
    s().click(s().item("preset_warm"));
    QVERIFY(s().published().contains(R"(config.default_profile "warm")"));
    QTRY_COMPARE(config()->profileSelectOpened(), false);
    // A preset changes the settings but not the stored profile, so the profile counts as edited
    // and can be saved.
    QCOMPARE(config()->isProfileChanged(), true);
    QVERIFY(s().item("profileAsterisk")->isVisible());
    QCOMPARE(Studio::read(s().find("saveLabel"), "text").toString(), QString("Save Change"));
    Q_EMIT config()->profileReseted();
  }

  void choosingAStoredProfile_data() {
    QTest::addColumn<bool>("edited");
    QTest::newRow("without edits switches") << false;
    QTest::newRow("with edits asks first") << true;
  }
  void choosingAStoredProfile() {
    QFETCH(bool, edited);
    storedProfiles(R"({"Default":{},"Studio":{}})");
    config()->setProfileName("Default");
    if (edited) {
      // Emitting the controller's signal is enough to mark the profile as edited; no setting has
      // to change for it.
      Q_EMIT config()->profileChanged();
    } else {
      Q_EMIT config()->profileReseted();
    }
    config()->setProfileSelectOpened(true);
    QTRY_VERIFY(Studio::read(s().find("profileSelectPopup"), "opened").toBool());
    QSignalSpy shown(s().app->popupController(), &PopupController::showPopup);
    s().published();
    s().click(s().item("profileRow_Studio"));
    QTRY_COMPARE(config()->profileSelectOpened(), false);
    if (edited) {
      QCOMPARE(shown.size(), 1);
      QCOMPARE(shown.first().first().toString(), QString("save_profile_reminder"));
      // With edits at stake the switch only waits: the current profile stays, the chosen one is
      // kept as pending, and no new name is published until the reminder is answered.
      QCOMPARE(config()->profileName(), QString("Default"));
      QCOMPARE(config()->pendingNextProfileName(), QString("Studio"));
      QVERIFY(publishedWith("config.profile_name").isEmpty());
    } else {
      QCOMPARE(shown.size(), 0);
      QCOMPARE(config()->profileName(), QString("Studio"));
      QCOMPARE(config()->pendingNextProfileName(), QString());
      QVERIFY(s().published().contains(R"(config.profile_name "Studio")"));
    }
    // Clears the pending name and the edited mark that the row with edits leaves behind.
    config()->setPendingNextProfileName("");
    Q_EMIT config()->profileReseted();
  }

  void reminderSaveThenSwitch() {
    storedProfiles(R"({"Default":{},"Studio":{}})");
    config()->setProfileName("Default");
    Q_EMIT config()->profileChanged();
    // Sets up by hand what choosing a profile with unsaved edits leaves: an edited "Default" and
    // "Studio" waiting.
    config()->setPendingNextProfileName("Studio");
    QSignalSpy hidden(s().app->popupController(), &PopupController::hidePopup);
    s().published();
    Q_EMIT config()->saveProfileHandler();
    s().settle();
    const QStringList sent = s().published();
    // The edits must be saved under the old name. If the switch came first, they would be written
    // to "Studio".
    QVERIFY2(sent.contains(R"(config.save_profile "Default")"), qPrintable(sent.join("; ")));
    QVERIFY(sent.contains("config.changed false"));
    QCOMPARE(hidden.size(), 1);
    QCOMPARE(hidden.first().first().toString(), QString("save_profile_reminder"));
    QCOMPARE(config()->profileName(), QString("Studio"));
    QCOMPARE(config()->pendingNextProfileName(), QString());
    Q_EMIT config()->profileReseted();
  }

  void reminderDiscardThenSwitch() {
    storedProfiles(R"({"Default":{},"Studio":{}})");
    config()->setProfileName("Default");
    Q_EMIT config()->profileChanged();
    config()->setPendingNextProfileName("Studio");
    s().published();
    Q_EMIT config()->resetProfileHandler();
    s().settle();
    const QStringList sent = s().published();
    QVERIFY2(sent.contains(R"(config.profile_name "Studio")"), qPrintable(sent.join("; ")));
    // Switching to the other profile must not leave it marked as edited, so "false" has to be the
    // last word on the bus.
    QCOMPARE(sent.last(), QString("config.changed false"));
    QCOMPARE(config()->profileName(), QString("Studio"));
    QCOMPARE(config()->isProfileChanged(), false);
    QCOMPARE(Studio::read(s().find("profileNameField"), "text").toString(), QString("Studio"));
    config()->setPendingNextProfileName("");
  }

  void editedStateIsAnnounced() {
    // Begins unedited, so the signal that follows is a real change from false to true.
    Q_EMIT config()->profileReseted();
    s().published();
    Q_EMIT config()->profileChanged();
    s().settle();
    QVERIFY(s().published().contains("config.changed true"));
    Q_EMIT config()->profileReseted();
    s().settle();
    QVERIFY(s().published().contains("config.changed false"));
  }

  void saveHintShowsOnce() {
    QObject* hint = s().find("save_profile_hint");
    config()->ux()->setSaveProfileHintShown(false);
    Q_EMIT config()->profileChanged();
    // `shown` says that the hint was answered earlier, not that it is on screen: it is false while
    // the hint asks for the first time, and true at the next edit, after the answer was stored.
    QCOMPARE(Studio::read(hint, "shown").toBool(), false);
    clickText("OK, Got it!", hint);
    QCOMPARE(config()->ux()->saveProfileHintShown(), true);
    Q_EMIT config()->profileChanged();
    QCOMPARE(Studio::read(hint, "shown").toBool(), true);
    Q_EMIT config()->profileReseted();
  }

  // --- guides and popups --------------------------------------------------


 private:
  QObject* guide() { return s().find("guide"); }

 private Q_SLOTS:
  void tutorialOpensTheGuide() {
    s().published();
    setState(State::Tutorial);
    QVERIFY(Studio::read(guide(), "visible").toBool());
    QCOMPARE(Studio::read(guide(), "guideIndex").toInt(), 0);
    // The index counts from 0 and the text from 1, so index 0 reads "1/6". The first page has no
    // previous one, hence the hidden button.
    QCOMPARE(Studio::read(s().find("guideCounter"), "text").toString(), QString("1/6"));
    QCOMPARE(Studio::read(s().find("guidePrev"), "visible").toBool(), false);
    QVERIFY(s().published().contains("ui.tutorial_start {}"));
    QCOMPARE(preview()->tutorialColorTuningOpened(), true);
    // The tutorial opens the preview; closing it starts the guide over.
    QVERIFY(preview()->previewOpened());
    // Moves on to the third page, so that the return to index 0 can be seen. Dropping the
    // published lines makes sure the second tutorial_start is a new one.
    Studio::write(guide(), "guideIndex", 2);
    s().published();
    preview()->setPreviewOpened(false);
    s().settle();
    QCOMPARE(Studio::read(guide(), "guideIndex").toInt(), 0);
    QVERIFY(s().published().contains("ui.tutorial_start {}"));
  }

  void guidePagesSelectTheirTab_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("link");
    QTest::addColumn<int>("y");  // -1: 8 px above the bottom
    QTest::addColumn<int>("height");
    QTest::newRow("1") << 0 << "Raw" << "color-card" << 42 + 4 << 269;
    QTest::newRow("2") << 1 << "Raw" << "lighting-color" << 42 + 270 << 300;
    QTest::newRow("3") << 2 << "Framing" << "cameraman" << 42 + 310 << 255;
    QTest::newRow("4") << 3 << "Framing" << "static-framing" << 42 + 110 << 220;
    QTest::newRow("5") << 4 << "Detail" << "depth-detail" << 42 + 350 << 220;
    // The last page is placed from the bottom: in an area 800 high its y is 800 - 190 - 8 = 602.
    // The other pages have fixed positions.
    QTest::newRow("6") << 5 << "Detail" << "name-badge" << -1 << 190;
  }
  void guidePagesSelectTheirTab() {
    QFETCH(int, index);
    QFETCH(QString, tab);
    QFETCH(QString, link);
    QFETCH(int, y);
    QFETCH(int, height);
    setState(State::Tutorial);
    // Goes to another page first, so that writing the row's index is a change even for index 0,
    // where the guide already stands.
    Studio::write(guide(), "guideIndex", index == 0 ? 1 : 0);
    Studio::write(guide(), "guideIndex", index);
    // Each page at its own place, at once.
    QCOMPARE(Studio::read(guide(), "implicitHeight").toInt(), height);
    const auto* area = qvariant_cast<QQuickItem*>(Studio::read(guide(), "parent"));
    QVERIFY(area);
    QCOMPARE(Studio::read(guide(), "y").toInt(), y >= 0 ? y : int(area->height()) - 190 - 8);
    QCOMPARE(Studio::read(s().find("control"), "selectedTabTag").toString(), tab);
    // Colour tuning belongs to the first page alone and must be closed on the other five.
    QCOMPARE(preview()->tutorialColorTuningOpened(), index == 0);
    QCOMPARE(Studio::read(s().find("guideCounter"), "text").toString(), QString("%1/6").arg(index + 1));
    s().click(s().item("guideLinkButton"));
    QCOMPARE(urls_->take(), QStringList{QUrl(preview()->tutorialUrl() + link).toString(QUrl::FullyEncoded)});
  }

  // The Framing tab, built for guide page 3, shows the virtual camera's set-up
  // hint where the guide's text is: the window's own popups lie above those
  // of its tabs, so the guide stays readable.
  void theGuideLiesAboveTheTabsHint() {
    config()->ux()->setPlusNotificationEnabled(true);
    // Turns the hint off again however the case ends, since it would cover the framing controls
    // that other cases click.
    const auto off = qScopeGuard([this] { config()->ux()->setPlusNotificationEnabled(false); });
    setState(State::Tutorial);
    Studio::write(guide(), "guideIndex", 2);
    QCOMPARE(Studio::read(s().find("control"), "selectedTabTag").toString(), QString("Framing"));
    QObject* plus = s().find("plusGuide");
    QVERIFY(plus);
    QTRY_VERIFY(Studio::read(plus, "visible").toBool());
    const auto popupItem = [](QObject* popup) {
      // A popup is not an item and has no place among the window's items itself. The parent of its
      // content item is what gets painted, so that is what is compared.
      QQuickItem* content = qvariant_cast<QQuickItem*>(Studio::read(popup, "contentItem"));
      return content ? content->parentItem() : nullptr;
    };
    QQuickItem* guideItem = popupItem(guide());
    QQuickItem* plusItem = popupItem(plus);
    // Comparing z and child order says something only between items of the same parent, so this is
    // checked first.
    QVERIFY(guideItem && plusItem && guideItem->parentItem() == plusItem->parentItem());
    // The middle of the guide's text, which the hint covers too.
    const QPointF text = guideItem->mapToScene(QPointF(170, 100));
    QVERIFY(plusItem->contains(plusItem->mapFromScene(text)));
    // Painted in the order of z, and at equal z in the order of the children.
    const QList<QQuickItem*> order = guideItem->parentItem()->childItems();
    const bool guideAbove = guideItem->z() != plusItem->z() ? guideItem->z() > plusItem->z()
                                                            : order.indexOf(guideItem) > order.indexOf(plusItem);
    QVERIFY2(guideAbove, "the hint covers the guide");
  }

  void closingTheGuideEarlyEndsTheTutorial() {
    setState(State::Tutorial);
    // Stands in the middle of the guide: closing it here ends the onboarding and goes straight to
    // Main, without asking for a rating.
    Studio::write(guide(), "guideIndex", 2);
    s().published();
    s().click(s().item("guideClose"));
    QVERIFY(s().published().contains("auth.onboarding_finish {}"));
    QCOMPARE(auth()->state(), int(State::Main));
    QCOMPARE(Studio::read(s().find("firstImpression"), "visible").toBool(), false);
    QCOMPARE(preview()->tutorialColorTuningOpened(), false);
  }

  void finishingTheGuideAsksForARating() {
    setState(State::Tutorial);
    // Index 5 is the last page, so "next" finishes the guide.
    Studio::write(guide(), "guideIndex", 5);
    s().published();
    s().click(s().item("guideNext"));
    QVERIFY(s().published().contains("auth.onboarding_finish {}"));
    QObject* rating = s().find("firstImpression");
    QTRY_VERIFY(Studio::read(rating, "opened").toBool());
    // Unlike closing early, finishing keeps the Tutorial state while the rating is open; sending
    // the rating is what leads to Main.
    QCOMPARE(auth()->state(), int(State::Tutorial));
    Studio::write(rating, "stars", 5);
    // The "excellent" part is there for five stars only, so going down to four hides it again.
    QVERIFY(s().item("excellent")->isVisible());
    Studio::write(rating, "stars", 4);
    QVERIFY(!s().item("excellent")->isVisible());
    Studio::write(rating, "stars", 3);
    s().click(s().item("rateButton"));
    QVERIFY(s().published().contains(R"(ui.submit_first_impression {"options":[],"stars":3,"text":""})"));
    QTRY_VERIFY(!Studio::read(rating, "visible").toBool());
    // The stars go back to 0, so a later opening does not start with the old answer.
    QCOMPARE(Studio::read(rating, "stars").toInt(), 0);
    QCOMPARE(auth()->state(), int(State::Main));
  }

  void rateWithoutStarsSendsNothing() {
    QObject* rating = s().find("firstImpression");
    QMetaObject::invokeMethod(rating, "open");
    QTRY_VERIFY(Studio::read(rating, "opened").toBool());
    s().published();
    s().click(s().item("rateButton"));
    QVERIFY(publishedWith("ui.submit_").isEmpty());
    // The popup stays open and waits for stars, so the case has to close it itself.
    QVERIFY(Studio::read(rating, "visible").toBool());
    QMetaObject::invokeMethod(rating, "close");
  }

  void disconnectWarningClosesOnlyWhenConnected() {
    s().inject("raw", "disconnect", {{"today_disconnect_number", 3}});
    QObject* popup = s().find("disconnectPopup");
    QTRY_VERIFY(Studio::read(popup, "visible").toBool());
    QVERIFY(Studio::read(s().find("disconnectText"), "text").toString().contains("<b>Tessik disconnected 3 time(s) today.</b>"));
    QQuickItem* close = s().item("disconnectClose");
    QCOMPARE(close->opacity(), 0.45);
    QCOMPARE(close->isEnabled(), false);
    QCOMPARE(Studio::read(s().find("connectionState"), "text").toString(), QString("Disconnected"));
    // A click while the camera is disconnected must do nothing, so the popup is still visible
    // afterwards.
    s().click(close);
    QVERIFY(Studio::read(popup, "visible").toBool());
    // The close button follows the connection directly: once the camera is back, it turns opaque
    // and takes the click.
    s().app->rawController()->setIsConnect(true);
    QCOMPARE(close->opacity(), 1.0);
    s().click(close);
    QCOMPARE(s().app->rawController()->showDisconnectPopUp(), false);
    QTRY_VERIFY(!Studio::read(popup, "visible").toBool());
  }

  void hintsAskOnceAndStoreTheAnswer_data() {
    QTest::addColumn<QString>("popup");
    QTest::addColumn<QString>("shownPreference");
    QTest::addColumn<QString>("answerPreference");
    QTest::newRow("auto-hide") << "auto_hide_preview_hint" << "autoHidePreviewHintShown" << "autoHidePreviewEnabled";
    QTest::newRow("open for each call") << "open_for_each_call_hint" << "openForEachCallHintShown"
                                        << "openForEachCallEnabled";
  }
  void hintsAskOnceAndStoreTheAnswer() {
    QFETCH(QString, popup);
    QFETCH(QString, shownPreference);
    QFETCH(QString, answerPreference);
    UxPreferences* ux = config()->ux();
    // The preferences are reached by name, so one body serves both hints. Not yet shown makes the
    // hint ask, and an answer of true beforehand makes the "No" visible as a change.
    ux->setProperty(shownPreference.toLatin1(), false);
    ux->setProperty(answerPreference.toLatin1(), true);
    // Causes the event that each hint waits for: the preview hiding itself, or the main window
    // opening by itself.
    auto trigger = [&] {
      if (popup == "auto_hide_preview_hint") {
        Q_EMIT preview()->autoHide();
      } else {
        Q_EMIT s().app->windowController()->main()->autoOpened();
      }
      s().settle();
    };
    QObject* hint = s().find(popup);
    trigger();
    QCOMPARE(Studio::read(hint, "shown").toBool(), false);
    clickText("No", hint);
    QCOMPARE(ux->property(answerPreference.toLatin1()).toBool(), false);
    QCOMPARE(ux->property(shownPreference.toLatin1()).toBool(), true);
    trigger();
    // The second event finds the stored preference, so the hint counts as shown and does not ask
    // again.
    QCOMPARE(Studio::read(hint, "shown").toBool(), true);
  }
};

// Prepares a known screen and an empty home folder before Qt starts. `dir` is declared first and
// therefore destroyed last, so the files in it outlive the application and the test.
int main(int argc, char** argv) {
  QTemporaryDir dir;
  const QString config = dir.filePath("screen.json");
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly)) return 2;
  file.write(R"({"screens": [{"name": "A", "x": 0, "y": 0, "width": 1920, "height": 1080,
                 "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
  // Closing writes the buffered text to disk; the platform plugin reads the file when the
  // application is made.
  file.close();
  // Must be set before the QApplication exists, since its constructor chooses and loads the
  // platform plugin.
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
  // Settings the program looks up under the home folder start out empty on each run, and the
  // user's own stay untouched.
  qputenv("HOME", dir.path().toUtf8());
  QApplication app(argc, argv);
  MainWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "main_window_qtest.moc"
