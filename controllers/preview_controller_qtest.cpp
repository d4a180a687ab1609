// The preview controller over a scripted feed reader, the controllers it
// listens to and the bus: which signals come in which order, what goes on
// the bus, whether the feed and the auto-hide timer run.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>
#include <memory>

#include "bus/event.h"
#include "bus/qt/pubsub_service.h"
#include "controllers/preview_controller.h"

using Tessik::Preview::PreviewController;
using Tessik::Preview::PreviewOptions;

namespace {

// Resolves each promise at once with a null frame, so the feed can run without a real picture
// source.
struct NoFrames : Tessik::Preview::FrameReader {
  void getFrame(const std::shared_ptr<vcam::FramePromise>& promise) override { promise->resolve(nullptr); }
};

// A controller wired the way the application wires it, with every signal
// and every "app.preview_active" it publishes written to one log.
struct Rig {
  // Made before the hub starts (a later one gets no queue); shared by the rigs.
  static std::shared_ptr<Event::Endpoint>& observer() {
    // Empty until initTestCase fills it. A Rig drains this endpoint in its constructor, so none
    // may be built earlier.
    static std::shared_ptr<Event::Endpoint> endpoint;
    return endpoint;
  }
  // Counts the readers the feed asked for. It stands before preview because the factory given to
  // preview's constructor captures this object and increments it.
  int readers = 0;
  PreviewController preview;
  AuthController auth{nullptr};
  ConfigController config{nullptr};
  Tessik::System::SonixController sonix{nullptr};
  QStringList log;

  explicit Rig(Tessik::Pubsub::Service* service, bool withConfig = true,
               std::chrono::milliseconds autoHide = std::chrono::milliseconds(30000))
      : preview(nullptr, options(autoHide)) {
    drain();
    preview.setAuthController(&auth);
    if (withConfig) preview.setConfigController(&config);
    preview.setSonixController(&sonix);
    // Wiring is finished before the recorders below are connected, so signals raised by the wiring
    // do not reach the log.
    preview.initPubsub(service);
    using P = PreviewController;
    const std::pair<void (P::*)(), const char*> signals[] = {
        {&P::vcamChanged, "vcamChanged"},
        {&P::previewOpenedChanged, "previewOpenedChanged"},
        {&P::previewOpenedChangedFromQml, "previewOpenedChangedFromQml"},
        {&P::tutorialColorTuningOpenedChanged, "tutorialColorTuningOpenedChanged"},
        {&P::tutorialColorTuningOpenedChangedFromQml, "tutorialColorTuningOpenedChangedFromQml"},
        {&P::tutorialUrlChanged, "tutorialUrlChanged"},
        {&P::tutorialUrlChangedFromQml, "tutorialUrlChangedFromQml"},
        {&P::leftPanelOpenedChanged, "leftPanelOpenedChanged"},
        {&P::leftPanelOpenedChangedFromQml, "leftPanelOpenedChangedFromQml"},
        {&P::openedChanged, "openedChanged"},
        {&P::focusesChanged, "focusesChanged"},
        {&P::focusesChangedFromQml, "focusesChangedFromQml"},
        {&P::showCameraErrorMessageChanged, "showCameraErrorMessageChanged"},
        {&P::autoHide, "autoHide"},
    };
    // These connections come after the ones made in the controller's constructor. Its own
    // openedChanged handlers therefore run first, and the log shows the publish and the feed
    // switch ahead of the name "openedChanged".
    for (const auto& [signal, name] : signals) {
      const QString n = QString::fromLatin1(name);
      QObject::connect(&preview, signal, [this, n] { note(n); });
    }
    // Raised from within the controller's openedChanged handling, which is why a "feed on" entry
    // sits between the publish and "openedChanged".
    QObject::connect(preview.vcam(), &Tessik::Preview::VcamHandler::enabledChanged,
                     [this] { note(preview.vcam()->enabled() ? "feed on" : "feed off"); });
    drain();
  }

  // Runs while preview is still being constructed, so it may use only this call's argument and
  // members declared before preview. The factory's lambda merely stores the pointer for later. The
  // empty device list keeps the tests independent of the cameras on the machine.
  PreviewOptions options(std::chrono::milliseconds autoHide) {
    PreviewOptions o;
    o.readers = [this] {
      ++readers;
      return std::make_shared<NoFrames>();
    };
    o.videoInputs = [] { return QStringList{}; };
    o.autoHideAfter = autoHide;
    return o;
  }

