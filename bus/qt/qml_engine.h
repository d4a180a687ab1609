// The process-wide QML engine and the JSON text of QML values. The bus's Qt side
// turns the values QML hands it into JSON in this engine, the one the program's
// QML runs in. GUI thread only.
#pragma once

#include <QJSValue>
#include <QQmlApplicationEngine>
#include <QString>

// Created on first use.
QQmlApplicationEngine& qmlEngine();

// What the engine's own JSON.stringify makes of the value; for a value without
// a JSON form (a function) the engine's text for undefined, which is no JSON.
QString jsonStringify(const QJSValue& value);
