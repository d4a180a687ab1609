// How long a window document takes from creation to its first frame on
// screen, with the program's controllers behind it, against an empty Window
// document created and shown the same way in the same run. Each window of the
// program has a row in windows() (with the states it is measured in; the
// popup host, which is no window itself, by its first popup window); the
// target is under 300 ms on 2 cores (taskset -c 0,1), 200 ms for the wizard.
//
// Then the program's own windows as a user walks them: each click that moves
// the onboarding window to its next page, to that page's first frame, and the
// questionnaire's Complete to the main window's first frame (pageChanges()),
// against the same window showing a page of nothing pushed onto its stack.
// The target for each is 200 ms on 2 cores.
//
//   QSG_RENDER_LOOP=basic POCL_MAX_PTHREAD_COUNT=2 taskset -c 0,1 \
//     xvfb-run -a -s "-screen 0 1920x1080x24" build/dev/bench/window_load_bench
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QCameraDevice>
#include <QMediaDevices>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bus/qt/qml_engine.h"
#include "studio_rig.h"

namespace {

using studio_testing::Studio;

Studio* studio = nullptr;

struct WindowCase {
  const char* name;
  const char* url;
  // Puts the created window into the state it is measured in; may be empty.
  std::function<void(QQuickWindow*)> prepare;
  std::function<void()> reset;
  // The window that is shown, for a document whose root is not one; when
  // empty, the root itself.
  std::function<QQuickWindow*(QObject*)> shown = {};
  double target_ms = 300;
};

// The popup host is an item holding one hidden window per popup: it counts as
// loaded once one of them has drawn.
QQuickWindow* firstPopup(QObject* host) { return host->findChild<QQuickWindow*>(); }

const std::vector<WindowCase>& windows() {
  static const std::vector<WindowCase> list = {
      {"MainWindow/391", "qrc:/Tessik/Window/Main/qml/MainWindow.qml", {}, {}},
      {"MainWindow/1299", "qrc:/Tessik/Window/Main/qml/MainWindow.qml",
       [](QQuickWindow*) { studio->app->previewController()->setPreviewOpened(true); },
       [] { studio->app->previewController()->setPreviewOpened(false); }},
      {"SettingWindow", "qrc:/Tessik/Window/Setting/qml/SettingWindow.qml", {}, {}},
      {"PopupWindows", "qrc:/Tessik/Window/Others/qml/PopupWindows.qml", {}, {}, firstPopup},
      {"ResolutionWarning", "qrc:/Tessik/Window/Others/qml/ResolutionWarningWindow.qml", {}, {}},
      {"Referral", "qrc:/Tessik/Window/Others/qml/ReferralWindow.qml", {}, {}},
      {"AnimationKeyboard", "qrc:/Tessik/Window/Others/qml/AnimationKeyboardWindow.qml", {}, {}},
      // The wizard pushes its first page when the onboarding state begins. The
      // program's own onboarding window follows the same state change inside
      // the timed span, so the figure is on the high side.
      {"OnboardingWindow", "qrc:/Tessik/Window/Onboarding/qml/OnboardingWindow.qml",
       [](QQuickWindow*) { studio->app->authController()->setState(int(QAuthState::Enum::Onboarding)); },
       [] { studio->app->authController()->setState(int(QAuthState::Enum::Main)); }, {}, 200},
  };
  return list;
}

const char* const kEmptyWindow = "import QtQuick\nimport QtQuick.Window\nWindow { width: 391; height: 640 }\n";

// Creates the document's window, shows it and waits for its first frame.
bool createAndShow(QQmlComponent& component, const WindowCase* row) {
  QObject* object = component.create();
  QQuickWindow* window = nullptr;
  if (object) window = row && row->shown ? row->shown(object) : qobject_cast<QQuickWindow*>(object);
  if (!window) {
    delete object;
    return false;
  }
  bool drawn = false;
  QObject::connect(window, &QQuickWindow::frameSwapped, window, [&drawn] { drawn = true; });
  if (row && row->prepare) row->prepare(window);
  window->show();
  QDeadlineTimer deadline(10000);
  while (!drawn && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  if (row && row->reset) row->reset();
  delete object;
  QCoreApplication::processEvents();
  return drawn;
}

void BM_EmptyWindow(benchmark::State& state) {
  QQmlComponent component(&qmlEngine());
  component.setData(kEmptyWindow, QUrl("qrc:/bench/EmptyWindow.qml"));
  for (auto _ : state) {
    if (!createAndShow(component, nullptr)) state.SkipWithError("the empty window was not shown");
  }
}
BENCHMARK(BM_EmptyWindow)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- page changes of the program's own windows ------------------------------

using State = QAuthState::Enum;

QQuickWindow* onboardingWindow() { return studio->app->windowController()->onboarding()->quickWindow(); }
QQuickWindow* mainWindow() { return studio->app->windowController()->main()->quickWindow(); }
QQuickItem* onboardingStack() { return studio_testing::findItem(onboardingWindow()->contentItem(), "onboardingStack"); }
QQuickItem* currentPage() { return qvariant_cast<QQuickItem*>(Studio::read(onboardingStack(), "currentItem")); }
QQuickItem* onPage(const char* name) { return studio_testing::findItem(currentPage(), QString::fromLatin1(name)); }

// What a user spends on a page before the click that leaves it.
constexpr int kReadingMs = 2000;

void setState(State state) {
  studio->app->authController()->setState(int(state));
  studio->settle();
}

// Lets the window be for a while, as a user reading the page would (a video
// page even holds its button back for 3 s).
void read(int ms) {
  QElapsedTimer since;
  since.start();
  while (since.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The onboarding window with an empty stack, no window of the program shown.
void resetWalk() {
  setState(State::Unknown);
  studio->app->previewController()->setPreviewOpened(false);
  if (QQuickItem* stack = onboardingStack()) QMetaObject::invokeMethod(stack, "clear");
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  studio->settle();
}

// The video pages' buttons wait out their clip first.
void endWait() {
  if (QObject* wait = currentPage()->findChild<QObject*>(QStringLiteral("waitTimer"))) {
    Studio::write(wait, "remainingTime", 0);
  }
}

void clickOn(QQuickItem* item) {
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

// One step forward from the current onboarding page, as the user clicks it.
void forward() {
  QQuickItem* page = currentPage();
  if (QQuickItem* check = onPage("continueButton")) {
    clickOn(check);
  } else if (QObject* popup = qvariant_cast<QObject*>(Studio::read(page, "restartPopup"))) {
    // The virtual-camera page: Continue asks to close the other programs, and
    // "Close Apps" finishes it.
    QMetaObject::invokeMethod(popup, "primaryClicked");
  } else {
    endWait();
    clickOn(qvariant_cast<QQuickItem*>(Studio::read(page, "submitButton")));
  }
}

struct PageChange {
  const char* name;
  // Reaches the page the step starts from (untimed).
  std::function<void()> reach;
  // The window whose first frame after the step counts.
  std::function<QQuickWindow*()> window;
  // Watches the signal that says the step's outcome is in the window.
  std::function<std::unique_ptr<QSignalSpy>()> arrived;
  // The timed step; forward() when empty.
  std::function<void()> step = {};
};

// The reference: a page of nothing, made before the clock starts
// (makeEmptyPage), pushed onto the same stack as the window pushes its own.
QQmlContext* emptyPageContext() {
  static QQmlContext* context = new QQmlContext(qmlContext(onboardingWindow()), onboardingWindow());
  return context;
}

void makeEmptyPage() {
  static QQmlComponent* component = [] {
    auto* made = new QQmlComponent(&qmlEngine());
    made->setData("import QtQuick\nItem {}\n", QUrl("qrc:/bench/EmptyPage.qml"));
    return made;
  }();
  QObject* page = component->create();
  page->setParent(emptyPageContext());
  emptyPageContext()->setContextProperty("emptyPage", page);
}

void pushEmptyPage() {
  static QQmlExpression* push = new QQmlExpression(emptyPageContext(), onboardingWindow(), "stack.push(emptyPage)");
  push->evaluate();
  if (push->hasError()) std::fprintf(stderr, "%s\n", qPrintable(push->error().toString()));
}

void walkTo(int steps) {
  setState(State::Onboarding);
  Studio::write(studio->app->authController(), "cfgCreated", QString());
  studio->app->authController()->setConnectivityAvailable(1);
  studio->app->systemController()->setSystemOsVersion(QStringLiteral("Windows 10.0.19045 x64"));
  studio->settle();
  for (int i = 0; i < steps; ++i) {
    forward();
    studio->settle();
  }
}

const std::vector<PageChange>& pageChanges() {
  const auto onboarding = [] { return onboardingWindow(); };
  const auto stackChange = [] { return std::make_unique<QSignalSpy>(onboardingStack(), SIGNAL(currentItemChanged())); };
  static const std::vector<PageChange> list = {
      {"EmptyPage", [] { walkTo(0); makeEmptyPage(); }, onboarding, stackChange, pushEmptyPage},
      {"RequirementCheck>Assembly", [] { walkTo(0); }, onboarding, stackChange},
      {"Assembly>LensCover", [] { walkTo(1); }, onboarding, stackChange},
      {"LensCover>Connect", [] { walkTo(2); }, onboarding, stackChange},
      {"Connect>RawLimit", [] { walkTo(3); }, onboarding, stackChange},
      {"RawLimit>PlusIsOkay", [] { walkTo(4); }, onboarding, stackChange},
      {"PlusIsOkay>VirtualCamera", [] { walkTo(5); }, onboarding, stackChange},
      {"VirtualCamera>Questionnaire", [] { walkTo(6); },
       onboarding, stackChange},
      {"Complete>MainWindow",
       [] {
         // The whole wizard walked: every page it made is still on the stack.
         studio->app->systemController()->setCpuScore(0);
         walkTo(7);
         Studio::write(currentPage(), "currentQuestionnaireIndex", 3);
       },
       [] { return mainWindow(); },
       [] { return std::make_unique<QSignalSpy>(mainWindow(), &QWindow::visibleChanged); }},
  };
  return list;
}

// How long the click takes to the first frame the window swaps with its
// outcome: the frame must come from a scene synchronised after the outcome
// arrived (the render loop may draw on a thread of its own, and it holds the
// GUI thread while it synchronises).
void BM_PageChange(benchmark::State& state, const PageChange* row) {
  for (auto _ : state) {
    resetWalk();
    row->reach();
    read(kReadingMs);
    QQuickWindow* window = row->window();
    const std::unique_ptr<QSignalSpy> arrived = row->arrived();
    std::atomic<bool> synced{false};
    std::atomic<std::int64_t> swapped_ns{-1};
    QElapsedTimer clock;
    const QMetaObject::Connection sync = QObject::connect(
        window, &QQuickWindow::afterSynchronizing, window, [&] { if (!arrived->isEmpty()) synced = true; },
        Qt::DirectConnection);
    const QMetaObject::Connection swap = QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&] {
          if (synced && swapped_ns.load() < 0) swapped_ns = clock.nsecsElapsed();
        },
        Qt::DirectConnection);
    clock.start();
    if (row->step) {
      row->step();
    } else {
      forward();
    }
    QDeadlineTimer deadline(10000);
    while (swapped_ns.load() < 0 && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(sync);
    QObject::disconnect(swap);
    if (swapped_ns.load() < 0) {
      state.SkipWithError("no frame after the step");
      break;
    }
    state.SetIterationTime(double(swapped_ns.load()) / 1e9);
  }
  resetWalk();
}

void BM_Window(benchmark::State& state, const WindowCase* row) {
  // The program in its usual state; only the measured copy draws: the
  // application's own main window would follow each row's state changes (the
  // preview widening it) in the timed span.
  static const bool inMain = [] {
    setState(State::Main);
    if (QQuickWindow* own = mainWindow()) own->hide();
    studio->settle();
    return true;
  }();
  (void)inMain;
  QQmlComponent component(&qmlEngine(), QUrl(row->url));
  if (component.isError()) {
    state.SkipWithError(component.errorString().toStdString().c_str());
    return;
  }
  for (auto _ : state) {
    if (!createAndShow(component, row)) state.SkipWithError("the window was not shown");
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  Studio rig;
  studio = &rig;
  // A camera that answers, for the wizard's connect page.
  rig.inject("raw", "raw_id", "usb#vid_0c45&pid_6366");
  rig.inject("raw", "raw_available", true);
  // The program starts the media back end once its first window has drawn
  // (listing the cameras), long before the wizard's first click.
  QMediaDevices media;
  QMediaDevices::videoInputs();
  rig.settle();
  // The walk first: on a first run no window of the program has been shown
  // before the wizard's, and the first showing of the main window costs more.
  for (const PageChange& row : pageChanges()) {
    benchmark::RegisterBenchmark(("BM_PageChange/" + std::string(row.name)).c_str(), BM_PageChange, &row)
        ->Repetitions(5)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
  }
  for (const WindowCase& row : windows()) {
    benchmark::RegisterBenchmark(("BM_Window/" + std::string(row.name)).c_str(), BM_Window, &row)
        ->Repetitions(5)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto empty = reporter.real_ns("BM_EmptyWindow/repeats:5/real_time");
  for (const WindowCase& row : windows()) {
    const auto ns = reporter.real_ns("BM_Window/" + std::string(row.name) + "/repeats:5/real_time");
    if (!ns) continue;
    std::printf("%-20s %7.1f ms to the first frame (%s %.0f ms)", row.name, *ns / 1e6,
                *ns < row.target_ms * 1e6 ? "under" : "above", row.target_ms);
    if (empty) std::printf(", %.1fx the empty window", *ns / *empty);
    std::printf("\n");
  }
  const auto emptyPage = reporter.real_ns("BM_PageChange/EmptyPage/iterations:1/repeats:5/manual_time");
  for (const PageChange& row : pageChanges()) {
    const std::string name = "BM_PageChange/" + std::string(row.name) + "/iterations:1/repeats:5/manual_time";
    const auto ns = reporter.real_ns(name);
    if (!ns) continue;
    // The first repetition is what a user meets once: the first page of its
    // kind, the main window's first showing.
    const auto& all = reporter.runs().at(name).real_ns;
    const double worst = *std::max_element(all.begin(), all.end());
    std::printf("%-28s %7.1f ms click to the first frame, first %.1f ms, worst %.1f ms (%s 200 ms)", row.name,
                *ns / 1e6, all.front() / 1e6, worst / 1e6, worst < 200e6 ? "under" : "above");
    if (emptyPage) std::printf(", %.1fx the empty page", *ns / *emptyPage);
    std::printf("\n");
  }
  benchmark::Shutdown();
  studio = nullptr;
  return 0;
}
