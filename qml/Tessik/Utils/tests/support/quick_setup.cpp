/*
 * Builds one set of real controllers over a scripted bus and lets QML test documents drive them
 * and read back what they did. The first QML engine makes the World, which wires the controllers
 * to the bus and registers the `App` and `Harness` singletons; later engines reuse it. The Harness
 * methods reach the controllers through the global `world`, so an engine must have been announced
 * before they are called. Warnings arrive in one shared list by two paths, the engine's signal and
 * a message handler, and reading the list empties it.
 */
#include "qml/Tessik/Utils/tests/support/quick_setup.h"

// The Quick Test programs run on a QGuiApplication.
#include "qml/Tessik/Utils/tests/support/gui_qtest.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMetaObject>
#include <QQmlContext>
#include <QSet>
#include <QQmlError>
#include <QUrl>
#include <QVariant>

#include <nlohmann/json.hpp>

#include "app/popups.h"
#include "app/static_plugins.h"
#include "app/window_controller.h"
#include "controllers/audio_controller.h"
#include "controllers/auth_controller.h"
#include "controllers/awb_gain_controller.h"
#include "controllers/blur_controller.h"
#include "controllers/cameraman_controller.h"
#include "controllers/color_grading_controller.h"
#include "controllers/config_controller.h"
#include "controllers/fw_update_controller.h"
#include "controllers/overlay_controller.h"
#include "controllers/raw_controller.h"
#include "controllers/sharpen_controller.h"
#include "controllers/sonix_controller.h"
#include "controllers/system_controller.h"
#include "controllers/testing/scripted_bus.h"
#include "controllers/uvc_controller.h"
#include "controllers/ux_controller.h"
#include "controllers/vcam_controller.h"
#include "platform/base/testing/tree_path.h"

namespace {

// What the documents reach of the application object: its log line and its
// version text.
class AppStandIn : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // Kept in a list instead of printed, so that Harness::takeLog can hand the lines to a document.
  Q_INVOKABLE void debugLog(const QString& message) { log << message; }
  Q_INVOKABLE QString getSemVer() const { return QStringLiteral("1.2.3"); }
  QStringList log;
};

// `bus` is declared first, so it exists before the controllers that the constructor connects to
// its service.
struct World {
  Tessik::Controls::testing::ScriptedBus bus;
  Tessik::System::FwUpdateController firmware{nullptr};
  Tessik::System::SonixController sonix{nullptr};
  Tessik::System::SystemController system{nullptr};
  Tessik::System::RawController raw{nullptr};
  AuthController auth{nullptr};
  ConfigController config{nullptr};
  Tessik::Controls::AudioController audio{nullptr};
  Tessik::Controls::AwbGainController awb{nullptr};
  Tessik::Controls::BlurController blur{nullptr};
  Tessik::Controls::CameramanController cameraman{nullptr};
  Tessik::Controls::ColorGradingController grading{nullptr};
  Tessik::Controls::OverlayController overlay{nullptr};
  Tessik::Controls::SharpenController sharpen{nullptr};
  Tessik::Controls::UvcController uvc{nullptr};
  Tessik::Controls::VcamController vcam{nullptr};
  Tessik::Ux::UxController ux;
  PopupController popups{nullptr};
  Tessik::Window::WindowController windows{nullptr};
  AppStandIn app;
  Harness harness;

  World() {
    QPointer<Tessik::Pubsub::Service> service(bus.service());
    firmware.initPubsub(service);
    firmware.setSonixController(&sonix);
    sonix.initPubsub(service);
    system.initPubsub(service);
    raw.initPubsub(service);
    auth.initPubsub(service);
    config.initPubsub(service);
    audio.initPubsub(service);
    awb.initPubsub(service);
    blur.initPubsub(service);
    cameraman.initPubsub(service);
    grading.initPubsub(service);
    overlay.initPubsub(service);
    sharpen.initPubsub(service);
    uvc.initPubsub(service);
    vcam.initPubsub(service);
    ux.initPubsub(service);
    popups.initPubsub(service);
    windows.initPubsub(service);
    windows.setAuthController(&auth);
    windows.setConfigController(&config);
    windows.setSonixController(&sonix);
    windows.setRawController(&raw);
    qmlRegisterSingletonInstance("Tessik", 0, 1, "App", &app);
    qmlRegisterSingletonInstance("Tessik.Testing", 0, 1, "Harness", &harness);
    // Delivers and then drops what the wiring above made the controllers publish, so the first
    // document's trace does not begin with it.
    bus.settle();
    bus.takeTrace();
  }
};

// Null until the first engine arrives.
World* world = nullptr;

QStringList warnings;
// The handler that was in place below ours, or null if there was none.
QtMessageHandler passOn = nullptr;

