#include "studio_rig.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <functional>

#include "bus/qt/qml_engine.h"

namespace studio_testing {

namespace {

QtMessageHandler previousHandler = nullptr;

// What Qt says about the test machine rather than about the program, as its
// logging category and exact text: the offscreen platform cannot raise a
// window and has no system tray for the tray icon to follow. Nothing else is
// dropped, whatever words it holds: the documents' own warnings come under
// "qml" or begin with their file, and match none of these.
struct Noise {
  const char* category;
  const char* text;
};
constexpr Noise kNoise[] = {
    {"default", "This plugin does not support raise()"},
    {"qt.core.qobject.connect",
     "QObject::connect: No such signal QPlatformNativeInterface::systemTrayWindowChanged(QScreen*)"},
};

bool isNoise(const QMessageLogContext& context, const QString& text) {
  const QLatin1String category(context.category ? context.category : "");
  for (const Noise& noise : kNoise) {
    if (category == QLatin1String(noise.category) && text == QLatin1String(noise.text)) return true;
  }
  return false;
}

void collect(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if ((type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) && !isNoise(context, text)) {
    warnings().push_back(text);
  }
  if (previousHandler) previousHandler(type, context, text);
}

}  // namespace

QStringList& warnings() {
  static QStringList list;
  return list;
}

void collectWarnings() { previousHandler = qInstallMessageHandler(collect); }

UrlCatcher::UrlCatcher() {
  for (const char* scheme : {"http", "https", "mailto"}) QDesktopServices::setUrlHandler(scheme, this, "open");
}

UrlCatcher::~UrlCatcher() {
  for (const char* scheme : {"http", "https", "mailto"}) QDesktopServices::unsetUrlHandler(scheme);
}

QStringList UrlCatcher::take() { return std::exchange(urls_, {}); }

Studio::Studio() {
  auto hub = Event::Center::instance();
  hub->started.store(false);
  observer = Event::Endpoint::create("observer");
  app = new App(QCoreApplication::instance(), QDBusConnection(QStringLiteral("none")));
  blur = app->blurController();
  cameraman = app->cameramanController();
  sharpen = app->sharpenController();
  uvc = app->uvcController();
  hub->started.store(true);
  hub->dispatch();
  settle();
  published();
}

// The windows go with the application object; their engine's threads (the
// colour-card canvas's painter) end before the test program's exit handlers.
Studio::~Studio() {
  delete app;
  endQmlEngineThreads();
  Event::Center::instance()->started.store(false);
}

void Studio::inject(const std::string& topic, const std::string& event, const nlohmann::json& data) {
  Event::publish("tester", topic, event, data);
  settle();
}

void Studio::settle() {
  for (int i = 0; i < 3; ++i) {
    QMetaObject::invokeMethod(app->pubsub(), "poll", Qt::DirectConnection);
    QCoreApplication::processEvents();
  }
}

QStringList Studio::published() {
  QStringList out;
  Event::EventPtr e;
  while (observer->queue()->pop(e)) {
    if (e->source == "qt_app") {
      out.push_back(QString::fromStdString(e->topic + "." + e->event + " " + e->data.dump()));
    }
  }
  return out;
}

QQuickWindow* Studio::mainWindow() { return app->windowController()->main()->quickWindow(); }

QObject* Studio::find(const QString& name) {
  QQuickWindow* window = mainWindow();
  if (!window) return nullptr;
  if (QObject* found = window->findChild<QObject*>(name)) return found;
  return findItem(window->contentItem(), name);
}

namespace {

// The first item under `root`, breadth first, for which `take` holds; with
// `visibleOnly`, hidden items are neither taken nor searched into.
template <class Take>
QQuickItem* firstItem(QQuickItem* root, bool visibleOnly, Take take) {
  if (!root) return nullptr;
  QList<QQuickItem*> pending{root};
  while (!pending.isEmpty()) {
    QQuickItem* item = pending.takeFirst();
    if (visibleOnly && !item->isVisible()) continue;
    if (take(item)) return item;
    pending.append(item->childItems());
  }
  return nullptr;
}

}  // namespace

QQuickItem* findItem(QQuickItem* root, const QString& name) {
  return firstItem(root, false, [&](QQuickItem* item) { return item->objectName() == name; });
}

QQuickItem* findVisibleText(QQuickItem* root, const QString& text) {
  return firstItem(root, true, [&](QQuickItem* item) {
    return item->property("text").toString() == text && item->metaObject()->indexOfProperty("font") >= 0;
  });
}

void Studio::click(QQuickItem* item) {
  QVERIFY2(item, "no item to click");
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  settle();
}

}  // namespace studio_testing
