// Test support for the QML widget, popup and control libraries under Qt Quick
// Test: the controllers and shell objects over the scripted bus, built and
// registered once per test program, and the singleton `Harness` (module
// "Tessik.Testing" 0.1) through which the test documents drive them.
// GUI thread only.
#pragma once

#include <QColor>
#include <QObject>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QString>
#include <QStringList>

class QuickSetup : public QObject {
  Q_OBJECT
 public Q_SLOTS:
  // Once per test document; the controllers are made on the first call only.
  void qmlEngineAvailable(QQmlEngine* engine);
};

class Harness : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // Publishes "topic.event" with the JSON text from the bus's peer and lets
  // the controllers handle it.
  Q_INVOKABLE void inject(const QString& name, const QString& json);
  // Signals of the object (and of the ranges it holds) go into the trace, with
  // what the Qt side published, in the order they happened.
  Q_INVOKABLE void watch(QObject* object, const QString& prefix);
  Q_INVOKABLE QStringList takeTrace();
  // The QML warnings of every engine since the last call. Suites call it in
  // initTestCase too, which is where Qt Quick Test has started its logging.
  Q_INVOKABLE QStringList takeWarnings();
  // Lines the documents wrote through App.debugLog since the last call.
  Q_INVOKABLE QStringList takeLog();

  // What a user drag of a slider does: the value moves, then `moved`. Written
  // from C++, so the slider's own binding to its controller stays in place.
  Q_INVOKABLE void move(QObject* slider, double value);
  // The camera chip usable or busy (a busy reason held by the tests).
  Q_INVOKABLE void setAvailable(bool available);
  // Makes the window the one the window controller manages as `main`.
  Q_INVOKABLE void manageAsMain(QQuickWindow* window);
  // A close request from the system (task bar, Alt+F4).
  Q_INVOKABLE void requestClose(QQuickWindow* window);
  // A key press and release delivered to the window, as the platform would.
  Q_INVOKABLE bool keyClick(QQuickWindow* window, int key, int modifiers);
  // The colour of a pixel of the window's current frame (device pixels).
  Q_INVOKABLE QColor pixel(QQuickWindow* window, int x, int y);
  // Writes the window's current frame as a PNG.
  Q_INVOKABLE bool save(QQuickWindow* window, const QString& path);
  // The program's window stacking and focus, as the platform sees them.
  Q_INVOKABLE bool staysOnTop(QQuickWindow* window);
  Q_INVOKABLE bool isActive(QQuickWindow* window);
  // A file under the test data folder, as a URL.
  Q_INVOKABLE QString testData(const QString& name);
};
