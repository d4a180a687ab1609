// qml_gallery: shows every widget of the shared QML libraries (Tessik.Utils,
// Tessik.Popup, Tessik.Controls) in its states and writes each page, and
// every other window it opens, as a PNG for a person to look at. The
// controllers run over a scripted bus, with no camera or backend.
// Run it on a display: xvfb-run -a -s "-screen 0 1280x1024x24" qml_gallery <folder>
#include "qml/Tessik/Utils/tests/support/gui_qtest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPointF>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <cstdio>

#include "qml/Tessik/Utils/tests/support/quick_setup.h"

namespace {

// Lets bindings, loaders, animations and the scene graph settle.
void settle(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QTest::qWait(20);
}

QString fileName(int page, const QString& name, int extra) {
  QString base = QStringLiteral("%1_%2").arg(page, 2, 10, QLatin1Char('0')).arg(name);
  if (extra > 0) base += QStringLiteral("_window%1").arg(extra);
  return base + QStringLiteral(".png");
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("qml_gallery");
  if (!QDir().mkpath(out)) {
    std::fprintf(stderr, "cannot create %s\n", qPrintable(out));
    return 1;
  }

  QQmlApplicationEngine engine;
  QuickSetup setup;
  setup.qmlEngineAvailable(&engine);
  engine.load(QUrl(QStringLiteral("qrc:/qml_gallery/Gallery.qml")));
  if (engine.rootObjects().isEmpty()) return 1;
  auto* gallery = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
  if (gallery == nullptr) return 1;

  const int pages = gallery->property("pageCount").toInt();
  const QStringList names = gallery->property("pageNames").toStringList();
  int written = 0;
  for (int page = 0; page < pages; ++page) {
    gallery->setProperty("pressTarget", QVariant::fromValue<QObject*>(nullptr));
    gallery->setProperty("page", page);
    settle(600);
    auto* pressed = qvariant_cast<QQuickItem*>(gallery->property("pressTarget"));
    QPoint at;
    if (pressed != nullptr) {
      at = pressed->mapToScene(QPointF(pressed->width() / 2, pressed->height() / 2)).toPoint();
      QTest::mousePress(gallery, Qt::LeftButton, Qt::NoModifier, at);
      settle(300);
    }
    int extra = 0;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
      auto* quick = qobject_cast<QQuickWindow*>(window);
      if (quick == nullptr || !quick->isVisible()) continue;
      const int index = quick == gallery ? 0 : ++extra;
      const QString path = QDir(out).filePath(fileName(page, names.value(page), index));
      if (!quick->grabWindow().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
      }
      std::printf("%s\n", qPrintable(path));
      ++written;
    }
    if (pressed != nullptr) QTest::mouseRelease(gallery, Qt::LeftButton, Qt::NoModifier, at);
    // Windows a page opened go with the page.
    for (QWindow* window : QGuiApplication::topLevelWindows())
      if (window != gallery) window->hide();
  }
  return written >= pages ? 0 : 1;
}