  // Publishes land in the observer's queue while the publish runs.
  void drain() {
    // Takes everything off the queue but logs just what the controller's side sent under "app";
    // the marks from settle and the raw events are dropped. The data is written as JSON text, so
    // an opening reads "publish preview_active true".
    Event::EventPtr event;
    while (observer()->queue()->pop(event))
      if (event->source == "qt_app" && event->topic == "app")
        log << QString("publish %1 %2").arg(QString::fromStdString(event->event),
                                            QString::fromStdString(event->data.dump()));
  }
  // Draining first puts a publish made before this signal ahead of it in the log, which is what
  // lets the rows check the order across bus and signals.
  void note(const QString& what) {
    drain();
    log << what;
  }
  // Hands over the log and leaves it empty, so a later call returns just what happened since.
  QStringList take() {
    drain();
    QStringList out;
    out.swap(log);
    return out;
  }

  // A step is a word and a number: "focuses -1" calls setFocuses(-1). The words "state" and
  // "available" act on the other controllers, so they test the listening slots and raise no
  // FromQml signal. An unknown word does nothing, and a missing number counts as 0.
  void step(const QString& s) {
    const QStringList parts = s.split(' ');
    const QString& what = parts[0];
    const int value = parts.value(1).toInt();
    if (what == "preview") preview.setPreviewOpened(value != 0);
    if (what == "panel") preview.setLeftPanelOpened(value != 0);
    if (what == "state") auth.setState(value);
    if (what == "available") sonix.setUsage("tests", value == 0);  // a busy reason makes it unavailable
    if (what == "focuses") preview.setFocuses(value);
  }

};

}  // namespace

// One hub and one service serve the whole run, while each test builds its own controller, so flags
// and timers do not carry over.
class PreviewControllerTest : public QObject {
  Q_OBJECT

  std::shared_ptr<Event::Endpoint> qt_;
  std::unique_ptr<Tessik::Pubsub::Service> service_;

