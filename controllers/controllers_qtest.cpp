// The assignment helpers and the stand-in controllers' property rules: only a
// different value is stored and signalled, and an equal one keeps a binding.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include <nlohmann/json.hpp>

#include "bus/qt/qml_engine.h"
#include "controllers/assign.h"
#include "controllers/auth_controller.h"
#include "controllers/config_controller.h"

using Json = nlohmann::json;

class ControllersTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void assignIfChangedReportsDifference() {
    QString s = "Tessik";
    QVERIFY(!assignIfChanged(s, QString("Tessik")));
    QVERIFY(assignIfChanged(s, QString("tessik")));
    QCOMPARE(s, QString("tessik"));
    QString null;
    QVERIFY(!assignIfChanged(null, QString("")));  // a null and an empty string are equal
    int i = 3;
    QVERIFY(!assignIfChanged(i, 3));
    QVERIFY(assignIfChanged(i, -3));
    QCOMPARE(i, -3);
    bool b = false;
    QVERIFY(!assignIfChanged(b, false));
    QVERIFY(assignIfChanged(b, true));
    QVERIFY(b);
  }

  void assignFromJson_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("throws");
    QTest::newRow("new text") << R"({"k": "ünï"})" << true << QString::fromUtf8("ünï") << false;
    QTest::newRow("same text") << R"({"k": "old"})" << false << "old" << false;
    QTest::newRow("absent key") << R"({"j": "x"})" << false << "old" << false;
    QTest::newRow("null member") << R"({"k": null})" << false << "old" << false;
    QTest::newRow("array") << R"(["k"])" << false << "old" << false;
    QTest::newRow("string") << R"("k")" << false << "old" << false;
    QTest::newRow("number member") << R"({"k": 5})" << false << "old" << true;
  }
  void assignFromJson() {
    QFETCH(QString, json);
    QFETCH(bool, changed);
    QFETCH(QString, after);
    QFETCH(bool, throws);
    QString target = "old";
    const Json value = Json::parse(json.toStdString());
    if (throws) {
      QVERIFY_THROWS_EXCEPTION(nlohmann::json::type_error, ::assignFromJson(target, value, "k"));
    } else {
      QCOMPARE(::assignFromJson(target, value, "k"), changed);
    }
    QCOMPARE(target, after);
  }

  void stateSignalsOnlyChanges() {
    AuthController auth(nullptr);
    QSignalSpy spy(&auth, &AuthController::stateChanged);
    auth.setState(int(QAuthState::Enum::Main));
    auth.setState(int(QAuthState::Enum::Main));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(auth.state(), 7);
  }

  void equalWriteKeepsBinding() {
    ConfigController config(nullptr);
    QProperty<bool> source(false);
    config.bindableProfileSelectOpened().setBinding([&] { return source.value(); });
    config.setProfileSelectOpened(false);  // equal: the binding stays
    source = true;
    QVERIFY(config.profileSelectOpened());
    config.setProfileSelectOpened(false);  // different: the binding goes
    source = false;
    source = true;
    QVERIFY(!config.profileSelectOpened());
  }

  void singletonsResolveInQml() {
    AuthController auth(nullptr);
    ConfigController config(nullptr);
    auth.setState(int(QAuthState::Enum::Tutorial));
    QQmlComponent component(&qmlEngine());
    component.setData(R"(import QtQml
import Tessik.AuthController
import Tessik.AuthState
import Tessik.ConfigController
QtObject {
  property bool tutorial: AuthController.state === AuthState.Tutorial
  property bool keyboard: ConfigController.ux.openKeyboardForEachCallEnabled
  property bool call: ConfigController.ux.openForEachCallEnabled
})",
                      QUrl("inline.qml"));
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    QVERIFY(object->property("tutorial").toBool());
    QVERIFY(object->property("keyboard").toBool());
    QVERIFY(!object->property("call").toBool());
  }
};

QTEST_MAIN(ControllersTest)
#include "controllers_qtest.moc"