// Warnings the QML engine logs outside its warnings signal: the context's
// (deprecated signal parameters and the like) and console.warn/error.
void recordQmlMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // The category may be null, in which case an empty name is compared.
  const QLatin1String category(context.category ? context.category : "");
  if ((type == QtWarningMsg || type == QtCriticalMsg) &&
      (category.startsWith(QLatin1String("qt.qml")) || category == QLatin1String("qml") ||
       category == QLatin1String("js")))
    warnings << message;
  if (passOn) passOn(type, context, message);
}

// Qt Quick Test puts its own handler in place for every document; ours goes
// back on top of it, passing everything on.
void listen() {
  // Installing returns the handler it replaces. If that is already ours, `passOn` keeps its old
  // value: storing ours there would make recordQmlMessages call itself without end.
  const QtMessageHandler current = qInstallMessageHandler(recordQmlMessages);
  if (current != recordQmlMessages) passOn = current;
}

}  // namespace

void QuickSetup::qmlEngineAvailable(QQmlEngine* engine) {
  engine->addImportPath(QStringLiteral("qrc:/"));
  // Every warning of the documents (binding and handler errors, files that
  // cannot be opened, wrong assignments) passes here; the suites expect none.
  QObject::connect(engine, &QQmlEngine::warnings, engine, [](const QList<QQmlError>& errors) {
    for (const QQmlError& error : errors) {
      warnings << error.toString();
    }
  });
  // Comes before the early return because it is needed for each engine, not just for the first.
  listen();
  if (world != nullptr) return;
  // Lives to the end of the process: the singletons are registered with QML
  // for good, and every engine of the run reaches them.
  world = new World;
}

// The JSON text must be valid, as the parser throws on anything else.
void Harness::inject(const QString& name, const QString& json) {
  world->bus.inject(name.toStdString(), nlohmann::json::parse(json.toStdString()));
}

void Harness::watch(QObject* object, const QString& prefix) {
  // Suites of one program share the controllers; a second watch would double
  // every entry.
  static QSet<QObject*> watched;
  // A repeated call ends here, so the prefix given first stays in use.
  if (watched.contains(object)) return;
  watched.insert(object);
  world->bus.watch(object, prefix);
}

QStringList Harness::takeTrace() {
  // Settling first brings messages still under way into this trace instead of the next one.
  world->bus.settle();
  return world->bus.takeTrace();
}

QStringList Harness::takeWarnings() {
  // Quick Test may have put its own handler on top since the last call; from here on ours listens
  // again.
  listen();
  QStringList out;
  out.swap(warnings);
  return out;
}

QStringList Harness::takeLog() {
  QStringList out;
  out.swap(world->app.log);
  return out;
}

void Harness::move(QObject* slider, double value) {
  slider->setProperty("value", value);
  // The signal is called by name, so any slider type with a `value` and a `moved` will do. The
  // value is written first, so handlers of `moved` already read the new one.
  QMetaObject::invokeMethod(slider, "moved");
}

// The usage is the reverse of the argument: setAvailable(false) takes the reason "tests",
// setAvailable(true) gives it up.
void Harness::setAvailable(bool available) { world->sonix.setUsage(QStringLiteral("tests"), !available); }

void Harness::manageAsMain(QQuickWindow* window) { world->windows.main()->setQuickWindow(window); }

bool Harness::keyClick(QQuickWindow* window, int key, int modifiers) {
  window->requestActivate();
  // A window that does not become active in time gets no key, and the document sees false.
  if (!QTest::qWaitForWindowActive(window)) return false;
  QTest::keyClick(window, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
  return true;
}

void Harness::requestClose(QQuickWindow* window) { window->close(); }

// The coordinates count pixels of the grabbed image: at a device pixel ratio of 2, the item
// position (10, 10) is pixel (20, 20). A point outside the image gives an invalid colour.
QColor Harness::pixel(QQuickWindow* window, int x, int y) {
  const QImage frame = window->grabWindow();
  if (x < 0 || y < 0 || x >= frame.width() || y >= frame.height()) return QColor();
  return frame.pixelColor(x, y);
}

// The image format follows the suffix of the path, so a PNG needs a name ending in .png.
bool Harness::save(QQuickWindow* window, const QString& path) { return window->grabWindow().save(path); }

bool Harness::staysOnTop(QQuickWindow* window) { return window->flags().testFlag(Qt::WindowStaysOnTopHint); }

bool Harness::isActive(QQuickWindow* window) { return window->isActive(); }

QString Harness::testData(const QString& name) {
  return QUrl::fromLocalFile(QString::fromStdString(TESSIK_TESTDATA_DIR + "/") + name).toString();
}

#include "quick_setup.moc"