  // Waits until every event published before it reached the controller.
  void settle() {
    // The counter gives each call its own key, so a mark left from an earlier call cannot end this
    // wait.
    static int n = 0;
    const std::string key = "test.mark" + std::to_string(++n);
    bool seen = false;
    // Declared after seen, so the subscription ends before the variable its handler writes to goes
    // out of scope.
    bus::Subscription mark = service_->subscribe(key, [&seen](const Event::EventPtr&) { seen = true; });
    // The first five characters, "test.", are cut off because publish takes topic and event apart:
    // "test.mark1" is sent as "test" and "mark1".
    Event::publish("backend", "test", key.substr(5), nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(seen, 10000);
  }

 private Q_SLOTS:
  // Both endpoints and the service are in place before dispatching begins, so the tests' first
  // event already has its receivers.
  void initTestCase() {
    qt_ = Event::Endpoint::create("qt_app");
    Rig::observer() = Event::Endpoint::create("observer");
    service_ = std::make_unique<Tessik::Pubsub::Service>(qt_, nullptr);
    auto center = Event::Center::instance();
    center->started.store(true);
    center->dispatch();
  }
  void cleanupTestCase() {
    // The service is released while the hub is still marked as started.
    service_.reset();
    Event::Center::instance()->started.store(false);
  }

  // The log column holds the complete expected sequence, so an extra signal fails a row just as a
  // missing one does.
  void steps_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<bool>("feed");
    QTest::addColumn<int>("readers");
    QTest::addColumn<bool>("timer");  // the auto-hide timer runs
    // The bound opened reports before the flag it is computed from, and the FromQml signal closes
    // the sequence. Inside openedChanged the publish precedes the feed switch.
    QTest::newRow("open") << QStringList{"preview 1"}
                          << QStringList{"publish preview_active true", "feed on", "openedChanged",
                                         "previewOpenedChanged", "previewOpenedChangedFromQml"}
                          << true << 1 << false;
    // Writing the value already held adds nothing to the log and makes no second reader.
    QTest::newRow("open twice") << QStringList{"preview 1", "preview 1"}
                                << QStringList{"publish preview_active true", "feed on", "openedChanged",
                                               "previewOpenedChanged", "previewOpenedChangedFromQml"}
                                << true << 1 << false;
    // The panel already made opened true, so the preview's write adds its own two signals and no
    // publish.
    QTest::newRow("preview while the panel is open")
        << QStringList{"panel 1", "preview 1"}
        << QStringList{"publish preview_active true", "feed on", "openedChanged", "leftPanelOpenedChanged",
                       "leftPanelOpenedChangedFromQml", "previewOpenedChanged", "previewOpenedChangedFromQml"}
        << true << 1 << false;
    QTest::newRow("closing the panel") << QStringList{"panel 1", "panel 0"}
                                       << QStringList{"publish preview_active true", "feed on", "openedChanged",
                                                      "leftPanelOpenedChanged", "leftPanelOpenedChangedFromQml",
                                                      "publish preview_active false", "feed off", "openedChanged",
                                                      "leftPanelOpenedChanged", "leftPanelOpenedChangedFromQml"}
                                       << false << 1 << false;
    // Closing lets the feed give up its reader; opening again, here through the panel, asks the
    // factory for a second one.
    QTest::newRow("reopen makes a new reader")
        << QStringList{"preview 1", "preview 0", "panel 1"}
        << QStringList{"publish preview_active true", "feed on", "openedChanged", "previewOpenedChanged",
                       "previewOpenedChangedFromQml", "publish preview_active false", "feed off",
                       "openedChanged", "previewOpenedChanged", "previewOpenedChangedFromQml", "publish preview_active true",
                       "feed on", "openedChanged", "leftPanelOpenedChanged",
                       "leftPanelOpenedChangedFromQml"}
        << true << 2 << false;
    // State 6 opens the preview and 7 closes it. Neither comes from QML, so the FromQml signals
    // are missing.
    QTest::newRow("tutorial opens, main closes")
        << QStringList{"state 6", "state 7"}
        << QStringList{"publish preview_active true", "feed on", "openedChanged", "previewOpenedChanged",
                       "publish preview_active false", "feed off", "openedChanged", "previewOpenedChanged"}
        << false << 1 << false;
    // The flag is already false, so storing false again raises no signal.
    QTest::newRow("a state other than the tutorial") << QStringList{"state 5"} << QStringList{} << false << 0 << false;
    // Losing the chip clears previewOpened, but the panel keeps opened true, so the feed goes on.
    // The last step logs nothing, as nothing reopens the flag.
    QTest::newRow("chip unavailable clears the user's open only")
        << QStringList{"preview 1", "panel 1", "available 0", "available 1"}
        << QStringList{"publish preview_active true", "feed on", "openedChanged", "previewOpenedChanged",
                       "previewOpenedChangedFromQml", "leftPanelOpenedChanged", "leftPanelOpenedChangedFromQml",
                       "previewOpenedChanged"}
        << true << 1 << false;
    // The timer runs although the preview is closed: whether there is anything to hide is decided
    // when it fires.
    QTest::newRow("focus changes") << QStringList{"focuses 1", "focuses -1"}
                                   << QStringList{"focusesChanged", "focusesChangedFromQml", "focusesChanged",
                                                  "focusesChangedFromQml"}
                                   << false << 0 << true;
    // Each drop is a new value and raises its signals, so the timer's start is reached twice.
    QTest::newRow("focuses drop again") << QStringList{"focuses 1", "focuses 0", "focuses -1"}
                                        << QStringList{"focusesChanged", "focusesChangedFromQml", "focusesChanged",
                                                       "focusesChangedFromQml", "focusesChanged",
                                                       "focusesChangedFromQml"}
                                        << false << 0 << true;
    // The drop from 0 to -1 starts the timer and the return to 1 stops it.
    QTest::newRow("focus back") << QStringList{"focuses -1", "focuses 1"}
                                << QStringList{"focusesChanged", "focusesChangedFromQml", "focusesChanged",
                                               "focusesChangedFromQml"}
                                << false << 0 << false;
    // Here opened turns false, and that handler stops the timer even though the focus is still
    // away.
    QTest::newRow("closing the panel stops the timer")
        << QStringList{"panel 1", "focuses -1", "panel 0"}
        << QStringList{"publish preview_active true", "feed on", "openedChanged", "leftPanelOpenedChanged",
                       "leftPanelOpenedChangedFromQml", "focusesChanged", "focusesChangedFromQml",
                       "publish preview_active false", "feed off", "openedChanged", "leftPanelOpenedChanged",
                       "leftPanelOpenedChangedFromQml"}
        << false << 1 << false;
    // The preview keeps opened true, so openedChanged stays silent and the running timer is left
    // alone.
    QTest::newRow("closing the panel with the preview open keeps it")
        << QStringList{"preview 1", "panel 1", "focuses -1", "panel 0"}
        << QStringList{"publish preview_active true", "feed on", "openedChanged", "previewOpenedChanged",
                       "previewOpenedChangedFromQml", "leftPanelOpenedChanged", "leftPanelOpenedChangedFromQml",
                       "focusesChanged", "focusesChangedFromQml", "leftPanelOpenedChanged",
                       "leftPanelOpenedChangedFromQml"}
        << true << 1 << true;
  }
  void steps() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, log);
    QFETCH(bool, feed);
    QFETCH(int, readers);
    QFETCH(bool, timer);
    // With the default interval of 30 seconds the timer does not fire within a row, so a started
    // one is still pending at the checks.
    Rig rig(service_.get());
    for (const QString& s : steps) rig.step(s);
    QCOMPARE(rig.take(), log);
    QCOMPARE(rig.preview.vcam()->enabled(), feed);
    QCOMPARE(rig.preview.vcam()->polling(), feed);
    QCOMPARE(rig.readers, readers);
    QCOMPARE(rig.preview.autoHidePending(), timer);
    // Checks the derived flag against its two sources in every row, whatever the row expects.
    QCOMPARE(rig.preview.opened(), rig.preview.previewOpened() || rig.preview.leftPanelOpened());
  }

  void closingStopsTheAutoHideTimer() {
    Rig rig(service_.get());
    rig.step("preview 1");
    rig.step("focuses 0");  // unchanged: no start
    QVERIFY(!rig.preview.autoHidePending());
    rig.step("focuses -1");
    QVERIFY(rig.preview.autoHidePending());
    // Covers the user's own close; the steps table covers the panel's.
    rig.step("preview 0");
    QVERIFY(!rig.preview.autoHidePending());
  }

  // Focuses dropping again (0 -> -1) start a running timer's whole interval
  // anew. The timer cannot fire while the test sleeps outside the event loop;
  // one that kept its first start would fire as soon as events run.
  void droppingAgainRestartsTheTimer() {
    Rig rig(service_.get(), true, std::chrono::milliseconds(200));
    // Without the preference the timer would run out silently and the wait below would fail.
    rig.config.ux()->setAutoHidePreviewEnabled(true);
    QSignalSpy hidden(&rig.preview, &PreviewController::autoHide);
    rig.step("preview 1");
    rig.step("focuses 1");
    rig.step("focuses 0");
    QTest::qSleep(190);
    rig.step("focuses -1");
    QElapsedTimer since;
    since.start();
    QTRY_COMPARE_WITH_TIMEOUT(hidden.count(), 1, 10000);
    // A restarted timer has about 200 ms to go after the second drop. One still counting from the
    // first would have about 10 left after the 190 ms sleep, so the limit of 100 separates the two
    // with room for timer inaccuracy.
    QVERIFY2(since.elapsed() >= 100, qPrintable(QString("fired %1 ms after the second drop").arg(since.elapsed())));
  }

  void autoHide_data() {
    QTest::addColumn<bool>("preference");
    QTest::addColumn<bool>("withConfig");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("closes");
    // The detour over 1 is needed: focuses starts at 0, and writing 0 at once would be no change
    // and start no timer.
    const QStringList away{"preview 1", "focuses 1", "focuses 0"};
    QTest::newRow("away with the preference on") << true << true << away << true;
    QTest::newRow("negative focuses") << true << true << QStringList{"preview 1", "focuses -2"} << true;
    QTest::newRow("back in time") << true << true << (away + QStringList{"focuses 1"}) << false;
    // The timer does fire here, but its handler returns early because the left panel is open.
    QTest::newRow("left panel open") << true << true << (QStringList{"panel 1"} + away) << false;
    QTest::newRow("preference off") << false << true << away << false;
    QTest::newRow("no config controller") << true << false << away << false;
    // Opening and closing the panel leaves both flags false. The later drop still starts the
    // timer, which then finds no open preview.
    QTest::newRow("preview closed") << true << true << QStringList{"panel 1", "panel 0", "focuses 1", "focuses 0"}
                                    << false;
  }
  void autoHide() {
    QFETCH(bool, preference);
    QFETCH(bool, withConfig);
    QFETCH(QStringList, steps);
    QFETCH(bool, closes);
    Rig rig(service_.get(), withConfig, std::chrono::milliseconds(20));
    // Set after the wiring and still in time, as the controller reads it when the timer fires. In
    // the row without a config controller this object exists but the preview was never given it.
    rig.config.ux()->setAutoHidePreviewEnabled(preference);
    // The panel's expected final state, worked out from the steps: open if it was opened and not
    // closed again.
    const bool panel = steps.contains("panel 1") && !steps.contains("panel 0");
    QSignalSpy hidden(&rig.preview, &PreviewController::autoHide);
    for (const QString& s : steps) rig.step(s);
    // Discards what the steps logged, so the checks below see just the timer's effects.
    rig.take();
    // A single-shot timer is inactive once it has fired, so this wait ends both for rows where it
    // ran out and for those where a step stopped it.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.preview.autoHidePending(), 10000);
    QCOMPARE(hidden.count(), closes ? 1 : 0);
    if (closes) {
      // The same order as a close from QML, but without the FromQml signal and with autoHide at
      // the end.
      QCOMPARE(rig.take(), (QStringList{"publish preview_active false", "feed off", "openedChanged",
                                        "previewOpenedChanged", "autoHide"}));
      QVERIFY(!rig.preview.previewOpened());
    } else {
      QCOMPARE(rig.take(), QStringList{});
      QCOMPARE(rig.preview.leftPanelOpened(), panel);
    }
  }

  // The handlers look at the event's name and ignore its data. Two failures with different data
  // therefore give one change signal, since the flag is already true at the second.
  void cameraErrorFollowsTheRawEvents() {
    Rig rig(service_.get());
    rig.take();
    Event::publish("backend", "raw", "raw_capture_failed", nullptr);
    Event::publish("backend", "raw", "raw_capture_failed", {{"error", "busy"}});
    settle();
    QVERIFY(rig.preview.showCameraErrorMessage());
    QCOMPARE(rig.take(), QStringList{"showCameraErrorMessageChanged"});
    Event::publish("backend", "raw", "raw_capture", true);
    // Bus events arrive through the event loop, so the flag may be read only after settle has seen
    // its mark come through.
    settle();
    QVERIFY(!rig.preview.showCameraErrorMessage());
    QCOMPARE(rig.take(), QStringList{"showCameraErrorMessageChanged"});
  }

  // A null service silences the bus alone: the feed still switches and the signals keep their
  // order.
  void withoutServiceNothingIsPublished() {
    Rig rig(nullptr);
    rig.step("preview 1");
    QCOMPARE(rig.take(), (QStringList{"feed on", "openedChanged", "previewOpenedChanged",
                                      "previewOpenedChangedFromQml"}));
  }

  // The match is exact, so "Prod" and the empty text both lead to the staging host.
  void tutorialUrl_data() {
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("host");
    QTest::newRow("prod") << "prod" << TESSIK_HELP_HOST_PROD;
    QTest::newRow("empty") << "" << TESSIK_HELP_HOST_STAGING;
    QTest::newRow("staging") << "staging" << TESSIK_HELP_HOST_STAGING;
    QTest::newRow("letter case") << "Prod" << TESSIK_HELP_HOST_STAGING;
  }
  void tutorialUrl() {
    QFETCH(QString, channel);
    QFETCH(QString, host);
    PreviewOptions options;
    // No reader is needed, because this controller is never opened.
    options.readers = [] { return nullptr; };
    options.buildChannel = channel;
    PreviewController preview(nullptr, options);
    // Parsing the text lets scheme, host and path be checked apart, including the slash at the
    // end.
    const QUrl url(preview.tutorialUrl());
    QCOMPARE(url.scheme(), QString("https"));
    QCOMPARE(url.host(), host);
    QCOMPARE(url.path(), QString("/tutorial/"));
    QSignalSpy changed(&preview, &PreviewController::tutorialUrlChanged);
    QSignalSpy fromQml(&preview, &PreviewController::tutorialUrlChangedFromQml);
    // Writing back the same address must raise nothing; the different one below raises both
    // signals once.
    preview.setTutorialUrl(preview.tutorialUrl());
    QCOMPARE(changed.count(), 0);
    preview.setTutorialUrl("https://elsewhere/tutorial/");
    QCOMPARE(changed.count(), 1);
    QCOMPARE(fromQml.count(), 1);
  }
};

// Creates the application object whose event loop the timers and waits depend on. The moc output
// is included after it because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(PreviewControllerTest)
#include "preview_controller_qtest.moc"
