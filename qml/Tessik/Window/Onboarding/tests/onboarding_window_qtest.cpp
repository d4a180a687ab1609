// The onboarding window as the program loads it: real controllers over the
// bus with a peer endpoint, offscreen. Each case drives the window through the
// onboarding state or by clicks and reads the page stack, what the pages show
// and what they publish; no QML warning may appear in any of them.
#include <QApplication>
#include <QJSValue>
#include <QMediaPlayer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQmlListReference>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>
#include <algorithm>
#include <memory>

#include <nlohmann/json.hpp>

#include "studio_rig.h"

using Json = nlohmann::json;
using State = QAuthState::Enum;
using studio_testing::Studio;

// Drives the onboarding window offscreen through Qt Test, with one Studio shared by the cases.
// initTestCase builds the application, after which Qt Test runs init, the case and cleanup for
// each row of data. A case enters a state with setState or walks the pages with forward, then
// reads the top page through current, child and alias and the bus traffic through publishedWith.
// init starts each case with an empty stack and empty records, while cleanup turns leftover
// warnings into a failure. Controller values outlive a case, so a case that depends on one has to
// set it itself.
class OnboardingWindowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Studio> studio_;
  // Its handlers for http, https and mailto are process-wide, so links opened by the documents
  // land here as long as it lives.
  std::unique_ptr<studio_testing::UrlCatcher> urls_;

  // Dereferences without a check, so it and the helpers built on it are usable only between
  // initTestCase and cleanupTestCase.
  Studio& s() { return *studio_; }
  QQuickWindow* window() { return s().app->windowController()->onboarding()->quickWindow(); }
  AuthController* auth() { return s().app->authController(); }
  Tessik::System::SystemController* system() { return s().app->systemController(); }
  // Looked up afresh by object name at each call, so depth() and current() read the stack as it is
  // now.
  QObject* stack() { return find("onboardingStack"); }
  int depth() { return Studio::read(stack(), "depth").toInt(); }
  // Null while the stack is empty, as it is right after clearStack().
  QQuickItem* current() { return qvariant_cast<QQuickItem*>(Studio::read(stack(), "currentItem")); }
  static QString kind(QObject* page) { return page ? QString::fromLatin1(page->metaObject()->className()) : QString(); }
  // The class name of a QML document's root carries a suffix added by the engine, as in
  // "ConnectPage_QMLTYPE_7", so only its beginning is compared. A null page has an empty kind and
  // matches no page type.
  static bool isA(QObject* page, const char* type) { return kind(page).startsWith(QLatin1String(type)); }

  // The state goes straight to the controller, and settle() then polls the bus and runs the event
  // loop, so pages are pushed and events published before this returns. A failing QVERIFY in here
  // returns only from this helper; the calling case runs on, already marked as failed.
  void setState(State state) {
    auth()->setState(int(state));
    s().settle();
    // The window controller hides the window after the onboarding states; the
    // pages stay and are still driven here.
    if (!window()->isVisible()) {
      // Clicks and frames need an exposed window, so a case may not go on while it is hidden.
      window()->show();
      QVERIFY(QTest::qWaitForWindowExposed(window()));
    }
  }

  // Empties the stack whatever it holds (a state change keeps a single page).
  void clearStack() {
    // Main pushes no page of its own, so the next case starts from a state that leaves the stack
    // alone. A stack of one survives this change, which is why it is cleared by hand afterwards.
    if (auth()->state() != int(State::Main)) setState(State::Main);
    QMetaObject::invokeMethod(stack(), "clear");
    QCoreApplication::processEvents();
    // processEvents() alone may leave deferred deletions waiting. Delivering them here destroys
    // the pages at once, so whatever they publish or warn about on their way out falls before this
    // call returns.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The first item of that name under `within` (the window when null).
  QQuickItem* find(const QString& name, QQuickItem* within = nullptr) {
    // Hidden items are found too, because findItem does not look at visibility.
    return studio_testing::findItem(within ? within : window()->contentItem(), name);
  }
  // Searches only the top page, since pages further down the stack use the same object names, such
  // as "backArrow". With an empty stack current() is null and the search widens to the whole
  // window. A missing item is logged with qWarning, which the message handler collects, so cleanup
  // fails the case even if the caller ignores the null.
  QQuickItem* child(const char* name) {
    QQuickItem* item = find(QString::fromLatin1(name), current());
    if (!item) qWarning("no %s on the current page", name);
    return item;
  }
  // For items that a page or popup exposes as a property. A missing property, or one that holds no
  // item, gives null.
  QQuickItem* alias(QObject* object, const char* property) {
    return qvariant_cast<QQuickItem*>(Studio::read(object, property));
  }
  QString label(QQuickItem* button) { return Studio::read(button, "text").toString(); }

  // A page's timer ("waitTimer", "checkTimer", "retryTimer"), found by its name.
  static QObject* timer(QObject* page, const char* name) {
    // Timers are not items, so the search goes through the QObject children instead of the item
    // tree. As in child(), the warning for a missing timer makes cleanup fail the case.
    QObject* found = page ? page->findChild<QObject*>(QString::fromLatin1(name)) : nullptr;
    if (!found) qWarning("no %s on the page", name);
    return found;
  }

  // Ends the wait of a video page at once.
  void skipWait() { Studio::write(timer(current(), "waitTimer"), "remainingTime", 0); }
  // A real click at the button's centre, so a disabled button leaves the page as it is. Cases rely
  // on this to show that the way on is barred.
  void submit() { s().click(alias(current(), "submitButton")); }

  // One step along the first chain from the current page, as a user who
  // waits out each clip.
  void forward() {
    // The requirement check has its own "continueButton" and no wait, so it is handled before the
    // pages with a submit button.
    if (isA(current(), "RequirementCheckPage")) {
      s().click(child("continueButton"));
      return;
    }
    // Looks for the timer directly, because timer() would log a warning on a page without one,
    // such as the connect page, and that warning would fail the case in cleanup.
    if (current()->findChild<QObject*>(QStringLiteral("waitTimer"))) skipWait();
    submit();
  }

  // Pushes one of the window's page components as the window itself does.
  void pushFromTheWindow(const QString& component) {
    // Evaluated in the window document's own context, so that `stack` and the component's id
    // resolve as they do inside the document. StackView.Immediate leaves out the transition, so
    // the new page is in place at once.
    QQmlExpression push(qmlContext(window()), window(),
                        QStringLiteral("stack.push(%1, {}, StackView.Immediate)").arg(component));
    push.evaluate();
    // A component name unknown to the window shows up only here, as an error of the evaluated
    // expression.
    QVERIFY2(!push.hasError(), qPrintable(push.error().toString()));
    s().settle();
  }

  // Empties the observer's queue, and lines with other prefixes are lost with it. To look for
  // several prefixes in the same traffic, pass one published() result to only() instead of calling
  // this twice.
  QStringList publishedWith(const QString& prefix) { return only(s().published(), {prefix}); }
  // Keeps the order of the lines. The break makes a line that matches two prefixes appear once.
  static QStringList only(const QStringList& lines, const QStringList& prefixes) {
    QStringList out;
    for (const QString& line : lines) {
      for (const QString& prefix : prefixes) {
        if (line.startsWith(prefix)) {
          out.push_back(line);
          break;
        }
      }
    }
    return out;
  }

  // The check results of a computer that passes.
  void passChecks() {
    // An empty string is the success value of this check; "..." stands for a running check and
    // other text is its error.
    auth()->setCfgCreated(QString());
    // -1 is a check still running, 0 a failed one and 1 a reachable server. The shortcut's result
    // is not set here, because it does not hold the page back.
    auth()->setConnectivityAvailable(1);
    auth()->setSkipConnectivityTest(false);
    system()->setSystemOsVersion(QStringLiteral("Windows 10.0.19045 x64"));
    s().settle();
  }

 private Q_SLOTS:
  // If a check in here fails, Qt Test runs none of the cases.
  void initTestCase() {
    // Called once only: a second call would store collect() as its own previous handler, and the
    // next message would recurse without end.
    studio_testing::collectWarnings();
    studio_ = std::make_unique<Studio>();
    urls_ = std::make_unique<studio_testing::UrlCatcher>();
    // Reports the program's own message when its windows could not be loaded, before window() is
    // used.
    QVERIFY2(s().app->windowsStatus().ok(), std::string(s().app->windowsStatus().message()).c_str());
    QVERIFY(window());
    window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(window()));
    // A camera that exists and is usable.
    s().inject("raw", "raw_id", "usb#vid_0c45&pid_6366");
    // The controller counts as available only if the bus carried both events through. Cases that
    // make the camera busy later do so with setUsage, on top of this state.
    s().inject("raw", "raw_available", true);
    QVERIFY(s().app->sonixController()->available());
  }

  // Runs before each data row, not just before each function. The stack is cleared first because
  // pages being destroyed can still publish and warn; the three records are emptied after that, so
  // a case sees only its own traffic.
  void init() {
    clearStack();
    QCOMPARE(depth(), 0);
    studio_testing::warnings().clear();
    s().published();
    urls_->take();
  }

  // Qt Test also calls this after a failed case, so no pages are carried into the next one. The
  // stack goes first, so that warnings from destroying the pages count against the case that made
  // them.
  void cleanup() {
    clearStack();
    QStringList seen = std::exchange(studio_testing::warnings(), {});
    // The media back end's own complaint when pages come and go quickly.
    seen.removeIf([](const QString& line) { return line.contains(QLatin1String("video surface")); });
    QVERIFY2(seen.isEmpty(), qPrintable(seen.join("\n")));
  }

  // Takes down the link handlers first, then the application with its windows and engine threads,
  // while the QApplication still exists. window() and s() must not be used after this.
  void cleanupTestCase() {
    urls_.reset();
    studio_.reset();
  }

  // --- the check answers, first ----------------------------------------------

  // The answers come in any order (the settings window asks for the
  // connectivity at start-up too). The server's answer first makes the page
  // read one more of the controller's values while it is told of a change;
  // the configuration row must still follow its own answer. First of all the
  // cases: only the first time a page reads a value can this go wrong.
  void theConfigurationRowFollowsItsAnswerAfterTheServers() {
    // Both checks are put back to running before the page exists, so it is created without an
    // answer and gets each one as a change.
    auth()->setCfgCreated(QStringLiteral("..."));
    auth()->setConnectivityAvailable(-1);
    auth()->setSkipConnectivityTest(false);
    setState(State::Onboarding);
    // Published directly and not through inject(), which would settle after each event. All three
    // wait in the queue and reach the page in this order during the one settle() below.
    Event::publish("tester", "ui", "skip_connectivity_test", nullptr);
    Event::publish("tester", "ui", "connectivity_result", 1);
    Event::publish("tester", "ui", "dir_perm_result", "");
    s().settle();
    QCOMPARE(Studio::read(child("connectivityRow"), "checked").toBool(), true);
    QQuickItem* row = child("cfgRow");
    QCOMPARE(Studio::read(row, "checked").toBool(), true);
    QCOMPARE(Studio::read(row, "text").toString(), QStringLiteral("Config files created"));
    // 36 is the height of a ticked row; a row still running would be 48 high.
    QCOMPARE(row->height(), 36);
    QCOMPARE(Studio::read(current(), "ready").toBool(), true);
  }

  // --- flow -------------------------------------------------------------------

  void eachOnboardingStatePushesItsPage_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("page");
    QTest::addColumn<int>("width");
    QTest::newRow("onboarding") << int(State::Onboarding) << "RequirementCheckPage" << 391;
    QTest::newRow("permission check") << int(State::PermissionCheck) << "PermissionPage" << 391;
    // The one wide page of the four: 782 is twice 391.
    QTest::newRow("virtual camera") << int(State::VcamInstall) << "VCamInstallPage" << 782;
    QTest::newRow("questionnaire") << int(State::Questionnaire) << "QuestionnairePage" << 391;
  }
  void eachOnboardingStatePushesItsPage() {
    QFETCH(int, state);
    QFETCH(QString, page);
    QFETCH(int, width);
    setState(State(state));
    QCOMPARE(depth(), 1);
    QVERIFY2(isA(current(), qPrintable(page)), qPrintable(kind(current())));
    // The window may take its new width some time after the push, so this waits for it instead of
    // reading it once.
    QTRY_COMPARE(window()->width(), width);
    // Entering it again stacks a new page of that kind on top.
    QPointer<QQuickItem> first = current();
    // Tutorial pushes nothing and leaves a single page standing, so the second entry is a real
    // change of state on a stack of one: the depth goes 1, 1, 2.
    setState(State::Tutorial);
    setState(State(state));
    QCOMPARE(depth(), 2);
    QVERIFY(current() != first.data());
    QVERIFY(isA(current(), qPrintable(page)));
  }

  // `pages` is how many pages are stacked before the change and `left` how many stay after it.
  // Five go down to none, while a single page survives both states.
  void laterStatesClearOnlyAStackOfSeveral_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("left");
    QTest::newRow("tutorial, five") << int(State::Tutorial) << 5 << 0;
    QTest::newRow("main, five") << int(State::Main) << 5 << 0;
    QTest::newRow("tutorial, one") << int(State::Tutorial) << 1 << 1;
    QTest::newRow("main, one") << int(State::Main) << 1 << 1;
  }
  void laterStatesClearOnlyAStackOfSeveral() {
    QFETCH(int, state);
    QFETCH(int, pages);
    QFETCH(int, left);
    // Neighbouring entries differ, so each setState() is a real change and pushes one page.
    // `pages` counts into this array and may not exceed its five entries.
    const State cycle[] = {State::Onboarding, State::PermissionCheck, State::VcamInstall, State::Questionnaire,
                           State::PermissionCheck};
    for (int i = 0; i < pages; ++i) setState(cycle[i]);
    QCOMPARE(depth(), pages);
    setState(State(state));
    QCOMPARE(depth(), left);
  }

  // The window keeps the pages cleared at the wizard's end until the main
  // window has drawn (their destruction would hold that frame back); then
  // none of them stays.
  void theClearedPagesGoOnceTheMainWindowHasDrawn() {
    setState(State::Onboarding);
    passChecks();
    // QPointers turn null when their page is destroyed, which is what the last check waits for;
    // plain pointers could not tell.
    QList<QPointer<QQuickItem>> pages{current()};
    // Three steps add the assembly, lens cover and connect pages to the requirement check, which
    // makes the depth of 4 checked below.
    for (int i = 0; i < 3; ++i) {
      forward();
      pages << current();
    }
    QCOMPARE(depth(), 4);
    // Set up before the state changes, so that the main window's first frame after it cannot be
    // missed.
    QSignalSpy drawn(s().mainWindow(), &QQuickWindow::frameSwapped);
    setState(State::Main);
    // The stack is empty at once, though the page objects may live on until the main window has
    // drawn.
    QCOMPARE(depth(), 0);
    QTRY_VERIFY(!drawn.isEmpty());
    // The wait inside QTRY_VERIFY also delivers deferred deletions, so no sendPostedEvents() is
    // needed.
    QTRY_VERIFY(std::all_of(pages.begin(), pages.end(), [](const QPointer<QQuickItem>& page) { return page.isNull(); }));
  }

  // Requirement check -> assembly -> lens cover -> connect -> raw limit ->
  // "Plus is okay" -> the next state, with a way back at every video page.
  void theFirstChainRunsToTheVirtualCameraStep() {
    setState(State::Onboarding);
    passChecks();
    QPointer<QQuickItem> check = current();
    s().click(child("continueButton"));
    QCOMPARE(current()->objectName(), QStringLiteral("assemblyPage"));
    QCOMPARE(label(alias(current(), "submitButton")), QStringLiteral("Continue (3s)"));
    // Back finds the same check page; forward again starts a new wait.
    s().click(child("backArrow"));
    QCOMPARE(depth(), 1);
    QCOMPARE(current(), check.data());
    s().click(child("continueButton"));
    QCOMPARE(current()->objectName(), QStringLiteral("assemblyPage"));
    // A full count of 3 shows that going forward made a new page instead of bringing back the one
    // that was popped.
    QCOMPARE(Studio::read(timer(current(), "waitTimer"), "remainingTime").toInt(), 3);
    skipWait();
    submit();
    QCOMPARE(current()->objectName(), QStringLiteral("coverPage"));
    skipWait();
    submit();
    QVERIFY(isA(current(), "ConnectPage"));
    // No wait to skip here: the connect page's button works from the start while the camera is
    // usable.
    s().click(child("submitButton"));
    QCOMPARE(current()->objectName(), QStringLiteral("rawLimitPage"));
    QCOMPARE(label(alias(current(), "submitButton")), QStringLiteral("I Understand (3s)"));
    skipWait();
    submit();
    QCOMPARE(current()->objectName(), QStringLiteral("plusManyPage"));
    // Check, assembly, lens cover, connect, raw limit and "Plus is okay" are all still stacked.
    QCOMPARE(depth(), 6);
    skipWait();
    // Drops what the walk has published so far, so the single auth.onboarding_start counted below
    // must come from the last click.
    s().published();
    submit();
    QCOMPARE(auth()->state(), int(State::VcamInstall));
    QCOMPARE(publishedWith("auth.onboarding_start").size(), 1);
    QVERIFY(isA(current(), "VCamInstallPage"));
    QTRY_COMPARE(window()->width(), 782);
  }

  // A click that changes the page shows the new page before its clip is made:
  // making a clip's player waits on the media back end, so the first frame
  // shows the still picture under it. The clip below no longer plays, and
  // plays again when its page comes back.
  void aPageChangeIsDrawnBeforeItsClipIsMade() {
    setState(State::Onboarding);
    passChecks();
    s().click(child("continueButton"));
    QMediaPlayer* below = nullptr;
    // The player is made some time after its page, so it has to be waited for. The pointer stays
    // good afterwards because its page remains in the stack below the next one.
    QTRY_VERIFY((below = current()->findChild<QMediaPlayer*>(QStringLiteral("media"))) != nullptr);
    QTRY_COMPARE(below->playbackState(), QMediaPlayer::PlayingState);
    skipWait();

    // The string form of the signal is needed because the stack is known here only as a QObject.
    QSignalSpy changed(stack(), SIGNAL(currentItemChanged()));
    bool frameBegun = false, clipAtFirstFrame = false;
    // afterAnimating comes before each frame is rendered. Frames before the page change are passed
    // over and frameBegun holds on to the first one after it, so a later frame, when the clip does
    // exist, cannot overwrite the result. It is connected before the click because submit()
    // already runs the event loop and may start that frame itself.
    const auto frame = connect(window(), &QQuickWindow::afterAnimating, this, [&] {
      if (changed.isEmpty() || frameBegun) return;
      frameBegun = true;
      clipAtFirstFrame = current()->findChild<QMediaPlayer*>(QStringLiteral("media")) != nullptr;
    });
    submit();
    QCOMPARE(current()->objectName(), QStringLiteral("coverPage"));
    QTRY_VERIFY(frameBegun);
    disconnect(frame);
    QVERIFY2(!clipAtFirstFrame, "the new page's first frame waited for its clip");
    QMediaPlayer* clip = nullptr;
    QTRY_VERIFY((clip = current()->findChild<QMediaPlayer*>(QStringLiteral("media"))) != nullptr);
    QTRY_COMPARE(clip->playbackState(), QMediaPlayer::PlayingState);
    QVERIFY(below->playbackState() != QMediaPlayer::PlayingState);
    s().click(child("backArrow"));
    QTRY_COMPARE(below->playbackState(), QMediaPlayer::PlayingState);
  }

  // Every back arrow pops its own page and shows the object that was below it.
  // The permission page has one outside its own step only; there the window's
  // own component is pushed over the requirement check.
  void eachBackArrowPopsToThePageBelow_data() {
    // `pages` is the depth with the named page on top, so a row takes pages - 1 steps from the
    // requirement check.
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("page");
    QTest::newRow("assembly") << 2 << "assemblyPage";
    QTest::newRow("lens cover") << 3 << "coverPage";
    QTest::newRow("connect") << 4 << "ConnectPage";
    QTest::newRow("raw limit") << 5 << "rawLimitPage";
    QTest::newRow("Plus is okay") << 6 << "plusManyPage";
    QTest::newRow("permission, outside its step") << 2 << "PermissionPage";
  }
  void eachBackArrowPopsToThePageBelow() {
    QFETCH(int, pages);
    QFETCH(QString, page);
    setState(State::Onboarding);
    passChecks();
    QPointer<QQuickItem> below;
    for (int i = 1; i < pages; ++i) {
      // Remembered before each step, so after the loop it is the page right under the top. For the
      // lens cover, with 3 pages, it is first the check page and then the assembly page.
      below = current();
      if (page == QLatin1String("PermissionPage")) {
        pushFromTheWindow(QStringLiteral("permissionPage"));
      } else {
        forward();
      }
    }
    QCOMPARE(depth(), pages);
    QPointer<QQuickItem> top = current();
    // The video pages share a type and are told apart by object name; the others are known by
    // their type.
    QVERIFY2(top->objectName() == page || isA(top, qPrintable(page)), qPrintable(kind(top)));
    s().click(child("backArrow"));
    QCOMPARE(depth(), pages - 1);
    // Guards the comparison that follows: had the page below been destroyed and made again, this
    // pointer would be null.
    QVERIFY(below);
    QCOMPARE(current(), below.data());
    // A popped page is deleted later, so its deletion is delivered here before looking whether it
    // is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(top.isNull(), "a popped page stays");
  }

  // In its own step the permission page offers no way back; once the step
  // has moved on, the same page shows its arrow.
  void thePermissionArrowHidesInItsOwnStep() {
    setState(State::PermissionCheck);
    QPointer<QQuickItem> page = current();
    QCOMPARE(child("backArrow")->isVisible(), false);
    // Leaving the step keeps the single page, so the same object can be seen before and after its
    // arrow appears.
    setState(State::Tutorial);
    QCOMPARE(depth(), 1);
    QCOMPARE(current(), page.data());
    QCOMPARE(child("backArrow")->isVisible(), true);
    // In the step again: a new page on top, whose hidden arrow does nothing.
    setState(State::PermissionCheck);
    QCOMPARE(depth(), 2);
    QVERIFY(current() != page.data());
    QQuickItem* arrow = child("backArrow");
    QCOMPARE(arrow->isVisible(), false);
    // The click still lands on the spot the arrow would take up, since its position is known even
    // while hidden.
    s().click(arrow);
    QCOMPARE(depth(), 2);
  }

  void thePermissionPageEndsItsStepOrGoesToTheCamera_data() {
    QTest::addColumn<int>("stateAtCompletion");
    QTest::addColumn<int>("stateAfter");
    QTest::addColumn<QString>("pageAfter");
    // When the step ends the state moves on to Main, but a single page is not cleared, so the
    // permission page is still the current one.
    QTest::newRow("permission check") << int(State::PermissionCheck) << int(State::Main) << "PermissionPage";
    QTest::newRow("tutorial") << int(State::Tutorial) << int(State::Tutorial) << "ConnectPage";
  }
  void thePermissionPageEndsItsStepOrGoesToTheCamera() {
    QFETCH(int, stateAtCompletion);
    QFETCH(int, stateAfter);
    QFETCH(QString, pageAfter);
    // Pushes the page. The next line then either sets the same state again or moves on to
    // Tutorial, and neither adds a page, as the depth of 1 confirms.
    setState(State::PermissionCheck);
    setState(State(stateAtCompletion));
    QCOMPARE(depth(), 1);
    // Emits the controller's result signals by hand in place of the system's answers. Both must be
    // true before the button accepts a click.
    Q_EMIT s().app->rawController()->callCamPermResults(true);
    Q_EMIT s().app->rawController()->callMicPermResults(true);
    submit();
    QCOMPARE(auth()->state(), stateAfter);
    QVERIFY2(isA(current(), qPrintable(pageAfter)), qPrintable(kind(current())));
  }

  void theQuestionnaireWarnsOnlySlowProcessors_data() {
    QTest::addColumn<int>("score");
    QTest::addColumn<bool>("warning");
    // 0 stands for no score and gives no warning. Otherwise the limit is 900: 899 warns and 900
    // does not, while a negative score counts as slow.
    QTest::newRow("no score") << 0 << false;
    QTest::newRow("900") << 900 << false;
    QTest::newRow("899") << 899 << true;
    QTest::newRow("negative") << -5 << true;
  }
  void theQuestionnaireWarnsOnlySlowProcessors() {
    QFETCH(int, score);
    QFETCH(bool, warning);
    system()->setCpuScore(score);
    // Set to true first, so that finding it false at the end shows that finishing the
    // questionnaire reset it.
    s().app->configController()->ux()->setFirstImpressionShown(true);
    setState(State::Questionnaire);
    QObject* page = current();
    // The index counts from 0, so 3 is the last of the four questions and a single submit
    // completes the questionnaire.
    Studio::write(page, "currentQuestionnaireIndex", 3);
    submit();
    if (warning) {
      QVERIFY2(isA(current(), "CPUPerformanceWarningPage"), qPrintable(kind(current())));
      QCOMPARE(auth()->state(), int(State::Questionnaire));
      // The warning holds everything back: neither the state nor this flag changes until the box
      // is ticked and the page submitted.
      QCOMPARE(s().app->configController()->ux()->firstImpressionShown(), true);
      s().click(child("checkbox"));
      submit();
    }
    QCOMPARE(auth()->state(), int(State::Tutorial));
    QCOMPARE(s().app->configController()->ux()->firstImpressionShown(), false);
  }

  void theVideoPageCountsDown_data() {
    QTest::addColumn<int>("interval");
    QTest::newRow("shortened") << 300;
    QTest::newRow("real time") << 1000;
  }
  void theVideoPageCountsDown() {
    QFETCH(int, interval);
    setState(State::Onboarding);
    passChecks();
    s().click(child("continueButton"));
    // Only the length of a step changes, not the number of steps, so the shortened row still
    // counts 3, 2, 1.
    Studio::write(timer(current(), "waitTimer"), "interval", interval);
    QQuickItem* button = alias(current(), "submitButton");
    QCOMPARE(label(button), QStringLiteral("Continue (3s)"));
    QCOMPARE(button->isEnabled(), false);
    // Each label is waited for in turn. A step too short to be noticed would be missed and never
    // come back, which limits how far the interval can be cut.
    for (const char* text : {"Continue (2s)", "Continue (1s)", "Continue"}) {
      QTRY_COMPARE_WITH_TIMEOUT(label(button), QString::fromLatin1(text), 5000);
    }
    QCOMPARE(button->isEnabled(), true);
  }

  // --- requirement check ------------------------------------------------------

  void theConfigurationRowFollowsItsCheck_data() {
    QTest::addColumn<QString>("created");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("height");
    // The heights follow the text: 36 for a ticked row, 48 for a running or failed one and 60 for
    // an error that begins with "chtime".
    QTest::newRow("running") << "..." << false << "Creating config files..." << 48;
    QTest::newRow("created") << "" << true << "Config files created" << 36;
    QTest::newRow("time error") << "chtime failed: denied" << false
                                << "<b>Failed to setup config files at home directory.</b><br>chtime failed: denied" << 60;
    QTest::newRow("other error") << "no space" << false
                                 << "<b>Failed to setup config files at home directory.</b><br>no space" << 48;
    // Bus text shows as text, not as markup.
    QTest::newRow("markup in the error") << "<i>x</i> & \"y\"" << false
                                         << "<b>Failed to setup config files at home directory.</b><br>"
                                            "&lt;i&gt;x&lt;/i&gt; &amp; &quot;y&quot;"
                                         << 48;
  }
  void theConfigurationRowFollowsItsCheck() {
    QFETCH(QString, created);
    QFETCH(bool, ticked);
    QFETCH(QString, text);
    QFETCH(int, height);
    setState(State::Onboarding);
    // Set after the page is up, so the row has to follow the change and not merely read the value
    // when it is created.
    auth()->setCfgCreated(created);
    s().settle();
    QQuickItem* row = child("cfgRow");
    QCOMPARE(Studio::read(row, "checked").toBool(), ticked);
    QCOMPARE(Studio::read(row, "text").toString(), text);
    QCOMPARE(row->height(), height);
  }

  void theConnectivityRowFollowsItsCheck_data() {
    QTest::addColumn<int>("available");
    QTest::addColumn<bool>("skipped");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("height");
    QTest::newRow("checking") << -1 << false << false << "Checking if the server(tessik.example) is reachable..." << 48;
    QTest::newRow("reachable") << 1 << false << true << "Confirmed tessik.example servers reachable" << 36;
    QTest::newRow("unreachable") << 0 << false << false
                                 << "<b>Could not reach tessik.example servers.</b><br>Please check your network "
                                    "settings and try again"
                                 << 48;
    // The skip flag decides the text even though the server counts as reachable: the row is ticked
    // but does not claim a confirmed connection.
    QTest::newRow("skipped") << 1 << true << true
                             << "The connectivity check is skipped because of too many attempts to reach "
                                "tessik.example servers"
                             << 36;
  }
  void theConnectivityRowFollowsItsCheck() {
    QFETCH(int, available);
    QFETCH(bool, skipped);
    QFETCH(bool, ticked);
    QFETCH(QString, text);
    QFETCH(int, height);
    setState(State::Onboarding);
    auth()->setConnectivityAvailable(available);
    auth()->setSkipConnectivityTest(skipped);
    s().settle();
    QQuickItem* row = child("connectivityRow");
    QCOMPARE(Studio::read(row, "checked").toBool(), ticked);
    QCOMPARE(Studio::read(row, "text").toString(), text);
    QCOMPARE(row->height(), height);
  }

  // The page must be ready even at -1, while the shortcut is still being made.
  void theShortcutRowNeverHoldsBack_data() {
    QTest::addColumn<int>("created");
    QTest::addColumn<QString>("text");
    QTest::newRow("making") << -1 << "Creating desktop shortcut...";
    QTest::newRow("made") << 1 << "Desktop shortcut created.";
  }
  void theShortcutRowNeverHoldsBack() {
    QFETCH(int, created);
    QFETCH(QString, text);
    setState(State::Onboarding);
    passChecks();
    auth()->setShortcutCreated(created);
    s().settle();
    QCOMPARE(Studio::read(child("shortcutRow"), "text").toString(), text);
    QCOMPARE(Studio::read(current(), "ready").toBool(), true);
  }

  void theDescriptionSaysWhetherAllPassed() {
    setState(State::Onboarding);
    passChecks();
    QCOMPARE(Studio::read(current(), "description").toString(),
             QString::fromUtf8("System check complete. You’re ready to install Tessik’s AI features. Please continue "
                               "to the setup process."));
    // One failed check is enough to change the description and to block Continue. The depth stays
    // at 1 after the click, and setting the value back to 1 opens the way again.
    auth()->setConnectivityAvailable(0);
    s().settle();
    QCOMPARE(Studio::read(current(), "description").toString(),
             QString::fromUtf8("Our installer noticed the below issues with your system setup.  Please fix the below "
                               "to access Tessik’s AI features."));
    // Continue does nothing until the checks pass.
    s().click(child("continueButton"));
    QCOMPARE(depth(), 1);
    auth()->setConnectivityAvailable(1);
    s().settle();
    s().click(child("continueButton"));
    QCOMPARE(depth(), 2);
  }

  void aClickRunsOnlyAFailedCheckAgain_data() {
    QTest::addColumn<QString>("row");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<QString>("sent");
    // An empty `sent` means the click must publish no check request at all. The system and
    // shortcut rows send none even when checks have failed.
    QTest::newRow("configuration failed") << "cfgRow" << true << "ui.check_cfg_dir_perm {}";
    QTest::newRow("configuration passed") << "cfgRow" << false << "";
    QTest::newRow("connectivity failed") << "connectivityRow" << true << "ui.check_connectivity {}";
    QTest::newRow("connectivity passed") << "connectivityRow" << false << "";
    QTest::newRow("system") << "osRow" << true << "";
    QTest::newRow("shortcut") << "shortcutRow" << true << "";
  }
  void aClickRunsOnlyAFailedCheckAgain() {
    QFETCH(QString, row);
    QFETCH(bool, failed);
    QFETCH(QString, sent);
    setState(State::Onboarding);
    passChecks();
    // All three checks fail together, so a click that ran any check besides its own row's would
    // show up in the published lines.
    if (failed) {
      auth()->setCfgCreated(QStringLiteral("denied"));
      auth()->setConnectivityAvailable(0);
      system()->setSystemOsVersion(QStringLiteral("Windows 6.1 x64"));
    }
    s().settle();
    s().published();
    s().click(find(row, current()));
    QCOMPARE(publishedWith("ui.check_"), sent.isEmpty() ? QStringList() : QStringList{sent});
    // Running a check again puts its value back to running, "..." or -1, while a passed one keeps
    // its empty string or 1.
    if (row == QLatin1String("cfgRow")) QCOMPARE(auth()->cfgCreated(), failed ? QStringLiteral("...") : QString());
    if (row == QLatin1String("connectivityRow")) QCOMPARE(auth()->connectivityAvailable(), failed ? -1 : 1);
  }

  // The version number is what lies between the first and the last space.
  void theSystemRowPassesAllButOldVersions_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("passes");
    QTest::addColumn<QString>("text");
    const QString failed = QStringLiteral("<b>Incompatible OS detected: %1</b> is outdated. Update Windows to avoid "
                                          "bugs that cause issues.");
    const QString passed = QStringLiteral("Compatible OS detected: %1");
    // The limit lies between 6.1 and 6.2. "Windows 6.1.7601 x64" yields "6.1.7601", which is too
    // old. The Debian name yields "GNU/Linux 12", which is no version number and passes. "Old 5
    // <b>x</b>" yields "5" and fails, with its markup escaped in the text.
    QTest::newRow("6.1") << "Windows 6.1 x64" << false << failed.arg("Windows 6.1 x64");
    QTest::newRow("6.1 with a build") << "Windows 6.1.7601 x64" << false << failed.arg("Windows 6.1.7601 x64");
    QTest::newRow("6.2") << "Windows 6.2 x64" << true << passed.arg("Windows 6.2 x64");
    QTest::newRow("10") << "Windows 10.0.19045 x64" << true << passed.arg("Windows 10.0.19045 x64");
    QTest::newRow("not a number") << "Debian GNU/Linux 12 (bookworm)" << true
                                  << passed.arg("Debian GNU/Linux 12 (bookworm)");
    QTest::newRow("markup") << "Old 5 <b>x</b>" << false << failed.arg("Old 5 &lt;b&gt;x&lt;/b&gt;");
  }
  void theSystemRowPassesAllButOldVersions() {
    QFETCH(QString, version);
    QFETCH(bool, passes);
    QFETCH(QString, text);
    setState(State::Onboarding);
    passChecks();
    system()->setSystemOsVersion(version);
    s().settle();
    QQuickItem* row = child("osRow");
    QCOMPARE(Studio::read(row, "checked").toBool(), passes);
    QCOMPARE(Studio::read(row, "text").toString(), text);
    QCOMPARE(row->height(), passes ? 36 : 60);
    QCOMPARE(Studio::read(current(), "ready").toBool(), passes);
  }

  // --- virtual camera ---------------------------------------------------------

  void theVirtualCameraPageEndsOnlyThroughTheRestartPopup() {
    setState(State::VcamInstall);
    // init() drained the queue, so this line was published by entering the state.
    QCOMPARE(publishedWith("image_pipe.onboarding"), QStringList{"image_pipe.onboarding true"});
    QObject* popup = Studio::read(current(), "restartPopup").value<QObject*>();
    QCOMPARE(Studio::read(popup, "visible").toBool(), false);
    submit();
    QCOMPARE(Studio::read(popup, "visible").toBool(), true);
    QCOMPARE(auth()->state(), int(State::VcamInstall));
    const QStringList pageEvents{"ui.restart_3rd_party_app", "image_pipe.onboarding"};
    // Opening the popup alone must publish neither event. The call also empties the queue for the
    // order check below.
    QCOMPARE(only(s().published(), pageEvents), QStringList());
    // "Close Apps": the restart request, the next step, then the mode's end.
    QStringList atStateChange;
    // published() empties the queue, so draining it inside stateChanged splits the traffic at the
    // moment of the change: what the slot takes came before it, and what the later call finds came
    // after. That is how the restart request is shown to precede the step and the mode's end to
    // follow it.
    auto connection = connect(auth(), &AuthController::stateChanged, this,
                              [&] { atStateChange = only(s().published(), pageEvents); });
    // Invoking a signal emits it, so this stands in for a click on the popup's main button.
    QMetaObject::invokeMethod(popup, "primaryClicked");
    // Needed before clearStack() changes the state again, which would run the slot once more and
    // drain the line that the check at the end looks for.
    disconnect(connection);
    QCOMPARE(auth()->state(), int(State::Questionnaire));
    QCOMPARE(atStateChange, QStringList{"ui.restart_3rd_party_app false"});
    QCOMPARE(only(s().published(), pageEvents), QStringList{"image_pipe.onboarding false"});
    QTRY_COMPARE(window()->width(), 391);
    // Cleared off the stack later, it says nothing more.
    clearStack();
    QCOMPARE(publishedWith("image_pipe.onboarding"), QStringList());
  }

  void aClearedVirtualCameraPageEndsTheOnboardingMode() {
    setState(State::Onboarding);
    // The second page matters: Main clears only a stack of several, and a lone camera page would
    // stay and keep the mode on.
    setState(State::VcamInstall);
    s().published();
    setState(State::Main);
    QCOMPARE(depth(), 0);
    // Makes sure the cleared page is really destroyed before its last event is looked for.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(publishedWith("image_pipe.onboarding"), QStringList{"image_pipe.onboarding false"});
  }

  // --- CPU warning ------------------------------------------------------------

  void showCpuPage() {
    // 500 is under the limit of 900, so submitting the last question opens the warning page
    // instead of moving on to Tutorial.
    system()->setCpuScore(500);
    setState(State::Questionnaire);
    Studio::write(current(), "currentQuestionnaireIndex", 3);
    submit();
  }

  void theCpuPageLinksOnlyWebAddresses_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("second");
    // `shown` is expected in the first description, around the processor's name, and `second` in
    // the second, around "see this link".
    QTest::newRow("web") << "https://bench.example/cpu?id=1" << "Core i3"
                         << "<font color='#4489F2'><a href='https://bench.example/cpu?id=1'>Core i3</a></font>"
                         << "Please <a href='https://bench.example/cpu?id=1'><font color='#4489F2'>see this "
                            "link</font></a>, or";
    // The links put their address in single quotes, so a quote inside it has to become &#39; or it
    // would end the attribute early. The name is escaped as well and shows its tags as text.
    QTest::newRow("quote and markup") << "https://bench.example/a'b" << "<i>Core</i>"
                                      << "<font color='#4489F2'><a href='https://bench.example/a&#39;b'>&lt;i&gt;Core&lt;/"
                                         "i&gt;</a></font>"
                                      << "Please <a href='https://bench.example/a&#39;b'>";
    // Anything but a web address keeps the coloured text and loses the link, so nothing can be
    // opened from it.
    QTest::newRow("not a web address") << "javascript:alert(1)" << "Core i3"
                                       << "<font color='#4489F2'>Core i3</font>"
                                       << "Please <font color='#4489F2'>see this link</font>, or";
    QTest::newRow("none") << "n/a" << "Core i3" << "<font color='#4489F2'>Core i3</font>"
                          << "Please <font color='#4489F2'>see this link</font>, or";
  }
  void theCpuPageLinksOnlyWebAddresses() {
    QFETCH(QString, url);
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QFETCH(QString, second);
    // Address and name are set before the page is made, so it shows them from the start.
    system()->setCpuBenchmarkURL(url);
    system()->setCpuName(name);
    showCpuPage();
    const QString description = Studio::read(current(), "description").toString();
    QVERIFY2(description.contains(shown), qPrintable(description));
    QVERIFY2(description.contains(QLatin1String("CPU has a score of <font color='#EE2037'>500</font>")),
             qPrintable(description));
    const QString secondText = Studio::read(current(), "secondDescription").toString();
    QVERIFY2(secondText.contains(second), qPrintable(secondText));
    QVERIFY(secondText.contains(QLatin1String("<a href='about:support'>")));
  }

  void theCpuPageOpensSupportByMail() {
    system()->setCpuBenchmarkURL(QStringLiteral("https://bench.example/cpu"));
    showCpuPage();
    // The signal is emitted on the text item itself, which spares working out where in the text
    // the link is drawn.
    QMetaObject::invokeMethod(child("secondDescription"), "linkActivated", Q_ARG(QString, "about:support"));
    QMetaObject::invokeMethod(child("secondDescription"), "linkActivated",
                              Q_ARG(QString, "https://bench.example/cpu"));
    QMetaObject::invokeMethod(child("description"), "linkActivated", Q_ARG(QString, "https://bench.example/cpu"));
    const QStringList opened = urls_->take();
    QCOMPARE(opened.size(), 3);
    // "about:support" is replaced by the feedback mail address. The catcher stores fully encoded
    // text, so both sides are compared as QUrl and not as strings that may be encoded differently.
    QCOMPARE(QUrl::fromEncoded(opened[0].toUtf8()), QUrl(s().app->feedback()->getIssueMailUrl()));
    QVERIFY(opened[0].startsWith(QLatin1String("mailto:")));
    QCOMPARE(opened[1], QStringLiteral("https://bench.example/cpu"));
    QCOMPARE(opened[2], QStringLiteral("https://bench.example/cpu"));
  }

  void theCpuPageContinuesOnlyWhileTicked() {
    showCpuPage();
    QQuickItem* button = alias(current(), "submitButton");
    QCOMPARE(button->isEnabled(), false);
    s().click(child("checkbox"));
    QCOMPARE(button->isEnabled(), true);
    s().click(child("checkbox"));
    QCOMPARE(button->isEnabled(), false);
    // The button is disabled again, so this click must leave the warning page where it is.
    submit();
    QVERIFY(isA(current(), "CPUPerformanceWarningPage"));
  }

  // --- connect ----------------------------------------------------------------

  // The connect page of a fresh chain, with the camera usable or busy.
  QObject* showConnectPage(bool available, const QString& serial = QStringLiteral("SN0001")) {
    // Being in use makes the camera unavailable, hence the negation. The mark is kept under the
    // name "tests" and outlives the case, so callers that pass false clear it with the same name
    // when they finish.
    s().app->sonixController()->setUsage(QStringLiteral("tests"), !available);
    s().app->sonixController()->setSerialNumber(serial);
    setState(State::Onboarding);
    passChecks();
    s().click(child("continueButton"));
    // The assembly and lens cover pages lie between the requirement check and the connect page.
    for (int i = 0; i < 2; ++i) {
      skipWait();
      submit();
    }
    return current();
  }

  void theConnectPageSaysContinueAtFirst_data() {
    QTest::addColumn<bool>("available");
    QTest::newRow("usable") << true;
    QTest::newRow("busy") << false;
  }
  void theConnectPageSaysContinueAtFirst() {
    QFETCH(bool, available);
    QObject* page = showConnectPage(available);
    QVERIFY(isA(page, "ConnectPage"));
    QQuickItem* button = alias(page, "submitButton");
    QCOMPARE(label(button), QStringLiteral("Continue"));
    QObject* check = timer(page, "checkTimer");
    // Still running, so the label above was read before the first check finished; until then a
    // busy camera reads "Continue" too.
    QVERIFY(Studio::read(check, "running").toBool());
    QTRY_COMPARE(Studio::read(check, "running").toBool(), false);
    QCOMPARE(label(button), available ? QStringLiteral("Continue") : QStringLiteral("Try Again"));
    // The failure popup opens by itself as soon as the first check finds the camera busy.
    QCOMPARE(Studio::read(Studio::read(page, "popup").value<QObject*>(), "visible").toBool(), !available);
    s().app->sonixController()->setUsage(QStringLiteral("tests"), false);
  }

  // An invalid serial number counts at the next status update, not at the
  // first check: one the page already finds reads "Continue" past that check.
  void anInvalidSerialCountsAtTheNextUpdate_data() {
    QTest::addColumn<bool>("beforeThePage");
    QTest::newRow("set while shown") << false;
    QTest::newRow("set before the page") << true;
  }
  void anInvalidSerialCountsAtTheNextUpdate() {
    QFETCH(bool, beforeThePage);
    auto* sonix = s().app->sonixController();
    QObject* page = showConnectPage(true, beforeThePage ? QStringLiteral("INVALID") : QStringLiteral("SN0001"));
    QQuickItem* button = alias(page, "submitButton");
    if (beforeThePage) {
      QObject* check = timer(page, "checkTimer");
      QVERIFY(Studio::read(check, "running").toBool());
      QTRY_COMPARE(Studio::read(check, "running").toBool(), false);
      s().settle();
      // The serial is already invalid, yet the first check looked only at whether the camera can
      // be used.
      QCOMPARE(Studio::read(page, "sonixAvailable").toBool(), true);
      QCOMPARE(label(button), QStringLiteral("Continue"));
      QCOMPARE(button->isEnabled(), true);
      // The next update: the camera busy for a moment, then usable again.
      sonix->setUsage(QStringLiteral("tests"), true);
      // Going busy and free again gives the page two updates and leaves the camera usable, so only
      // the serial can explain the refusal that follows.
      sonix->setUsage(QStringLiteral("tests"), false);
      QVERIFY(sonix->available());
    } else {
      // With the page already up, changing the serial is itself an update and counts at once.
      sonix->setSerialNumber(QStringLiteral("INVALID"));
    }
    QCOMPARE(Studio::read(page, "sonixAvailable").toBool(), false);
    QCOMPARE(label(button), QStringLiteral("Try Again"));
    // A valid serial is accepted without another check or click, so the refusal is not permanent.
    sonix->setSerialNumber(QStringLiteral("SN0002"));
    QCOMPARE(Studio::read(page, "sonixAvailable").toBool(), true);
    QCOMPARE(label(button), QStringLiteral("Continue"));
  }

  void tryAgainWaitsAndAsksTwice_data() {
    QTest::addColumn<int>("interval");  // of the countdown's timer; 0: as the page has it
    // Long enough that a busy machine still shows each step of the count.
    QTest::newRow("shortened") << 400;
    QTest::newRow("real time") << 0;
  }
  void tryAgainWaitsAndAsksTwice() {
    QFETCH(int, interval);
    QObject* page = showConnectPage(false);
    QObject* check = timer(page, "checkTimer");
    // Only after the first check does the button read "Try Again"; a click before that would still
    // be a "Continue".
    QTRY_COMPARE(Studio::read(check, "running").toBool(), false);
    QObject* retry = timer(page, "retryTimer");
    if (interval > 0) Studio::write(retry, "interval", interval);
    QQuickItem* button = alias(page, "submitButton");
    s().published();
    submit();
    QCOMPARE(button->isEnabled(), false);
    // The first request goes out with the click. Reading it also empties the queue, so the same
    // check at the end can only see a second request, sent once the countdown is over.
    QCOMPARE(publishedWith("sonix.get_sonix_info"), QStringList{"sonix.get_sonix_info {}"});
    for (const char* text : {"Try Again (3s)", "Try Again (2s)", "Try Again (1s)"}) {
      QTRY_COMPARE_WITH_TIMEOUT(label(button), QString::fromLatin1(text), 5000);
      QCOMPARE(button->isEnabled(), false);
    }
    QTRY_COMPARE_WITH_TIMEOUT(label(button), QStringLiteral("Try Again"), 5000);
    QCOMPARE(button->isEnabled(), true);
    s().settle();
    QCOMPARE(publishedWith("sonix.get_sonix_info"), QStringList{"sonix.get_sonix_info {}"});
    s().app->sonixController()->setUsage(QStringLiteral("tests"), false);
  }

  void theFailurePopupLinksTheAdapterList() {
    QObject* page = showConnectPage(false);
    QObject* popup = Studio::read(page, "popup").value<QObject*>();
    QTRY_COMPARE(Studio::read(popup, "visible").toBool(), true);
    // The popup's content does not lie under the page, so the search starts from the popup's own
    // content item.
    QQuickItem* text = find(QStringLiteral("failureText"), qvariant_cast<QQuickItem*>(Studio::read(popup, "contentItem")));
    QVERIFY(text);
    QVERIFY(Studio::read(text, "text").toString().contains(
        QLatin1String("<a href='https://tessik.example/usb-adapters'>")));
    QMetaObject::invokeMethod(text, "linkActivated", Q_ARG(QString, "https://tessik.example/usb-adapters"));
    QCOMPARE(urls_->take(), QStringList{"https://tessik.example/usb-adapters"});
    s().click(find(QStringLiteral("closeButton"), qvariant_cast<QQuickItem*>(Studio::read(popup, "contentItem"))));
    QCOMPARE(Studio::read(popup, "visible").toBool(), false);
    s().app->sonixController()->setUsage(QStringLiteral("tests"), false);
  }

  // --- permission -------------------------------------------------------------

  void continueWaitsForBothPermissions() {
    setState(State::PermissionCheck);
    QQuickItem* button = alias(current(), "submitButton");
    auto* raw = s().app->rawController();
    Q_EMIT raw->callCamPermResults(true);
    // The camera alone is not enough. The microphone then completes the pair, and taking the
    // camera away again disables the button, so it follows the latest answers.
    Q_EMIT raw->callMicPermResults(false);
    QCOMPARE(button->isEnabled(), false);
    Q_EMIT raw->callMicPermResults(true);
    QCOMPARE(button->isEnabled(), true);
    Q_EMIT raw->callCamPermResults(false);
    QCOMPARE(button->isEnabled(), false);
  }

  // --- questionnaire ----------------------------------------------------------

  void theQuestionnaireStepsAndSubmits() {
    // No score means no warning page, so the last submit leads straight to Tutorial.
    system()->setCpuScore(0);
    setState(State::Questionnaire);
    QObject* page = current();
    QQuickItem* button = alias(page, "submitButton");
    QQuickItem* box = alias(page, "textBox");
    QCOMPARE(Studio::read(child("step"), "text").toString(), QStringLiteral("1 / 5"));
    QCOMPARE(label(button), QStringLiteral("Skip"));
    // A typed text counts as an answer and is kept across questions.
    Studio::write(Studio::read(box, "textField").value<QObject*>(), "text", QStringLiteral("a phone"));
    QCOMPARE(label(button), QStringLiteral("Next"));
    submit();
    QCOMPARE(Studio::read(child("step"), "text").toString(), QStringLiteral("2 / 5"));
    // The text box is shared by the questions, so it must come up empty here and be filled again
    // on the way back.
    QCOMPARE(Studio::read(box, "text").toString(), QString());
    QCOMPARE(label(button), QStringLiteral("Skip"));
    s().click(child("backArrow"));
    QCOMPARE(Studio::read(box, "text").toString(), QStringLiteral("a phone"));
    // Chosen on top of the typed text: the first question ends with two answers, the option's key
    // without its "option_" prefix and then the text.
    s().click(child("option_logitech_c920"));
    submit();
    // The first submit leaves question one for the second time, and this one skips question two.
    submit();
    QCOMPARE(Studio::read(child("step"), "text").toString(), QStringLiteral("3 / 5"));
    submit();
    QCOMPARE(Studio::read(child("step"), "text").toString(), QStringLiteral("4 / 5"));
    QCOMPARE(label(button), QStringLiteral("Complete"));
    s().published();
    submit();
    const QStringList sent = publishedWith("ui.submit_onboarding_questionnaire");
    QCOMPARE(sent.size(), 1);
    // A published line is "topic.event data", and section(' ', 1) keeps everything after the first
    // space, including the spaces inside "a phone".
    const Json answers = Json::parse(sent[0].section(' ', 1).toStdString());
    // Json::array() is spelled out because empty braces would make a null value. Objects keep
    // their keys sorted, so the order written here does not matter when the dumps are compared.
    const Json expected = {{"prev_cam", {"logitech_c920", "a phone"}}, {"place", Json::array()},
                           {"light", Json::array()}, {"use_tessik_for", Json::array()}};
    QCOMPARE(QString::fromStdString(answers.dump()), QString::fromStdString(expected.dump()));
    QCOMPARE(auth()->state(), int(State::Tutorial));
  }

  void untouchedAnswersAreEmptyLists() {
    system()->setCpuScore(0);
    setState(State::Questionnaire);
    // Three skips reach the last question, and the submit after the loop completes it without a
    // single answer.
    for (int i = 0; i < 3; ++i) {
      QCOMPARE(label(alias(current(), "submitButton")), QStringLiteral("Skip"));
      submit();
    }
    s().published();
    submit();
    const QStringList sent = publishedWith("ui.submit_onboarding_questionnaire");
    QCOMPARE(sent.size(), 1);
    QCOMPARE(Json::parse(sent[0].section(' ', 1).toStdString()),
             Json::parse(R"({"prev_cam":[],"place":[],"light":[],"use_tessik_for":[]})"));
  }

  void theShuffleFollowsItsRandomSource_data() {
    QTest::addColumn<double>("random");
    QTest::addColumn<QStringList>("light");
    // Both lists fit a shuffle that goes from the last place down and swaps each item with a
    // randomly picked one at or before it. Just under 1 picks the item itself and changes nothing.
    // 0 picks the first each time: ceiling, desk, ring, window becomes window, desk, ring,
    // ceiling, then ring, desk, window, ceiling, then desk, ring, window, ceiling.
    QTest::newRow("always 0") << 0.0 << QStringList{"desk_lamp", "ring_light", "window", "ceiling_light"};
    QTest::newRow("just under 1") << 0.999999 << QStringList{"ceiling_light", "desk_lamp", "ring_light", "window"};
  }
  void theShuffleFollowsItsRandomSource() {
    QFETCH(double, random);
    QFETCH(QStringList, light);
    // The window's own engine already has the program's types, and a function made by it can be
    // handed to a page it creates.
    QQmlEngine* engine = qmlEngine(window());
    QQmlComponent component(engine, QUrl("qrc:/Tessik/Window/Onboarding/qml/QuestionnairePage.qml"));
    // arg() writes a double with six significant digits, just enough for 0.999999; a value closer
    // to 1 would be rounded to 1.
    const QString source = QStringLiteral("(function () { return %1 })").arg(random);
    const QJSValue constant = engine->evaluate(source);
    // Passed as an initial property so that it is in place before the page completes. The page
    // never enters the stack, so the unique_ptr owns it.
    std::unique_ptr<QObject> page(component.createWithInitialProperties({{"random", QVariant::fromValue(constant)}}));
    QVERIFY2(page, qPrintable(component.errorString()));
    auto keys = [&](int question) {
      QStringList out;
      // Reads the options in their order within the question's list, which is the order the
      // shuffle left them in.
      QQmlListReference options(QQmlListReference(page.get(), "questionnaires").at(question), "options");
      for (qsizetype i = 0; i < options.count(); ++i) out << Studio::read(options.at(i), "key").toString();
      return out;
    };
    // Questions count from 0, so 2 is the one about light, the third.
    QCOMPARE(keys(2), light);
    // The first question keeps its order whatever the source says.
    QCOMPARE(keys(0).first(), QStringLiteral("logitech_brio"));
    QCOMPARE(keys(0).last(), QStringLiteral("other_webcam"));
  }
};

// HOME is changed before the application object exists, so paths worked out from it lead into the
// temporary directory. That directory is declared first and so is removed last, after the test and
// the application are gone.
int main(int argc, char** argv) {
  QTemporaryDir dir;
  qputenv("HOME", dir.path().toUtf8());
  QApplication app(argc, argv);
  OnboardingWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "onboarding_window_qtest.moc"
