#include "bus/qt/qml_engine.h"

#include <QThread>
#include <QtGlobal>
#include <map>

QQmlApplicationEngine& qmlEngine() {
  static QQmlApplicationEngine* engine = [] {
    qInfo("Initializing the QML engine instance...");
    return new QQmlApplicationEngine;
  }();
  return *engine;
}

void endQmlEngineThreads() {
  for (QThread* thread : qmlEngine().findChildren<QThread*>()) {
    thread->quit();
    thread->wait();
  }
}

namespace {

// The latest request per document; entries stay, so a document loaded again by
// other means settles its latest promise once more.
std::map<QUrl, std::shared_ptr<QmlLoadPromise>>& loadTable() {
  static std::map<QUrl, std::shared_ptr<QmlLoadPromise>> table;
  return table;
}

void settle(QObject* object, const QUrl& url) {
  auto& table = loadTable();
  auto it = table.find(url);
  if (it == table.end()) return;
  // A copy: a callback may start another load, which may replace the entry.
  std::shared_ptr<QmlLoadPromise> promise = it->second;
  if (object != nullptr) {
    promise->resolve(object);
  } else {
    promise->reject("failed to load the QML document");
  }
}

}  // namespace

void loadQml(const std::shared_ptr<QmlLoadPromise>& promise, const QUrl& url) {
  static QQmlApplicationEngine* engine = [] {
    qInfo("Initializing the load QML function...");
    QQmlApplicationEngine* e = &qmlEngine();
    e->addImportPath("qrc:/");
    QObject::connect(e, &QQmlApplicationEngine::objectCreated, e, &settle, Qt::DirectConnection);
    return e;
  }();
  loadTable()[url] = promise;
  engine->load(url);
}

QString jsonStringify(const QJSValue& value) {
  static QJSValue stringify = [] {
    qInfo("Initializing the JSON stringify function...");
    return qmlEngine().evaluate("JSON.stringify");
  }();
  return stringify.call({value}).toString();
}
