// Window companions on three offscreen screens: A 1920x1040 at 0,0, B
// 2560x1400 at 1920,0 and C 1280x1000 at 4480,40, with the cursor moved by the
// test.
#include <QCursor>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/base_window.h"
#include "controllers/auth_controller.h"

using Tessik::Window::BaseWindow;
using State = QAuthState::Enum;

namespace {

// An unknown name ends the program through qFatal, so callers use the result without a null check.
QScreen* screenNamed(const QString& name) {
  for (QScreen* screen : QGuiApplication::screens())
    if (screen->name() == name) return screen;
  qFatal("no screen %s", qPrintable(name));
}

// One companion with its native window, placed on a screen.
struct Fixture {
  // Declared before the companion and so destroyed after it: the companion's links are already
  // gone when a window that is still shown hides itself in its destructor.
  std::unique_ptr<QQuickWindow> window = std::make_unique<QQuickWindow>();
  BaseWindow base{nullptr};

  // Without an auth controller canOpen stays false, which is enough for tests that only attach or
  // validate.
  Fixture(const QString& screen, QRect geometry, AuthController* auth = nullptr) {
    window->setScreen(screenNamed(screen));
    window->setGeometry(geometry);
    if (auth) base.setAuthController(auth);
    // Attached last, so the companion takes the usable area of the right screen at once. Attaching
    // also hides the window, so a test that needs it visible has to show it after the fixture is
    // built.
    base.setQuickWindow(window.get());
  }
  QString screen() const { return window->screen()->name(); }
};

}  // namespace

