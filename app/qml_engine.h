// The process-wide QML engine and the JSON text of QML values. GUI thread only.
#pragma once

#include <QJSValue>
#include <QQmlApplicationEngine>
#include <QString>

// Created on first use.
QQmlApplicationEngine& qmlEngine();

// What the engine's own JSON.stringify makes of the value; for a value without
// a JSON form (a function) the engine's text for undefined, which is no JSON.
QString jsonStringify(const QJSValue& value);
