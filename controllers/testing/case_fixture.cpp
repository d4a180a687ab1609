/*
 * Runs controller tests in Qt Test's fixed order: one bus serves the whole class, while init
 * renews the controllers before each data row and cleanup drops them after it. The table functions
 * turn JSON cases into rows and play them on the row's controller. QML warnings are gathered
 * separately, over a connection to the shared engine.
 */
#include "controllers/testing/case_fixture.h"

#include <QByteArray>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>
#include <QtTest>
#include <string>

#include <nlohmann/json.hpp>

#include "bus/qt/qml_engine.h"

namespace Tessik::Controls::testing {

CaseFixture::CaseFixture(CaseRules rules, std::function<void()> beforeEachCase)
    : rules_(std::move(rules)), beforeEachCase_(std::move(beforeEachCase)) {}

void CaseFixture::initTestCase() { bus_ = std::make_unique<ScriptedBus>(); }

void CaseFixture::cleanupTestCase() { bus_.reset(); }

// Unwired controllers on a fresh service; a case wires them when it needs to.
void CaseFixture::init() {
  if (beforeEachCase_) beforeEachCase_();
  renew_();
  // The controllers are new here, so a leftover true would make wire() skip them.
  wired_ = false;
}

void CaseFixture::cleanup() { drop_(); }

void CaseFixture::wire() {
  if (wired_) return;
  wire_();
  wired_ = true;
}

void CaseFixture::addTableRows() {
  QTest::addColumn<QByteArray>("kase");
  QTest::addColumn<int>("table");
  for (int i = 0; i < int(tables_.size()); ++i) {
    std::string stem = tables_[i].file;
    // "zoom.json" gives "zoom"; without the suffix rfind returns npos and the whole name is kept.
    stem = stem.substr(0, stem.rfind(".json"));
    for (const nlohmann::json& kase : loadCases(tables_[i].file))
      QTest::newRow((stem + "/" + kase.at("name").get<std::string>()).c_str())
          << QByteArray::fromStdString(kase.dump()) << i;
  }
}

void CaseFixture::playTableCase() {
  QFETCH(int, table);
  QObject* controller = tables_.at(table).controller();
  wire();
  playCase(*bus_, controller, rules_);
}

QmlWarnings::QmlWarnings() {
  link_ = QObject::connect(&qmlEngine(), &QQmlEngine::warnings,
                           [this](const QList<QQmlError>& list) { warnings_.append(list); });
}

// The connected lambda holds `this`, so the link must end with the object.
QmlWarnings::~QmlWarnings() { QObject::disconnect(link_); }

QString QmlWarnings::first() const {
  return warnings_.isEmpty() ? QString() : warnings_.first().toString();
}

std::unique_ptr<QObject> loadQml(const char* text, QString& errors) {
  QQmlComponent component(&qmlEngine());
  component.setData(text, QUrl("inline.qml"));
  std::unique_ptr<QObject> object(component.create());
  // On success `errors` keeps whatever it held before.
  if (!object) errors = component.errorString();
  return object;
}

}  // namespace Tessik::Controls::testing