// Qt Test runs the private slots in order, and a slot with a _data partner once per row. The auth
// controller they share stays in Main, so a test that needs another state makes its own.
class BaseWindowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<AuthController> auth_;

 private Q_SLOTS:
  void initTestCase() {
    // Checks first that the platform took up the configured screens, because the expected
    // positions below are worked out from these areas.
    QCOMPARE(QGuiApplication::screens().size(), 3);
    QCOMPARE(screenNamed("A")->availableGeometry(), QRect(0, 0, 1920, 1040));
    QCOMPARE(screenNamed("B")->availableGeometry(), QRect(1920, 0, 2560, 1400));
    auth_ = std::make_unique<AuthController>(nullptr);
    // Main is among the states a companion allows by default, so a fixture given this controller
    // can open without further setup.
    auth_->setState(int(State::Main));
  }

  void followsTheCursorsScreen_data() {
    QTest::addColumn<QPoint>("cursor");
    QTest::addColumn<bool>("application");
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<QString>("screen");
    // The offset of 100,100 on A is scaled to B: x = 1920 + 2560 * 100 / 1920 = 2053 and y = 0 +
    // 1400 * 100 / 1040 = 134, both quotients truncated.
    QTest::newRow("cursor on B") << QPoint(3000, 700) << true << QPoint(2053, 134) << "B";
    // Source and target areas are equal, so the scaling step is skipped and the window stays where
    // it was.
    QTest::newRow("cursor on own screen") << QPoint(1500, 900) << true << QPoint(100, 100) << "A";
    QTest::newRow("no application") << QPoint(3000, 700) << false << QPoint(100, 100) << "A";
  }
  void followsTheCursorsScreen() {
    QFETCH(QPoint, cursor);
    QFETCH(bool, application);
    QFETCH(QPoint, position);
    QFETCH(QString, screen);
    Fixture f("A", QRect(100, 100, 400, 300), auth_.get());
    if (application) f.base.setApplication(qGuiApp);
    QCursor::setPos(cursor);
    // Fails here, rather than in the placement checks, if the platform did not move the cursor.
    QCOMPARE(QCursor::pos(), cursor);
    // Placed before it shows.
    QPoint atShow;
    QString screenAtShow;
    // The companion is the context object so that this link dies with it. The captured locals are
    // gone before the fixture is, and the window's destructor then signals visibleChanged once
    // more, which must not reach them.
    connect(f.window.get(), &QWindow::visibleChanged, &f.base, [&] {
      atShow = f.window->position();
      screenAtShow = f.screen();
    });
    f.base.open();
    QVERIFY(f.base.isVisible());
    QCOMPARE(atShow, position);
    QCOMPARE(screenAtShow, screen);
    QCOMPARE(f.window->position(), position);
  }

  void opensBesideItsAnchor_data() {
    QTest::addColumn<QString>("anchorScreen");
    QTest::addColumn<bool>("anchorVisible");
    QTest::addColumn<QPoint>("position");
    // Right of the anchor with the margin between: 200 + 800 + 32 = 1032, with the top taken from
    // the anchor. The other rows leave the window at its own 300,400.
    QTest::newRow("visible, same screen") << "A" << true << QPoint(1032, 150);
    QTest::newRow("hidden") << "A" << false << QPoint(300, 400);
    QTest::newRow("other screen geometry") << "B" << true << QPoint(300, 400);
  }
  void opensBesideItsAnchor() {
    QFETCH(QString, anchorScreen);
    QFETCH(bool, anchorVisible);
    QFETCH(QPoint, position);
    const QPoint anchorAt = anchorScreen == "A" ? QPoint(200, 150) : QPoint(2200, 150);
    Fixture anchor(anchorScreen, QRect(anchorAt, QSize(800, 500)), auth_.get());
    // Shown directly, not through the anchor's companion: placement asks only whether the anchor's
    // native window is visible.
    if (anchorVisible) anchor.window->show();
    Fixture f("A", QRect(300, 400, 400, 300), auth_.get());
    f.base.setAnchorWindow(&anchor.base);
    f.base.open();
    QCOMPARE(f.window->position(), position);
  }

  void anchorPlacementIsValidatedAfter() {
    Fixture anchor("A", QRect(900, 150, 800, 500), auth_.get());
    anchor.window->show();
    Fixture f("A", QRect(300, 400, 400, 300), auth_.get());
    f.base.setAnchorWindow(&anchor.base);
    f.base.open();
    // Beside the anchor would be 1732..2131: pulled back to end 33 pixels short.
    QCOMPARE(f.window->position(), QPoint(1919 - 400 - 32, 150));
  }

  void validatePosition_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QPoint>("position");
    // A window beyond the left or top edge lands one margin inside it: 0 + 32 here, and 40 + 32 =
    // 72 for the top of C in the next row.
    QTest::newRow("left of the area") << "A" << QRect(-50, 100, 400, 300) << QPoint(32, 100);
    QTest::newRow("above the area") << "C" << QRect(4580, 10, 400, 300) << QPoint(4580, 72);
    // QRect's right edge is inclusive, so A ends at 1919 and the new left is 1919 - 600 - 32 =
    // 1287. The bottom works alike: 1039 - 300 - 32 = 707.
    QTest::newRow("past the right edge") << "A" << QRect(1500, 100, 600, 300) << QPoint(1287, 100);
    QTest::newRow("past the bottom edge") << "A" << QRect(100, 900, 400, 300) << QPoint(100, 707);
    // A window that does not fit with the margin is not pulled back from the right or bottom, even
    // though this one reaches 2019.
    QTest::newRow("as wide as the area") << "A" << QRect(100, 100, 1920, 300) << QPoint(100, 100);
    // 1888 + 32 equals 1920 and the comparison is strict, so the window does not count as fitting.
    // Width and height are tested together, so the overhanging bottom (1199 against 1039) stays as
    // well.
    QTest::newRow("within the margin of the width, bottom blocked too")
        << "A" << QRect(100, 900, 1888, 300) << QPoint(100, 900);
    QTest::newRow("within the margin of the height") << "A" << QRect(100, 100, 400, 1008) << QPoint(100, 100);
    // The right edge is 1900; once left has moved to 32 the measured width is 1900 - 32 + 1 =
    // 1869, which fits, so the bottom is corrected to 1039 - 200 - 32 = 807. The original width of
    // 1951 would have blocked that.
    QTest::newRow("width from the moved left edge") << "A" << QRect(-50, 900, 1951, 200) << QPoint(32, 807);
    QTest::newRow("inside") << "A" << QRect(100, 100, 400, 300) << QPoint(100, 100);
  }
  void validatePosition() {
    QFETCH(QString, screen);
    QFETCH(QRect, geometry);
    QFETCH(QPoint, position);
    Fixture f(screen, geometry);
    // The row's geometry must have been kept as given, or the expected position would be measured
    // from another start.
    QCOMPARE(f.window->geometry(), geometry);
    QSignalSpy x(f.window.get(), &QWindow::xChanged), y(f.window.get(), &QWindow::yChanged);
    f.base.validatePosition();
    QCOMPARE(f.window->position(), position);
    QCOMPARE(f.window->size(), geometry.size());
    // A window already in place must not be moved at all, not even to the same position.
    if (position == geometry.topLeft()) QCOMPARE(x.count() + y.count(), 0);
  }

  void validatesAgainstTheAnchorsScreen_data() {
    QTest::addColumn<bool>("sameScreen");
    QTest::addColumn<bool>("anchorVisible");
    QTest::addColumn<QPoint>("position");
    QTest::newRow("own screen") << false << true << QPoint(32, 100);
    // With the flag set, -50 is compared with B's left edge, giving 1920 + 32 = 1952. A hidden
    // anchor is ignored and A's edge applies again.
    QTest::newRow("anchor's screen") << true << true << QPoint(1952, 100);
    QTest::newRow("anchor hidden") << true << false << QPoint(32, 100);
  }
  void validatesAgainstTheAnchorsScreen() {
    QFETCH(bool, sameScreen);
    QFETCH(bool, anchorVisible);
    QFETCH(QPoint, position);
    Fixture anchor("B", QRect(2200, 150, 800, 500));
    if (anchorVisible) anchor.window->show();
    Fixture f("A", QRect(-50, 100, 400, 300));
    f.base.setAnchorWindow(&anchor.base);
    QSignalSpy changed(&f.base, &BaseWindow::sameScreenWithAnchorChanged);
    f.base.setSameScreenWithAnchor(sameScreen);
    f.base.setSameScreenWithAnchor(sameScreen);
    // The second, equal call raises nothing, and neither does setting false, which is the initial
    // value.
    QCOMPARE(changed.count(), sameScreen ? 1 : 0);
    f.base.validatePosition();
    QCOMPARE(f.window->position(), position);
  }

  void openedAndClosedCounts() {
    Fixture f("A", QRect(100, 100, 400, 300));
    QSignalSpy opened(&f.base, &BaseWindow::opened), closed(&f.base, &BaseWindow::closed);
    // Returns the counts and resets them, so each comparison below covers only the step just
    // before it.
    auto counts = [&] {
      const QPair<int, int> seen(opened.count(), closed.count());
      opened.clear();
      closed.clear();
      return seen;
    };
    // Before the auth controller is attached, the window cannot open.
    f.base.setQuickWindow(f.window.get());
    QCOMPARE(counts(), qMakePair(0, 1));  // attaching hides it
    f.base.open();
    QCOMPARE(counts(), qMakePair(0, 0));
    f.base.setAuthController(auth_.get());
    f.base.open();
    QCOMPARE(counts(), qMakePair(2, 0));  // the visibility change, then the end of open
    f.base.open();
    // The window is already visible, so show changes nothing and only the signal at the end of
    // open remains.
    QCOMPARE(counts(), qMakePair(1, 0));
    f.base.close();
    // Hiding raises closed through the visibility change, and close raises it again itself. On a
    // window already hidden only the second is left.
    QCOMPARE(counts(), qMakePair(0, 2));
    f.base.close();
    QCOMPARE(counts(), qMakePair(0, 1));
    f.window->show();  // shown or hidden by others (QML) counts too
    f.window->hide();
    QCOMPARE(counts(), qMakePair(1, 1));
  }

  // A shown window hides itself in QWindow's destructor, when it is no
  // QQuickWindow any more: the close is taken from the signal (the asan
  // preset's vptr check stops a read of the window there), and the window is
  // gone afterwards.
  void aShownWindowDeletedWhileAttachedIsReportedClosed() {
    Fixture f("A", QRect(100, 100, 400, 300), auth_.get());
    f.base.open();
    QVERIFY(f.base.isVisible());
    // Created after open, so the spies see only what the deletion causes.
    QSignalSpy opened(&f.base, &BaseWindow::opened), closed(&f.base, &BaseWindow::closed);
    f.window.reset();
    QCOMPARE(closed.count(), 1);
    QCOMPARE(opened.count(), 0);
    QCOMPARE(f.base.quickWindow(), nullptr);
    QVERIFY(!f.base.isVisible());
  }

  void whoAskedIsSignalledEvenWhenNothingOpens() {
    Fixture f("A", QRect(100, 100, 400, 300));  // no auth controller
    QSignalSpy autoOpened(&f.base, &BaseWindow::autoOpened), manual(&f.base, &BaseWindow::manualOpened),
        will(&f.base, &BaseWindow::willBeOpened);
    // A list of allowed states does not help while no controller supplies a state to look up in
    // it.
    f.base.setAllowedStates({0, 1, 3, 4, 5, 6, 7});
    QVERIFY(!f.base.canOpen());
    f.base.autoOpen();
    f.base.manualOpen();
    QCOMPARE(autoOpened.count(), 1);
    QCOMPARE(manual.count(), 1);
    // open returns before willBeOpened when the state forbids it, so nobody places a window that
    // will not show.
    QCOMPARE(will.count(), 0);
    QVERIFY(!f.base.isVisible());
    f.base.setAuthController(auth_.get());
    // With a controller attached, an empty list still refuses every state.
    f.base.setAllowedStates({});
    QVERIFY(!f.base.canOpen());
    f.base.setAllowedStates({int(State::Main)});
    QVERIFY(f.base.canOpen());
  }

  void stateOutsideTheAllowedOnesCloses() {
    // A controller of its own, because the state changes here and the shared one has to stay in
    // Main for the other tests.
    AuthController auth(nullptr);
    auth.setState(int(State::Main));
    Fixture f("A", QRect(100, 100, 400, 300), &auth);
    f.base.open();
    QVERIFY(f.base.isVisible());
    QSignalSpy closed(&f.base, &BaseWindow::closed), opened(&f.base, &BaseWindow::opened);
    auth.setState(int(State::PermissionCheck));
    QVERIFY(!f.base.isVisible());
    // A lower bound, as one close of a visible window raises the signal more than once.
    QVERIFY(closed.count() >= 1);
    auth.setState(int(State::Main));
    QVERIFY(!f.base.isVisible());  // reopening is the window controller's
    QCOMPARE(opened.count(), 0);
  }

  void reportsTheUsableAreaOfItsScreen() {
    Fixture f("A", QRect(100, 100, 400, 300));
    auto area = [&] {
      return QRect(f.base.screenX(), f.base.screenY(), f.base.screenWidth(), f.base.screenHeight());
    };
    QCOMPARE(area(), QRect(0, 0, 1920, 1040));
    QSignalSpy x(&f.base, &BaseWindow::screenXChanged), y(&f.base, &BaseWindow::screenYChanged),
        w(&f.base, &BaseWindow::screenWidthChanged), h(&f.base, &BaseWindow::screenHeightChanged),
        screen(&f.base, &BaseWindow::screenChanged);
    auto counts = [&] {
      const QList<int> seen{int(x.count()), int(y.count()), int(w.count()), int(h.count())};
      x.clear(), y.clear(), w.clear(), h.clear();
      return seen;
    };
    // A task bar appears on A: only what changed is signalled, once.
    Q_EMIT screenNamed("A")->availableGeometryChanged(QRect(0, 0, 1920, 1000));
    QCOMPARE(area(), QRect(0, 0, 1920, 1000));
    QCOMPARE(counts(), (QList<int>{0, 0, 0, 1}));
    Q_EMIT screenNamed("A")->availableGeometryChanged(QRect(10, 20, 1900, 990));
    QCOMPARE(counts(), (QList<int>{1, 1, 1, 1}));
    // Moved to B: B's area, and A is no longer listened to.
    f.window->setScreen(screenNamed("B"));
    QCOMPARE(screen.count(), 1);
    QCOMPARE(area(), QRect(1920, 0, 2560, 1400));
    // Discards the signals of the move to B, so the next comparison shows only whether A is still
    // heard.
    counts();
    Q_EMIT screenNamed("A")->availableGeometryChanged(QRect(0, 0, 1000, 1000));
    QCOMPARE(area(), QRect(1920, 0, 2560, 1400));
    QCOMPARE(counts(), (QList<int>{0, 0, 0, 0}));
  }
};

int main(int argc, char** argv) {
  // Lives until main returns, so the configuration file is there while the platform plugin reads
  // it.
  QTemporaryDir dir;
  const QString config = dir.filePath("screens.json");
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly)) return 2;
  file.write(R"({"screens": [
    {"name": "A", "x": 0, "y": 0, "width": 1920, "height": 1040, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
    {"name": "B", "x": 1920, "y": 0, "width": 2560, "height": 1400, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
    {"name": "C", "x": 4480, "y": 40, "width": 1280, "height": 1000, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
  ]})");
  // Closed before the application starts, so the whole text is on disk when it is read.
  file.close();
  // Both variables must be set before QGuiApplication is constructed, which is when the platform
  // plugin is loaded and creates the screens.
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
  qputenv("QT_QUICK_BACKEND", "software");
  QGuiApplication app(argc, argv);
  BaseWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "base_window_qtest.moc"
