// Test support: the controllers' JSON case tables (testdata/controllers/*.json,
// found through TESSIK_CONTROLLERS_CASES, platform/base/testing/tree_path.h)
// and the runner that plays a case on a controller over the scripted bus.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QtTest>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include "platform/base/testing/tree_path.h"

namespace Tessik::Controls::testing {

class ScriptedBus;

inline nlohmann::json loadCases(const char* file) {
  QFile f(QString::fromStdString(TESSIK_CONTROLLERS_CASES + "/") + file);
  if (!f.open(QIODevice::ReadOnly)) qFatal("cannot read %s", file);
  return nlohmann::json::parse(f.readAll().toStdString());
}

// One data row per case, named by its "name", carrying the whole case as JSON text.
inline void addRows(const char* file) {
  QTest::addColumn<QByteArray>("kase");
  for (const nlohmann::json& kase : loadCases(file))
    QTest::newRow(kase.at("name").get<std::string>().c_str()) << QByteArray::fromStdString(kase.dump());
}

inline QStringList toList(const nlohmann::json& lines) {
  QStringList out;
  for (const nlohmann::json& line : lines) out << QString::fromStdString(line.get<std::string>());
  return out;
}

// A number of the tables, with those JSON cannot spell: "nan", "-0", "inf", "-inf".
double number(const nlohmann::json& value);
// Spelled back the same way, so that NaN and -0 compare as texts.
std::string spell(double value);

// What a test adds to the case runner.
struct CaseRules {
  // The test's own step kinds, tried in order after "write" and "event": a
  // step holding the key runs its function with the key's value.
  using Step = std::function<void(QObject* controller, const nlohmann::json& value)>;
  std::vector<std::pair<std::string, Step>> steps;
  // The bus settles after the given steps and after the steps.
  bool settle = false;
  // Runs once the given steps' trace is dropped, before the steps.
  std::function<void()> beforeSteps;
  // Further checks of the case, after the trace and the properties.
  std::function<void(const nlohmann::json& kase)> afterCase;
};

// Plays the current data row's case ("kase", see addRows) on `controller`:
// "given" steps (their trace dropped), then "steps", then compares the trace
// with "trace" and each property of "after" ({"zoom": 3}, or
// {"zoomRange.min": 0} through a child object) with its value. A step writes
// properties ({"write": {path: value}}), injects an event ({"event": [name,
// data]}) or is one of the rules' own kinds. The first failure ends the case.
void playCase(ScriptedBus& bus, QObject* controller, const CaseRules& rules = {});

}  // namespace Tessik::Controls::testing
