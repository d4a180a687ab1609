#include "bus/qt/qml_engine.h"

#include <QtGlobal>

QQmlApplicationEngine& qmlEngine() {
  static QQmlApplicationEngine* engine = [] {
    qInfo("Initializing the QML engine instance...");
    return new QQmlApplicationEngine;
  }();
  return *engine;
}

QString jsonStringify(const QJSValue& value) {
  static QJSValue stringify = [] {
    qInfo("Initializing the JSON stringify function...");
    return qmlEngine().evaluate("JSON.stringify");
  }();
  return stringify.call({value}).toString();
}
