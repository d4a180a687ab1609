/*
 * Plays one JSON case against a controller, then compares what the bus recorded and the properties
 * left behind. Properties are found by name through Qt's meta-object system, so a case can address
 * them as text. Expected and actual values are both spelled as text before comparing, which lets
 * NaN match NaN and keeps -0 apart from 0. A failed Qt Test check only returns from the function
 * it stands in, so the runner asks after each step whether the test has failed.
 */
#include "controllers/testing/json_cases.h"

#include <QMetaProperty>
#include <cmath>
#include <limits>

#include "controllers/testing/scripted_bus.h"

namespace Tessik::Controls::testing {

using Json = nlohmann::json;

double number(const Json& value) {
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
    if (text == "-0") return -0.0;
    if (text == "inf") return std::numeric_limits<double>::infinity();
    if (text == "-inf") return -std::numeric_limits<double>::infinity();
  }
  // Any other string reaches this line too, and get<double> throws a type error for it.
  return value.get<double>();
}

std::string spell(double value) {
  if (std::isnan(value)) return "nan";
  // -0 == 0 holds, so only the sign bit tells the two apart.
  if (value == 0 && std::signbit(value)) return "-0";
  return compact(Json(value));
}

namespace {

// The object and property a path names: "zoom", or "zoomRange.min" and
// "nameBadge.name" through a child object (null when there is none).
std::pair<QObject*, std::string> resolve(QObject* object, const std::string& path) {
  const auto dot = path.find('.');
  if (dot == std::string::npos) return {object, path};
  // Splits at the first dot only: "zoomRange.min" reads the child "zoomRange" and leaves "min",
  // while a second dot would stay inside the property name.
  return {object->property(path.substr(0, dot).c_str()).value<QObject*>(), path.substr(dot + 1)};
}

// A table's value as a property of the type; invalid for a type the tables do not write.
QVariant toVariant(int typeId, const Json& value) {
  switch (typeId) {
    case QMetaType::Double: return number(value);
    case QMetaType::Float: return float(number(value));
    case QMetaType::Int: return value.get<int>();
    case QMetaType::Bool: return value.get<bool>();
    case QMetaType::QString: return QString::fromStdString(value.get<std::string>());
    default: return {};
  }
}

std::string spellVariant(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Double: return spell(v.toDouble());
    case QMetaType::Float: return spell(double(v.toFloat()));
    case QMetaType::Int: return compact(Json(v.toInt()));
    case QMetaType::Bool: return compact(Json(v.toBool()));
    case QMetaType::QString: return compact(Json(v.toString().toStdString()));
    default: return "<unreadable>";
  }
}

// The expected value spelled as the actual one's type spells it: a float
// property's value is the table's number as a float.
std::string spellExpected(const QVariant& actual, const Json& expected) {
  // Narrowing the expected number as well lets 0.1 match a float property, whose value widened to
  // double is about 0.1000000015.
  if (actual.typeId() == QMetaType::Float) return spell(double(float(number(expected))));
  if (actual.typeId() == QMetaType::Double) return spell(number(expected));
  return compact(expected);
}

void write(QObject* controller, const Json& properties) {
  for (const auto& [path, value] : properties.items()) {
    auto [object, name] = resolve(controller, path);
    QVERIFY2(object, path.c_str());
    const QMetaObject* meta = object->metaObject();
    // An unknown name gives index -1 and an invalid property, whose type falls to the default in
    // toVariant; the validity check below then reports it.
    const QMetaProperty property = meta->property(meta->indexOfProperty(name.c_str()));
    const QVariant v = toVariant(property.typeId(), value);
    if (!v.isValid()) QFAIL(("no such property " + path).c_str());
    QVERIFY2(property.write(object, v), path.c_str());
  }
}

void apply(ScriptedBus& bus, QObject* controller, const Json& step, const CaseRules& rules) {
  // A step runs one kind only: "write" wins over "event", and both win over the rules' own keys.
  if (step.contains("write")) {
    write(controller, step["write"]);
    return;
  }
  if (step.contains("event")) {
    bus.inject(step["event"].at(0).get<std::string>(), step["event"].at(1));
    return;
  }
  for (const auto& [key, run] : rules.steps) {
    if (step.contains(key)) {
      run(controller, step[key]);
      return;
    }
  }
  QFAIL(("unknown step " + step.dump()).c_str());
}

}  // namespace

void playCase(ScriptedBus& bus, QObject* controller, const CaseRules& rules) {
  QFETCH(QByteArray, kase);
  const Json c = Json::parse(kase.toStdString());
  const Json given = c.value("given", Json::array());
  for (const Json& step : given) {
    apply(bus, controller, step, rules);
    if (QTest::currentTestFailed()) return;
  }
  if (rules.settle) bus.settle();
  // Comes after settling, so that late entries from the given steps are dropped as well.
  bus.takeTrace();
  if (rules.beforeSteps) rules.beforeSteps();
  for (const Json& step : c.at("steps")) {
    apply(bus, controller, step, rules);
    if (QTest::currentTestFailed()) return;
  }
  if (rules.settle) bus.settle();
  QCOMPARE(bus.takeTrace(), toList(c.at("trace")));
  const Json after = c.value("after", Json::object());
  for (const auto& [path, expected] : after.items()) {
    auto [object, name] = resolve(controller, path);
    QVERIFY2(object, path.c_str());
    const QVariant actual = object->property(name.c_str());
    QVERIFY2(actual.isValid(), path.c_str());
    // The path stands on both sides so that a failed comparison names the property.
    QCOMPARE(QString::fromStdString(path + " = " + spellVariant(actual)),
             QString::fromStdString(path + " = " + spellExpected(actual, expected)));
  }
  if (rules.afterCase) rules.afterCase(c);
}

}  // namespace Tessik::Controls::testing
