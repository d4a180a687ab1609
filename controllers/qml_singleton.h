// The object of a QML-facing class that the QML engine hands out as that
// class's singleton. The application builds each of these objects itself and
// announces it here from its constructor; the class's QML module
// (tessik_qml_declaration) asks for it when a document first reads the
// singleton in an engine. The engine keeps what it was given: a test that
// builds a fresh object after a document read the old one clears the
// engine's singletons (QQmlEngine::clearSingletons) before the next read.
// GUI thread only.
#pragma once

#include <QJSEngine>
#include <QPointer>

class QQmlEngine;

template <typename T>
class QmlSingleton {
 public:
  // The newest announced object that is still alive is the one handed out.
  static void announce(T* object) { current() = object; }

  // The object stays the application's: the engine never deletes it.
  static T* create(QQmlEngine*, QJSEngine*) {
    T* object = current().data();
    if (object != nullptr) QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
  }

 private:
  static QPointer<T>& current() {
    static QPointer<T> object;
    return object;
  }
};
