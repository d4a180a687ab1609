// How long a window document takes from creation to its first frame on
// screen, with the program's controllers behind it, against an empty Window
// document created and shown the same way in the same run. Each window of the
// program has a row in windows() (with the states it is measured in; the
// popup host, which is no window itself, by its first popup window); the
// target is under 300 ms on 2 cores (taskset -c 0,1), 200 ms for the wizard.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/dev/bench/window_load_bench
#include <QApplication>
#include <QDeadlineTimer>
#include <QQmlComponent>
#include <QQuickWindow>
#include <chrono>
#include <cstdio>
#include <functional>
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
  std::function<QQuickWindow*(QObject*)> shown;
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

void BM_Window(benchmark::State& state, const WindowCase* row) {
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
  rig.app->authController()->setState(int(QAuthState::Enum::Main));
  rig.settle();
  // Only the measured copy draws: the application's own main window would
  // follow each row's state changes (the preview widening it) in the timed span.
  if (QQuickWindow* own = rig.app->windowController()->main()->quickWindow()) own->hide();
  rig.settle();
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
  benchmark::Shutdown();
  studio = nullptr;
  return 0;
}
