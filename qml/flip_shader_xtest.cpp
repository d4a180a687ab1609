// The preview's mirroring shader drawn for real: under an X server with
// Mesa's OpenGL a ShaderEffect with it shows a red-left, blue-right picture
// mirrored, at full strength even when the effect is half transparent (the
// shader leaves the opacity out). The software renderer runs no shaders, so
// this test needs xvfb-run.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtTest>
#include <memory>

class FlipShaderTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void mirrorsLeftToRight_data() {
    QTest::addColumn<QString>("opacity");
    QTest::newRow("opaque") << "1.0";
    QTest::newRow("half transparent") << "0.5";
  }
  void mirrorsLeftToRight() {
    QFETCH(QString, opacity);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(QStringLiteral(R"(
import QtQuick
Window {
    width: 64; height: 32; visible: true; color: "black"
    Item {
        id: picture
        width: 64; height: 32
        Rectangle { x: 0; width: 32; height: 32; color: "#ff0000" }
        Rectangle { x: 32; width: 32; height: 32; color: "#0000ff" }
    }
    ShaderEffect {
        width: 64; height: 32
        opacity: %1
        property variant source: ShaderEffectSource { sourceItem: picture; hideSource: true }
        fragmentShader: "qrc:/Tessik/Preview/shaders/FlipImage.frag.qsb"
    }
}
)").arg(opacity).toUtf8(), QUrl(QStringLiteral("file:///flip/flip.qml")));
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window, 10000));
    QCOMPARE(window->rendererInterface()->graphicsApi(), QSGRendererInterface::OpenGL);
    QImage shot;
    // The first frames may still be on their way; wait for a drawn one.
    QVERIFY(QTest::qWaitFor(
        [&] {
          shot = window->grabWindow();
          return !shot.isNull() && shot.pixelColor(8, 16) != QColor(Qt::black);
        },
        10000));
    const QColor left = shot.pixelColor(8 * shot.width() / 64, shot.height() / 2);
    const QColor right = shot.pixelColor(56 * shot.width() / 64, shot.height() / 2);
    QCOMPARE(left.name(), QStringLiteral("#0000ff"));
    QCOMPARE(right.name(), QStringLiteral("#ff0000"));
  }
};

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  FlipShaderTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "flip_shader_xtest.moc"
