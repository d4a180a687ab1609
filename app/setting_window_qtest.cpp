// The settings window opens on a chosen page: the page is set (and signalled)
// before the window is placed and shown, also when the window may not open.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QtTest>
#include <memory>

#include "app/setting_window.h"
#include "bus/qt/qml_engine.h"
#include "controllers/auth_controller.h"

using Tessik::Window::QSettingPage;
using Tessik::Window::SettingWindow;
using Page = QSettingPage::Enum;
using State = QAuthState::Enum;

class SettingWindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Each row gives a starting state, page and visibility, one call, then the page, the signals in
  // their exact order and the visibility expected after it.
  void pages_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("startPage");
    QTest::addColumn<bool>("startVisible");
    QTest::addColumn<QString>("call");  // "open N", "open" or "write N"
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<bool>("visible");
    const int main = int(State::Main);
    const QStringList changedThenOpened{"pageChanged", "willBeOpened"};
    QTest::newRow("Updates over General") << main << int(Page::General) << false << "open 1" << 1
                                          << changedThenOpened << true;
    // General is already 2, so storing it raises no pageChanged, yet the opening is still
    // announced.
    QTest::newRow("General again") << main << int(Page::General) << false << "open 2" << 2
                                   << QStringList{"willBeOpened"} << true;
    QTest::newRow("General again, visible") << main << int(Page::General) << true << "open 2" << 2
                                            << QStringList{"willBeOpened"} << true;
    // open() without a number goes to page 0, not back to the page last shown: 5 becomes 0, hence
    // pageChanged comes first.
    QTest::newRow("no page from Badge") << main << int(Page::Badge) << false << "open" << 0 << changedThenOpened
                                        << true;
    QTest::newRow("QML writes Advanced") << main << int(Page::Tessik) << true << "write 3" << 3
                                         << QStringList{"pageChanged"} << true;
    // Outside Main the page still moves from 2 to 5, but no willBeOpened follows and the window
    // stays hidden.
    QTest::newRow("onboarding, Badge") << int(State::Onboarding) << int(Page::General) << false << "open 5" << 5
                                       << QStringList{"pageChanged"} << false;
    QTest::newRow("out of range kept") << main << int(Page::Tessik) << false << "write 17" << 17
                                       << QStringList{"pageChanged"} << false;
  }
  void pages() {
    QFETCH(int, state);
    QFETCH(int, startPage);
    QFETCH(bool, startVisible);
    QFETCH(QString, call);
    QFETCH(int, page);
    QFETCH(QStringList, events);
    QFETCH(bool, visible);
    AuthController auth(nullptr);
    // The preparation runs in Main so that a row with startVisible can really open the window; the
    // row's own state is set only afterwards.
    auth.setState(int(State::Main));
    QQuickWindow window;
    SettingWindow setting(nullptr);
    setting.setAuthController(&auth);
    setting.setQuickWindow(&window);
    setting.setPage(startPage);
    if (startVisible) setting.open(startPage);
    auth.setState(state);
    QStringList seen;
    // Connected after the preparation, so that the signals of the first setPage and open don't end
    // up in `seen`.
    connect(&setting, &SettingWindow::pageChanged, this, [&] { seen << "pageChanged"; });
    connect(&setting, &SettingWindow::willBeOpened, this, [&] { seen << "willBeOpened"; });
    // "open 1" splits into two words and "open" into one, which picks the overload; "write" is
    // recognised by its first word.
    const QStringList words = call.split(' ');
    if (words[0] == "write") {
      QVERIFY(setting.setProperty("page", words[1].toInt()));  // the QML write
    } else if (words.size() == 2) {
      setting.open(words[1].toInt());
    } else {
      setting.open();
    }
    QCOMPARE(setting.page(), page);
    QCOMPARE(seen, events);
    QCOMPARE(setting.isVisible(), visible);
  }

  // Follows one binding through an equal and a different write: the page reads 2 from the source,
  // stays bound after setPage(2), and so follows the source to 3. Opening on 5 differs from 3 and
  // cuts the binding, so the source's last change to 1 no longer reaches the page.
  void bindingDroppedByADifferentWrite() {
    SettingWindow setting(nullptr);
    QProperty<int> source{int(Page::General)};
    setting.bindablePage().setBinding([&] { return source.value(); });
    QCOMPARE(setting.page(), 2);
    setting.setPage(2);  // equal: the binding stays
    source = int(Page::Advanced);
    QCOMPARE(setting.page(), 3);
    setting.open(int(Page::Badge));  // no window: only the page moves
    source = int(Page::Updates);
    QCOMPARE(setting.page(), 5);
  }

  void settingPageResolvesInQml() {
    SettingWindow setting(nullptr);
    QQmlComponent component(&qmlEngine());
    component.setData(R"(import QtQml
import Tessik.Window.SettingPage
QtObject {
  property int updates: SettingPage.Updates
  property int badge: SettingPage.Badge
})",
                      QUrl("inline.qml"));
    // create() returns null when the import or a property fails to compile, and errorString() then
    // gives the reason in the failure message.
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    QCOMPARE(object->property("updates").toInt(), 1);
    QCOMPARE(object->property("badge").toInt(), 5);
  }
};

// The Q_OBJECT class is defined in this .cpp, so the moc output has to be included after it.
QTEST_MAIN(SettingWindowTest)
#include "setting_window_qtest.moc"
