// LayerRedrawTrim drawn for real: under an X server with Mesa's OpenGL, a
// picture behind a live ShaderEffectSource, an item layer or both (the
// preview's shape) changes once per step; with the layers named, each step
// costs the window one frame, and the last step's colour is what it shows.
// The software renderer draws no shaders and renders differently, so this test
// needs xvfb-run.
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>
#include <memory>

Q_IMPORT_QML_PLUGIN(Tessik_PreviewPlugin)

namespace {

constexpr int kSteps = 10;

// Waits until the window has swapped no frame for a while (at most 5 s).
void settle(QSignalSpy& swaps) {
  QDeadlineTimer deadline(5000);
  int seen = -1;
  while (seen != swaps.count() && !deadline.hasExpired()) {
    seen = swaps.count();
    QTest::qWait(250);
  }
}

// The step's colour: red climbs from a step to the next.
QColor stepColour(int step) { return QColor(step * 20, 128, 64); }

}  // namespace

class LayerRedrawTrimTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void oneFramePerChange_data() {
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("layers");
    const QString effect = QStringLiteral(R"(
        ShaderEffectSource { id: source; sourceItem: picture; hideSource: true; live: true; visible: false }
        ShaderEffect {
            anchors.fill: parent
            property variant source: source
            fragmentShader: "qrc:/Tessik/Preview/shaders/FlipImage.frag.qsb"
        })");
    QTest::newRow("effect source") << QStringLiteral("layer.enabled: false") + effect << "[source]";
    QTest::newRow("item layer") << QStringLiteral("layer.enabled: true") << "[layered]";
    QTest::newRow("effect source in an item layer")
        << QStringLiteral("layer.enabled: true") + effect << "[source, layered]";
  }
  void oneFramePerChange() {
    QFETCH(QString, shape);
    QFETCH(QString, layers);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(QStringLiteral(R"(
import QtQuick
import Tessik.Preview 0.1
Window {
    width: 160; height: 90; visible: true; color: "black"
    property color colour: "black"
    Item {
        id: layered
        anchors.fill: parent
        Rectangle { id: picture; anchors.fill: parent; color: colour }
        %1
    }
    LayerRedrawTrim { layers: %2 }
}
)")
                          .arg(shape, layers)
                          .toUtf8(),
                      QUrl(QStringLiteral("file:///trim/trim.qml")));
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window, 10000));
    QCOMPARE(window->rendererInterface()->graphicsApi(), QSGRendererInterface::OpenGL);
    QSignalSpy swaps(window, &QQuickWindow::frameSwapped);
    settle(swaps);
    swaps.clear();

    for (int step = 1; step <= kSteps; ++step) {
      window->setProperty("colour", stepColour(step));
      QVERIFY(swaps.wait(5000));
      settle(swaps);
    }
    // A layer left to ask again renders each step twice.
    QVERIFY2(swaps.count() <= kSteps + 1,
             qPrintable(QStringLiteral("%1 frames for %2 changes").arg(swaps.count()).arg(kSteps)));

    const QImage shot = window->grabWindow();
    const QColor shown = shot.pixelColor(shot.width() / 2, shot.height() / 2);
    QCOMPARE(shown.name(), stepColour(kSteps).name());
  }
};

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  LayerRedrawTrimTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "layer_redraw_trim_xtest.moc"
