// The resolution-warning, referral and animation-keyboard windows as the
// program loads them: real controllers over the bus with a peer endpoint,
// offscreen. Each case clicks what a user clicks and reads what the window
// shows, what it publishes, what it applies and what it opens; no QML warning
// may appear in any of them.
#include <QApplication>
#include <QClipboard>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QtTest>
#include <memory>

#include <nlohmann/json.hpp>

#include "studio_rig.h"

using State = QAuthState::Enum;
using studio_testing::Studio;

namespace {

// Fills are compared as text with what QColor::name() returns, so these have to stay lower-case
// "#rrggbb".
const char* const kIdleFill = "#feb8b8";
const char* const kReadyFill = "#fc1414";

}  // namespace

// All cases share one Studio and its windows, set up once in initTestCase, and Qt Test runs init
// and cleanup around each data row. Resolutions, ticks and the referral link therefore carry over
// from case to case. Each case sets the values it depends on, and those that tick boxes leave them
// unticked at the end.
class OtherWindowsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Studio> studio_;
  // Holds the addresses the program asks to open. Reading them with take() also empties the list,
  // so a later take() returns just what was opened since.
  std::unique_ptr<studio_testing::UrlCatcher> urls_;

  Studio& s() { return *studio_; }
  Tessik::Window::WindowController* windows() { return s().app->windowController(); }
  Tessik::System::RawController* raw() { return s().app->rawController(); }
  QQuickWindow* warning() { return windows()->resolutionWarning()->quickWindow(); }
  QQuickWindow* referral() { return windows()->referral()->quickWindow(); }
  QQuickWindow* keyboard() { return windows()->animationKeyboard()->quickWindow(); }

  // The first item of that name in the window.
  static QQuickItem* find(QQuickWindow* window, const QString& name) { return find(window->contentItem(), name); }
  // A null parent gives null back, so lookups can be nested and a miss in the inner one passes
  // through the outer one. The warning names the item that was not found.
  static QQuickItem* find(QQuickItem* within, const QString& name) {
    if (!within) return nullptr;
    QQuickItem* item = studio_testing::findItem(within, name);
    if (!item) qWarning("no %s in %s", qPrintable(name), qPrintable(within->objectName()));
    return item;
  }
  // QColor::name() leaves out the alpha channel, so two fills that differ only in opacity compare
  // as equal here.
  static QString colour(QObject* item) { return Studio::read(item, "color").value<QColor>().name(); }

  // A failed QVERIFY returns from this helper only. The case is marked as failed, but its next
  // lines still run.
  void show(QQuickWindow* window) {
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
  }

  // The resolution warning's parts.
  QQuickItem* box(int i) {
    // The data rows refer to boxes by their position here, so reordering the names changes what
    // each row clicks. The index must be 0 to 2.
    static const char* const names[] = {"resourceBox", "laggyBox", "useCaseBox"};
    return find(warning(), QString::fromLatin1(names[i]));
  }
  // The named item only loads the button. The button itself, with its text and color, is in the
  // loader's "item" property, and the result is null if that holds no QQuickItem.
  QQuickItem* button(const char* loader) {
    return qvariant_cast<QQuickItem*>(Studio::read(find(warning(), QString::fromLatin1(loader)), "item"));
  }
  bool ticked(int i) { return Studio::read(box(i), "checked").toBool(); }
  void setPending(const QString& resolution) {
    raw()->writePendingResolution(resolution);
    s().settle();
  }

  // The link arrives the way the program gets it, as a user_info message on the bus, and not
  // through a setter. The comparison confirms it reached the controller before a window is judged
  // by it.
  void setLink(const QString& link) {
    s().inject("auth", "user_info", {{"referral_link", link.toStdString()}});
    QCOMPARE(windows()->refLink(), link);
  }

 private Q_SLOTS:
  void initTestCase() {
    studio_testing::collectWarnings();
    studio_ = std::make_unique<Studio>();
    urls_ = std::make_unique<studio_testing::UrlCatcher>();
    // The message is copied into a std::string because QVERIFY2 needs a null-terminated text. The
    // temporary lives until the check has finished.
    QVERIFY2(s().app->windowsStatus().ok(), std::string(s().app->windowsStatus().message()).c_str());
    s().app->authController()->setState(int(State::Main));
    s().settle();
    // If this fails, Qt Test runs none of the cases, which is why they use the three windows
    // without checking them for null.
    QVERIFY(warning() && referral() && keyboard());
  }

  // Both results are dropped on purpose: reading them empties the lists, so a case sees only what
  // it published or opened itself.
  void init() {
    studio_testing::warnings().clear();
    s().published();
    urls_->take();
  }

  // Whatever a case drove, the documents said nothing about it.
  void cleanup() {
    // The list is taken before the windows close, so it holds what the case itself brought about.
    // The check comes last because a failing QVERIFY2 returns at once, and the windows have to be
    // closed for the next case either way.
    const QStringList seen = std::exchange(studio_testing::warnings(), {});
    windows()->close();
    s().settle();
    QVERIFY2(seen.isEmpty(), qPrintable(seen.join("\n")));
  }

  void cleanupTestCase() {
    // Taken down in the reverse order of initTestCase.
    urls_.reset();
    studio_.reset();
  }

  // --- resolution warning ---------------------------------------------------

  void warningNamesThePendingResolution_data() {
    QTest::addColumn<QString>("pending");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("resources");
    QTest::newRow("1080p") << "1920 x 1080" << "Use 1080p Anyways" << "1080p will consume 220% more system resources.";
    QTest::newRow("1440p") << "2560 x 1440" << "Use 1440p Anyways" << "1440p will consume 220% more system resources.";
    QTest::newRow("4k") << "3840 x 2160" << "Use 4k Anyways" << "4k will consume 900% more system resources.";
    // With no " x " part the value must still be named 4k, so the width alone has to be enough.
    QTest::newRow("no height") << "3840" << "Use 4k Anyways" << "4k will consume 900% more system resources.";
  }
  void warningNamesThePendingResolution() {
    QFETCH(QString, pending);
    QFETCH(QString, label);
    QFETCH(QString, resources);
    // The window is shown with another resolution pending and gets the row's value afterwards, so
    // its texts have to change while it is open.
    setPending(QStringLiteral("1280 x 720"));
    show(warning());
    setPending(pending);
    QCOMPARE(Studio::read(button("highButton"), "text").toString(), label);
    QCOMPARE(Studio::read(box(0), "text").toString(), resources);
  }

  // Clicks on the boxes by index (a box clicked twice is unticked again), then
  // one on the higher resolution's button.
  void higherResolutionOnlyWithAllThreeTicked_data() {
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QString>("fill");
    QTest::addColumn<bool>("applied");
    QTest::newRow("none") << QList<int>{} << kIdleFill << false;
    QTest::newRow("two of three") << QList<int>{0, 2} << kIdleFill << false;
    // The order 2, 0, 1 shows that the sequence of ticking does not matter.
    QTest::newRow("all three") << QList<int>{2, 0, 1} << kReadyFill << true;
    // Box 1 is clicked twice and ends unticked, so only 0 and 2 remain and the button has to stay
    // idle.
    QTest::newRow("three, one taken back") << QList<int>{0, 1, 2, 1} << kIdleFill << false;
  }
  void higherResolutionOnlyWithAllThreeTicked() {
    QFETCH(QList<int>, clicks);
    QFETCH(QString, fill);
    QFETCH(bool, applied);
    // The applied resolution starts different from the pending one, so the comparison after the
    // click can tell whether the click was accepted.
    raw()->writeResolution(QStringLiteral("1280 x 720"));
    setPending(QStringLiteral("1920 x 1080"));
    show(warning());
    for (int i : clicks) s().click(box(i));
    QCOMPARE(colour(button("highButton")), fill);
    // Clicked in the idle rows too: there the click must change neither the resolution nor the
    // window's visibility.
    s().click(button("highButton"));
    QCOMPARE(raw()->resolution(), applied ? QStringLiteral("1920 x 1080") : QStringLiteral("1280 x 720"));
    QCOMPARE(warning()->isVisible(), !applied);
    if (applied) {
      // Cleared for the next time.
      for (int i = 0; i < 3; ++i) QVERIFY(!ticked(i));
      QCOMPARE(colour(button("highButton")), kIdleFill);
    } else {
      // Left for the user to finish.
      for (int i = 0; i < 3; ++i) QCOMPARE(ticked(i), clicks.count(i) % 2 == 1);
      // Ticks outlive the closing of the window, so they are removed by hand. Otherwise "two of
      // three" would leave 0 and 2 ticked, and the next row's clicks on 2, 0, 1 would untick those
      // two and leave only box 1 ticked.
      for (int i = 0; i < 3; ++i) {
        if (ticked(i)) s().click(box(i));
      }
    }
  }

  void use720pAppliesItAndClears() {
    raw()->writeResolution(QStringLiteral("3840 x 2160"));
    setPending(QStringLiteral("3840 x 2160"));
    show(warning());
    // With all three ticked the higher resolution could be applied as well, so the result shows
    // that the low button ignores both the ticks and the pending 4k value.
    for (int i : {0, 1, 2}) s().click(box(i));
    s().click(button("lowButton"));
    QCOMPARE(raw()->resolution(), QStringLiteral("1280 x 720"));
    QVERIFY(!warning()->isVisible());
    for (int i = 0; i < 3; ++i) QVERIFY(!ticked(i));
    QCOMPARE(colour(button("highButton")), kIdleFill);
  }

  void closeDotKeepsTheTicks() {
    raw()->writeResolution(QStringLiteral("1280 x 720"));
    setPending(QStringLiteral("1920 x 1080"));
    show(warning());
    for (int i : {0, 1}) s().click(box(i));
    s().click(find(warning(), QStringLiteral("closeDot")));
    QVERIFY(!warning()->isVisible());
    QCOMPARE(raw()->resolution(), QStringLiteral("1280 x 720"));
    show(warning());
    QVERIFY(ticked(0) && ticked(1) && !ticked(2));
    // The low button clears the ticks kept above, so the next case starts with none.
    s().click(button("lowButton"));
  }

  // "Click here" in the second bullet opens the page on processing resolutions.
  void learnMoreLinkOpensInTheBrowser() {
    show(warning());
    // The bullets are numbered from zero, so bullet1 is the second one. Its text sits behind a
    // loader, like the buttons.
    auto* text = qvariant_cast<QQuickItem*>(Studio::read(find(find(warning(), "bullet1"), "bulletText"), "item"));
    QVERIFY(text);
    // The first spot over the link, scanning the text's lines.
    QPointF spot(-1, -1);
    QString link;
    // Probes every fourth pixel in both directions, starting at 2. The break leaves only the inner
    // loop; the outer one ends because spot.x() is no longer negative. That also keeps the found
    // address in link, which another probe would overwrite.
    for (qreal y = 2; y < text->height() && spot.x() < 0; y += 4) {
      for (qreal x = 2; x < text->width(); x += 4) {
        // Called by name because the class behind QML's Text is not part of Qt's public C++ API.
        // linkAt returns an empty string where there is no link.
        QMetaObject::invokeMethod(text, "linkAt", Q_RETURN_ARG(QString, link), Q_ARG(qreal, x), Q_ARG(qreal, y));
        if (!link.isEmpty()) {
          spot = QPointF(x, y);
          break;
        }
      }
    }
    QVERIFY2(spot.x() >= 0, "no link in the text");
    QCOMPARE(QUrl(link).scheme(), QStringLiteral("https"));
    // The spot is in the text's own coordinates while mouseClick expects the window's, hence the
    // mapping. The click has to land on this exact point, not just somewhere on the item.
    QTest::mouseClick(warning(), Qt::LeftButton, Qt::NoModifier, text->mapToScene(spot).toPoint());
    s().settle();
    QCOMPARE(urls_->take(), QStringList{QUrl(link).toString(QUrl::FullyEncoded)});
  }

  // --- referral -------------------------------------------------------------

  // Each share picture opens its network's address with the link as one whole
  // query value, whatever the link holds.
  void shareLinksCarryTheWholeLink_data() {
    QTest::addColumn<QString>("link");
    QTest::newRow("plain") << "https://tessik.example/r/ABC123";
    // Put in unescaped, "&B=1" would become a key of its own and "#top" a fragment, so the link's
    // value would end at "code=A".
    QTest::newRow("with & and #") << "https://tessik.example/r?code=A&B=1#top";
    // The "%25" has to come back as "%25". If the percent sign were not escaped again, decoding
    // would give "50%+x y".
    QTest::newRow("with % and +") << "https://tessik.example/r?c=50%25+x y";
    // With no link the key must still be there, with an empty value.
    QTest::newRow("empty") << "";
  }
  void shareLinksCarryTheWholeLink() {
    QFETCH(QString, link);
    setLink(link);
    show(referral());
    QCOMPARE(Studio::read(Studio::read(find(referral(), "linkBox"), "textField").value<QObject*>(), "text").toString(),
             link);
    // What each picture's address must hold: its path, the exact query keys in order, and which of
    // those keys carries the link.
    struct Network {
      const char* picture;
      const char* path;
      QStringList keys;
      const char* linkKey;
    };
    const Network networks[] = {
        {"twitterShare", "/intent/tweet", {"url", "text"}, "url"},
        {"facebookShare", "/sharer/sharer.php", {"u"}, "u"},
        {"linkedinShare", "/shareArticle", {"mini", "url"}, "url"},
    };
    for (const Network& network : networks) {
      s().click(find(referral(), network.picture));
      // Taken after each click, so every network is judged by its own address alone.
      const QStringList opened = urls_->take();
      QCOMPARE(opened.size(), 1);
      // Strict parsing rejects a badly escaped address, where the default mode would try to repair
      // it.
      const QUrl url(opened.first(), QUrl::StrictMode);
      QVERIFY2(url.isValid(), qPrintable(opened.first()));
      QCOMPARE(url.scheme(), QStringLiteral("https"));
      QVERIFY(!url.host().isEmpty());
      QCOMPARE(url.path(), QString::fromLatin1(network.path));
      QVERIFY2(!url.hasFragment(), qPrintable(opened.first()));
      const QUrlQuery query(url);
      QStringList keys;
      for (const auto& item : query.queryItems()) keys.push_back(item.first);
      // Compares the whole list, so an extra key split off from the link fails as surely as a
      // missing one.
      QCOMPARE(keys, network.keys);
      QCOMPARE(query.queryItemValue(network.linkKey, QUrl::FullyDecoded), link);
    }
    // The fixed parts around the link.
    QCOMPARE(QUrlQuery(Studio::read(referral(), "linkedinURL").toUrl()).queryItemValue("mini"), QStringLiteral("true"));
    // The text is read fully decoded, so "$25 off" can be looked for as the user would see it.
    const QString text = QUrlQuery(Studio::read(referral(), "twitterURL").toUrl()).queryItemValue("text", QUrl::FullyDecoded);
    QVERIFY2(text.contains(QStringLiteral("$25 off")), qPrintable(text));
  }

  // "Copied" stays one second from the first click: a second click does not
  // extend it. The second's end is brought about by hand.
  void copyLinkPutsTheLinkOnTheClipboard() {
    const QString link = QStringLiteral("https://tessik.example/r?code=A&B=1");
    setLink(link);
    show(referral());
    // Puts another text there first, so finding the link afterwards proves that the click wrote
    // it.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    QQuickItem* copy = find(referral(), "copyButton");
    QObject* label = find(referral(), "copyLabel");
    // A QML Timer is a plain object and not a visual item, so find() cannot reach it.
    QObject* timer = referral()->findChild<QObject*>(QStringLiteral("copiedTimer"));
    QVERIFY(timer);
    QCOMPARE(Studio::read(timer, "interval").toInt(), 1000);
    QCOMPARE(Studio::read(timer, "repeat").toBool(), false);
    // Counts each change of running. The first click's start makes one; a restart by the second
    // click would add a stop and a start and make it three.
    QSignalSpy runs(timer, SIGNAL(runningChanged()));
    s().click(copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), link);
    QCOMPARE(Studio::read(label, "text").toString(), QStringLiteral("Copied"));
    QCOMPARE(colour(copy), QStringLiteral("#3cb043"));
    s().click(copy);
    QCOMPARE(Studio::read(label, "text").toString(), QStringLiteral("Copied"));
    // Started once by the first click, never stopped or started again since.
    QCOMPARE(runs.count(), 1);
    QVERIFY(Studio::read(timer, "running").toBool());
    // What the timer does when its second is up.
    QVERIFY(QMetaObject::invokeMethod(timer, "stop"));
    // The signal is raised directly, so the case does not wait out the second.
    QVERIFY(QMetaObject::invokeMethod(timer, "triggered"));
    s().settle();
    QCOMPARE(Studio::read(label, "text").toString(), QStringLiteral("Copy Link"));
    // One start and the stop by hand. Putting the label back must not set the timer going again.
    QCOMPARE(runs.count(), 2);
    QCOMPARE(colour(copy), QStringLiteral("#111115"));
    QCOMPARE(QGuiApplication::clipboard()->text(), link);
  }

  // Referral and main window take turns: showing one hides the other, and the close button brings
  // the main window back.
  void closeGoesBackToTheMainWindow() {
    show(referral());
    QVERIFY(!windows()->main()->isVisible());
    s().click(find(referral(), "closeButton"));
    QVERIFY(!referral()->isVisible());
    QVERIFY(windows()->main()->isVisible());
  }

  // --- animation keyboard ---------------------------------------------------

  void eachButtonPlaysItsAnimation_data() {
    // The animation value serves twice, as the end of the button's object name and as the
    // published argument. The tooltip is a text of its own and not derived from it, as "thumbs_up"
    // and "Thumb Up" show.
    QTest::addColumn<QString>("animation");
    QTest::addColumn<QString>("emoji");
    QTest::addColumn<QString>("tooltip");
    QTest::newRow("👏") << "clapping_hands" << "👏" << "Clapping Hands";
    QTest::newRow("👍") << "thumbs_up" << "👍" << "Thumb Up";
    QTest::newRow("👌") << "ok_hand" << "👌" << "OK Hand";
    QTest::newRow("💖") << "red_heart" << "💖" << "Red Heart";
    QTest::newRow("💯") << "hundred_points" << "💯" << "Hundred Points";
    QTest::newRow("😥") << "crying_face" << "😥" << "Crying Face";
    QTest::newRow("😍") << "smiling_face_with_heart_eyes" << "😍" << "Smiling Face with Heart Eyes";
    QTest::newRow("🥳") << "partying_face" << "🥳" << "Partying Face";
    QTest::newRow("😷") << "mask" << "😷" << "Mask";
  }
  void eachButtonPlaysItsAnimation() {
    QFETCH(QString, animation);
    QFETCH(QString, emoji);
    QFETCH(QString, tooltip);
    show(keyboard());
    QQuickItem* button = find(keyboard(), "animation_" + animation);
    QVERIFY(button);
    QCOMPARE(Studio::read(button, "tooltipText").toString(), tooltip);
    // Relies on the emoji being the button's last child, so a child added after it would be read
    // instead.
    QCOMPARE(Studio::read(button->childItems().last(), "text").toString(), emoji);
    // Drawn from the colour emoji font, not as a monochrome outline.
    const QPointF corner = button->mapToScene(QPointF(0, 0));
    // Cuts the button out of the window's picture. Scene coordinates are used as image pixels,
    // which fits a device pixel ratio of 1.
    const QImage drawn = keyboard()->grabWindow().copy(QRectF(corner, button->size()).toRect());
    int coloured = 0;
    for (int y = 0; y < drawn.height(); ++y) {
      for (int x = 0; x < drawn.width(); ++x) {
        const QColor c = drawn.pixelColor(x, y);
        // Adds one for each pixel that is both strongly coloured and bright, on scales of 0 to
        // 255. Greys have a saturation of 0, and the brightness test keeps out dark pixels, whose
        // saturation can be high. For example, #fc1414 counts, while #111115 with a value of 21
        // does not.
        coloured += c.hsvSaturation() > 120 && c.value() > 120;
      }
    }
    QVERIFY2(coloured >= 20, qPrintable(QString("%1 coloured pixels").arg(coloured)));
    s().click(button);
    // The list has to match as a whole, so one click publishes exactly one message.
    QCOMPARE(s().published(), QStringList{"animation.show \"" + animation + "\""});
  }

  void plusAsksForAnAnimationByMail() {
    show(keyboard());
    s().click(find(keyboard(), "requestAnimation"));
    const QStringList opened = urls_->take();
    QCOMPARE(opened.size(), 1);
    const QUrl url(opened.first());
    QCOMPARE(url.scheme(), QStringLiteral("mailto"));
    QCOMPARE(QUrlQuery(url).queryItemValue("subject", QUrl::FullyDecoded), QStringLiteral("Request a Tessik Animation"));
    // queryItemValue also gives an empty string for an absent key, so this accepts a missing body
    // as well as an empty one.
    QCOMPARE(QUrlQuery(url).queryItemValue("body", QUrl::FullyDecoded), QString());
    QVERIFY(s().published().isEmpty());
  }

  // By hand it goes back to the tray corner of the main window's screen; by
  // the program it stays where the user dragged it.
  void keyboardReturnsToTheCornerWhenOpenedByHand() {
    auto* object = windows()->animationKeyboard();
    auto* main = windows()->main();
    QVERIFY(keyboard()->flags() & Qt::WindowStaysOnTopHint);
    object->manualOpen();
    QVERIFY(QTest::qWaitForWindowExposed(keyboard()));
    QVERIFY(main->screenWidth() > 0 && main->screenHeight() > 0);
    // The window's top left lies 270 pixels in from the screen's right edge and 143 up from its
    // bottom. On a 1920 x 1080 screen at 0, 0 that is 1650, 937. Adding screenX and screenY keeps
    // it right on a screen that does not start at 0, 0.
    const QPoint corner(main->screenX() + main->screenWidth() - 206 - 64,
                        main->screenY() + main->screenHeight() - 119 - 24);
    QCOMPARE(keyboard()->position(), corner);
    const QPoint dragged(main->screenX() + 100, main->screenY() + 80);
    keyboard()->setPosition(dragged);
    object->close();
    // Opening by the program must leave the position alone, even though the window was closed in
    // between.
    object->autoOpen();
    QCOMPARE(keyboard()->position(), dragged);
    object->close();
    object->manualOpen();
    QCOMPARE(keyboard()->position(), corner);
  }
};

// The generated main runs the test slots in the order they are declared. Since the Q_OBJECT class
// is defined in this source file, its moc output has to be included after it.
QTEST_MAIN(OtherWindowsTest)
#include "other_windows_qtest.moc"
