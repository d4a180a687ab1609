// Loading each top-level window: from its compiled unit in the resources (as
// the program does), from a file:// copy of the same documents that the engine
// compiles from source, and an empty Window for scale. Every iteration clears
// the engine's component cache, so each load resolves its document afresh.
// Target: the compiled load no slower than the source one. The ratios to the
// empty Window are printed for the windows' own work.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "app/app_rig.h"
#include "app/static_plugins.h"
#include "bench/ratio_reporter.h"
#include "bus/qt/qml_engine.h"

namespace {

struct Document {
  const char* name;
  const char* path;  // under the resource root
};
const Document kDocuments[] = {
    {"MainWindow", "Tessik/Window/Main/qml/MainWindow.qml"},
    {"OnboardingWindow", "Tessik/Window/Onboarding/qml/OnboardingWindow.qml"},
    {"SettingWindow", "Tessik/Window/Setting/qml/SettingWindow.qml"},
    {"AnimationKeyboardWindow", "Tessik/Window/Others/qml/AnimationKeyboardWindow.qml"},
    {"ReferralWindow", "Tessik/Window/Others/qml/ReferralWindow.qml"},
    {"ResolutionWarningWindow", "Tessik/Window/Others/qml/ResolutionWarningWindow.qml"},
    {"PopupWindows", "Tessik/Window/Others/qml/PopupWindows.qml"},
};

QTemporaryDir& sourceCopy() {
  static QTemporaryDir dir;
  return dir;
}

// Every document and script of the modules, copied out of the resources, so that a
// window's relative imports find their sources beside it.
bool copyDocuments() {
  QDirIterator it(QStringLiteral(":/Tessik"), {"*.qml", "*.js"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString from = it.next();
    const QString to = sourceCopy().filePath(from.mid(2));
    if (!QDir().mkpath(QFileInfo(to).absolutePath()) || !QFile::copy(from, to)) return false;
  }
  return true;
}

void load(benchmark::State& state, const QUrl& url, const QByteArray& data = {}) {
  QQmlEngine& engine = qmlEngine();
  for (auto _ : state) {
    engine.clearComponentCache();
    QQmlComponent component(&engine);
    if (data.isEmpty()) {
      component.loadUrl(url);
    } else {
      component.setData(data, url);
    }
    std::unique_ptr<QObject> object(component.create());
    if (!object) {
      state.SkipWithError(qPrintable(component.errorString()));
      return;
    }
  }
}

void BM_EmptyWindow(benchmark::State& state) {
  load(state, QUrl::fromLocalFile(sourceCopy().filePath(QStringLiteral("Empty.qml"))),
       "import QtQuick\nWindow {\n}\n");
}
BENCHMARK(BM_EmptyWindow)->Repetitions(5)->Unit(benchmark::kMicrosecond);

void BM_Compiled(benchmark::State& state, const char* path) {
  load(state, QUrl(QStringLiteral("qrc:/") + path));
}
void BM_Source(benchmark::State& state, const char* path) {
  load(state, QUrl::fromLocalFile(sourceCopy().filePath(QString::fromLatin1(path))));
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The engine keeps what it compiled from a file in its disk cache and reads
  // that back on the next load: the source rows would then time cached
  // bytecode. A cache folder that cannot be made keeps every load a compile.
  // (The resources' compiled units are in the program, not in that cache.)
  qputenv("QML_DISK_CACHE_PATH", "/dev/null/qmlcache");
  QApplication app(argc, argv);  // the tray is a widget
  benchmark::Initialize(&argc, argv);
  if (!sourceCopy().isValid() || !copyDocuments()) {
    std::fprintf(stderr, "cannot copy the documents out of the resources\n");
    return 1;
  }
  // The windows bind to the controllers: build them as the program does.
  AppRig rig;
  qmlEngine().addImportPath(QStringLiteral("qrc:/"));
  for (const Document& d : kDocuments) {
    benchmark::RegisterBenchmark((std::string("BM_Compiled/") + d.name).c_str(), BM_Compiled, d.path)
        ->Repetitions(5)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("BM_Source/") + d.name).c_str(), BM_Source, d.path)
        ->Repetitions(5)
        ->Unit(benchmark::kMicrosecond);
  }
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto empty = reporter.real_ns("BM_EmptyWindow/repeats:5");
  std::printf("\n%-26s %12s %12s %10s\n", "window", "compiled/src", "compiled/empty", "");
  for (const Document& d : kDocuments) {
    const auto compiled = reporter.real_ns(std::string("BM_Compiled/") + d.name + "/repeats:5");
    const auto source = reporter.real_ns(std::string("BM_Source/") + d.name + "/repeats:5");
    if (!compiled || !source || !empty) continue;
    const double ratio = *compiled / *source;
    std::printf("%-26s %11.2fx %13.2fx %s\n", d.name, ratio, *compiled / *empty,
                ratio <= 1.0 ? "(target met)" : "(slower than source)");
  }
  benchmark::Shutdown();
  return 0;
}
