// Test support for the window documents: the application object with all its
// QML-facing controllers, on the real bus hub, with a
// peer endpoint ("tester") that injects events and sees what the program
// publishes. Any QML warning or error while a test runs is collected, and the
// links the documents open are caught instead of reaching a browser.
// One per test program (the bus endpoint "qt_app" can be named only once).
#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QMetaObject>
#include <QObject>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTest>
#include <QUrl>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "bus/event.h"
#include "controllers/blur_controller.h"
#include "controllers/cameraman_controller.h"
#include "controllers/sharpen_controller.h"
#include "controllers/uvc_controller.h"

namespace studio_testing {

// Every warning the program's QML (or Qt on its behalf) writes, except a few
// exact messages of the test machine's platform (studio_rig.cpp).
QStringList& warnings();
void collectWarnings();

// The addresses handed to Qt.openUrlExternally, in order.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  UrlCatcher();
  ~UrlCatcher() override;
  QStringList take();
 public Q_SLOTS:
  void open(const QUrl& url) { urls_.push_back(url.toString(QUrl::FullyEncoded)); }

 private:
  QStringList urls_;
};

struct Studio {
  std::shared_ptr<Event::Endpoint> observer;
  App* app = nullptr;
  // The application's own controllers, for short.
  Tessik::Controls::BlurController* blur = nullptr;
  Tessik::Controls::CameramanController* cameraman = nullptr;
  Tessik::Controls::SharpenController* sharpen = nullptr;
  Tessik::Controls::UvcController* uvc = nullptr;

  Studio();
  ~Studio();

  // Publishes from the peer and lets the program handle it.
  void inject(const std::string& topic, const std::string& event, const nlohmann::json& data);
  // Lets the bus service take what is queued for it.
  void settle();
  // What the program published since the last call, as "topic.event data".
  QStringList published();

  QQuickWindow* mainWindow();
  // The first object of that name in the main window (popups included).
  QObject* find(const QString& name);
  QQuickItem* item(const QString& name) { return qobject_cast<QQuickItem*>(find(name)); }
  static QVariant read(QObject* object, const char* property) { return QQmlProperty::read(object, property); }
  static void write(QObject* object, const char* property, const QVariant& value) {
    QQmlProperty::write(object, property, value);
  }
  // A left click at the centre of the item.
  void click(QQuickItem* item);
};

// The first item of that name in the item tree under `root`, breadth first
// (delegates and popup contents hang there only); null when there is none.
QQuickItem* findItem(QQuickItem* root, const QString& name);
// The first visible text item under `root` showing exactly `text`; invisible
// items are not searched into.
QQuickItem* findVisibleText(QQuickItem* root, const QString& text);

}  // namespace studio_testing
