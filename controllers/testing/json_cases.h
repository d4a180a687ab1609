// Test support: the controllers' JSON case tables (testdata/controllers/*.json,
// found through TESSIK_CONTROLLERS_CASES, platform/base/testing/tree_path.h).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QtTest>

#include <nlohmann/json.hpp>
#include "platform/base/testing/tree_path.h"

namespace Tessik::Controls::testing {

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

}  // namespace Tessik::Controls::testing
