// Test support: the fixture the controllers' table-driven tests share. It owns
// the scripted bus for the whole class and runs QTest's init and cleanup
// functions for the test: every case gets fresh, unwired controllers on a
// fresh service (see fresh_controllers.h), wired on its first need. A test
// derives from it in place of QObject, names its controllers and its tables once
// in its constructor and declares its own test functions as usual.
#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QQmlError>
#include <QString>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "controllers/testing/fresh_controllers.h"
#include "controllers/testing/json_cases.h"
#include "controllers/testing/scripted_bus.h"

namespace Tessik::Controls::testing {

// A table of cases (testdata/controllers/) with the controller they run on.
struct CaseTable {
  // The table on one of the test's controllers.
  template <class Controller>
  CaseTable(const char* file, std::unique_ptr<Controller>& controller)
      : file(file), controller([&controller]() -> QObject* { return controller.get(); }) {}
  // The table on the controller a function picks at run time (from the case).
  CaseTable(const char* file, std::function<QObject*()> pick)
      : file(file), controller(std::move(pick)) {}

  const char* file;
  std::function<QObject*()> controller;
};

class CaseFixture : public QObject {
  Q_OBJECT

 protected:
  // How the tables' cases play; `beforeEachCase`, when given, runs before
  // each case's controllers are made.
  explicit CaseFixture(CaseRules rules = {}, std::function<void()> beforeEachCase = {});

  // The test's controllers, named once in its constructor in the order they
  // are made and wired.
  template <class... Controllers>
  void holdControllers(std::unique_ptr<Controllers>&... controllers) {
    renew_ = [this, &controllers...] { renewControllers(*bus_, controllers...); };
    wire_ = [this, &controllers...] { wireControllers(*bus_, controllers...); };
    drop_ = [this, &controllers...] { dropControllers(*bus_, controllers...); };
  }

  // The case's controllers on the bus's service, once per case.
  void wire();

  // The test's tables, named once in its constructor.
  void setTables(std::vector<CaseTable> tables) { tables_ = std::move(tables); }
  // One data row per case of every table, in order, named "<table>/<case>".
  void addTableRows();
  // Plays the current row's case on its table's controller, wired first.
  void playTableCase();

  std::unique_ptr<ScriptedBus> bus_;

 private Q_SLOTS:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void cleanup();

 private:
  CaseRules rules_;
  std::function<void()> beforeEachCase_;
  std::function<void()> renew_;
  std::function<void()> wire_;
  std::function<void()> drop_;
  std::vector<CaseTable> tables_;
  bool wired_ = false;
};

// What the application's QML engine warns while this lives.
class QmlWarnings {
 public:
  QmlWarnings();
  ~QmlWarnings();
  QmlWarnings(const QmlWarnings&) = delete;
  QmlWarnings& operator=(const QmlWarnings&) = delete;

  bool isEmpty() const { return warnings_.isEmpty(); }
  // The first warning as text, empty when there is none.
  QString first() const;

 private:
  QList<QQmlError> warnings_;
  QMetaObject::Connection link_;
};

// The object a QML document (text) makes on the application's engine, as the
// windows load theirs; null, with the component's errors in `errors`, when it
// cannot be made.
std::unique_ptr<QObject> loadQml(const char* text, QString& errors);

}  // namespace Tessik::Controls::testing
