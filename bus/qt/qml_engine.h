// The process-wide QML engine, the loading of top-level QML documents into it,
// and the JSON text of QML values. The bus's Qt side turns the values QML hands
// it into JSON in this engine, the one the program's QML runs in. GUI thread only.
#pragma once

#include <QJSValue>
#include <QObject>
#include <QQmlApplicationEngine>
#include <QString>
#include <QUrl>
#include <memory>
#include <string>

#include "bus/promise.h"

// Created on first use; never destroyed, so the objects it created live until
// their owner deletes them.
QQmlApplicationEngine& qmlEngine();

// Ends the threads the engine started for its windows (a threaded canvas's
// painter), each after the work posted to it (the canvas's own deletion among
// it). Since the engine is never destroyed, neither would they be: they would
// go on painting, with Qt's thread pool, into the exit handlers that destroy
// that pool. For the end of a run, once every window is gone and before the
// application object goes.
void endQmlEngineThreads();

// The outcome of one document load: the created root object (owned by the
// engine), or the reason it could not be created.
using QmlLoadPromise = promise::Promise<QObject*, std::string>;

// Loads the document into the engine; the modules of the program are found
// under the import path "qrc:/". Set the promise's callbacks first: documents
// in the resources or on disk load synchronously, so the promise is settled
// before this returns. A document that cannot be created rejects it with
// "failed to load the QML document" (the engine's warnings say why). A later
// request for the same URL replaces the earlier promise, which is then never
// settled. The callbacks run inside the engine's objectCreated emission: they
// must not throw.
void loadQml(const std::shared_ptr<QmlLoadPromise>& promise, const QUrl& url);

// What the engine's own JSON.stringify makes of the value; for a value without
// a JSON form (a function) the engine's text for undefined, which is no JSON.
QString jsonStringify(const QJSValue& value);
