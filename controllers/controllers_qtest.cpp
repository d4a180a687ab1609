// The assignment helpers and the stand-in controllers' property rules: only a
// different value is stored and signalled, and an equal one keeps a binding.
#include <QGuiApplication>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include <nlohmann/json.hpp>

#include "bus/qt/qml_engine.h"
#include "controllers/assign.h"
#include "controllers/audio_controller.h"
#include "controllers/auth_controller.h"
#include "controllers/awb_gain_controller.h"
#include "controllers/blur_controller.h"
#include "controllers/cameraman_controller.h"
#include "controllers/color_grading_controller.h"
#include "controllers/config_controller.h"
#include "controllers/fw_update_controller.h"
#include "controllers/overlay_controller.h"
#include "controllers/preview_controller.h"
#include "controllers/raw_controller.h"
#include "controllers/sharpen_controller.h"
#include "controllers/sonix_controller.h"
#include "controllers/system_controller.h"
#include "controllers/uvc_controller.h"
#include "controllers/ux_controller.h"
#include "controllers/vcam_controller.h"

using Json = nlohmann::json;

namespace {

// One of each QML-facing controller, unwired, and the objects they expose.
std::vector<std::shared_ptr<QObject>> everyController() {
  // Each controller is built with a null parent, so no Qt parent can delete it and the returned
  // shared pointers alone decide when it goes.
  std::vector<std::shared_ptr<QObject>> out;
  out.push_back(std::make_shared<Tessik::Controls::AudioController>(nullptr));
  out.push_back(std::make_shared<Tessik::Controls::AwbGainController>(nullptr));
  out.push_back(std::make_shared<Tessik::Controls::BlurController>(nullptr));
  out.push_back(std::make_shared<Tessik::Controls::CameramanController>(nullptr));
  out.push_back(std::make_shared<Tessik::Controls::ColorGradingController>(nullptr));
  auto overlay = std::make_shared<Tessik::Controls::OverlayController>(nullptr);
  // This is an aliasing shared pointer: it points at the badge but shares the overlay's reference
  // count. The badge is never deleted on its own, and the overlay lives as long as either entry
  // does. The user and `ux` entries below work the same way; `ux` needs it, being a plain member
  // of its controller.
  out.push_back(std::shared_ptr<QObject>(overlay, overlay->nameBadge()));
  out.push_back(overlay);
  out.push_back(std::make_shared<Tessik::Controls::SharpenController>(nullptr));
  out.push_back(std::make_shared<Tessik::Controls::UvcController>(nullptr));
  out.push_back(std::make_shared<Tessik::Controls::VcamController>(nullptr));
  out.push_back(std::make_shared<Tessik::Preview::PreviewController>(nullptr));
  auto auth = std::make_shared<AuthController>(nullptr);
  out.push_back(std::shared_ptr<QObject>(auth, auth->user()));
  out.push_back(auth);
  auto config = std::make_shared<ConfigController>(nullptr);
  out.push_back(std::shared_ptr<QObject>(config, config->ux()));
  out.push_back(config);
  out.push_back(std::make_shared<Tessik::Ux::UxController>());
  out.push_back(std::make_shared<Tessik::System::FwUpdateController>(nullptr));
  out.push_back(std::make_shared<Tessik::System::RawController>(nullptr));
  out.push_back(std::make_shared<Tessik::System::SonixController>(nullptr));
  out.push_back(std::make_shared<Tessik::System::SystemController>(nullptr));
  return out;
}

// A value of the property's type that differs from `v`; invalid for a type
// the controllers' value properties do not have.
QVariant otherThan(const QVariant& v) {
  // The result keeps the type of the input, so the caller can compare it directly with what the
  // property reads back: false gives true, 3 gives 4, "ab" gives "abx". The step of 0.5 is exact
  // in binary, so small values are not blurred by rounding.
  switch (v.typeId()) {
    case QMetaType::Bool: return !v.toBool();
    case QMetaType::Int: return v.toInt() + 1;
    case QMetaType::Float: return v.toFloat() + 0.5f;
    case QMetaType::Double: return v.toDouble() + 0.5;
    case QMetaType::QString: return v.toString() + QStringLiteral("x");
    default: return {};
  }
}

}  // namespace

// Qt Test runs each private slot as a test of its own, except that `assignFromJson_data` only
// supplies the rows for `assignFromJson`.
class ControllersTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void assignIfChangedReportsDifference() {
    QString s = "Tessik";
    QVERIFY(!assignIfChanged(s, QString("Tessik")));
    // Case counts as a difference, and the helper must both report it and store the new text.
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

  // Only a string member that differs from "old" changes the target. A missing key, a null member
  // or a value that is not an object leaves it alone and reports false, while a member of the
  // wrong type throws.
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
    // The JSON parser expects UTF-8, which `toStdString` produces, so the non-ASCII row survives
    // the trip.
    const Json value = Json::parse(json.toStdString());
    if (throws) {
      // The leading `::` is needed because this test method has the same name as the helper and
      // would hide it. The `changed` column is not looked at for rows that throw.
      QVERIFY_THROWS_EXCEPTION(nlohmann::json::type_error, ::assignFromJson(target, value, "k"));
    } else {
      QCOMPARE(::assignFromJson(target, value, "k"), changed);
    }
    // Checked after a throw as well: a failed read must leave "old" in place.
    QCOMPARE(target, after);
  }

  // Every writable value property of every controller: a different value
  // raises <name>Changed once and <name>ChangedFromQml once, where it has
  // one; writing it again raises neither.
  void writesSignalOncePerChange() {
    const auto controllers = everyController();
    int checked = 0;
    for (const auto& object : controllers) {
      const QMetaObject* meta = object->metaObject();
      // Starting at the offset covers just the class's own properties and leaves out inherited
      // ones such as `objectName`.
      for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        // Read-only properties drop out here, for example `isProfileChanged` and `cfgLoaded`.
        if (!property.isWritable() || !property.hasNotifySignal()) continue;
        const QVariant other = otherThan(property.read(object.get()));
        if (!other.isValid()) continue;
        const QString name = QString::fromLatin1(meta->className()) + "::" + property.name();
        const QByteArray fromQmlSignature = QByteArray(property.name()) + "ChangedFromQml()";
        // A property without such a signal gives index -1, and `method(-1)` returns an invalid
        // method. No second spy is then made, and the FromQml checks are skipped.
        const QMetaMethod fromQml = meta->method(meta->indexOfSignal(fromQmlSignature.constData()));
        // The spies must exist before the first write, since they count only what is emitted after
        // they connect.
        QSignalSpy changed(object.get(), property.notifySignal());
        std::unique_ptr<QSignalSpy> fromQmlSpy;
        if (fromQml.isValid()) fromQmlSpy = std::make_unique<QSignalSpy>(object.get(), fromQml);
        QVERIFY2(property.write(object.get(), other), qPrintable(name));
        QVERIFY2(property.read(object.get()) == other, qPrintable(name));
        QVERIFY2(changed.count() == 1, qPrintable(name + ": " + QString::number(changed.count()) + " changes"));
        if (fromQmlSpy) QVERIFY2(fromQmlSpy->count() == 1, qPrintable(name + ": FromQml"));
        // The same value goes in again, so both counts must stay at 1.
        QVERIFY2(property.write(object.get(), other), qPrintable(name));
        QVERIFY2(changed.count() == 1, qPrintable(name + ": an equal value signalled"));
        if (fromQmlSpy) QVERIFY2(fromQmlSpy->count() == 1, qPrintable(name + ": an equal value signalled FromQml"));
        ++checked;
      }
    }
    // Guards against the filters above skipping nearly everything and the test passing on nothing.
    // `UxPreferences` gives 17 checked properties and `ConfigController` 4.
    QVERIFY(checked > 60);
  }

  void stateSignalsOnlyChanges() {
    AuthController auth(nullptr);
    QSignalSpy spy(&auth, &AuthController::stateChanged);
    auth.setState(int(QAuthState::Enum::Main));
    auth.setState(int(QAuthState::Enum::Main));
    // Two equal writes give one signal, which also requires that the controller does not start out
    // in `Main`.
    QCOMPARE(spy.count(), 1);
    // Pins the number behind `Main`, so reordering the enum fails here.
    QCOMPARE(auth.state(), 7);
  }

  // Storing a plain value in a bindable property removes its binding, even when the value is
  // equal. The setter therefore has to compare first and return without storing.
  void equalWriteKeepsBinding() {
    ConfigController config(nullptr);
    QProperty<bool> source(false);
    config.bindableProfileSelectOpened().setBinding([&] { return source.value(); });
    config.setProfileSelectOpened(false);  // equal: the binding stays
    // The binding is still there, so the property follows the source to true.
    source = true;
    QVERIFY(config.profileSelectOpened());
    config.setProfileSelectOpened(false);  // different: the binding goes
    // The source already holds true, and setting true again would notify nobody. Going through
    // false makes a real change that a surviving binding would follow, so a final false proves it
    // is gone.
    source = false;
    source = true;
    QVERIFY(!config.profileSelectOpened());
  }

  // The constructors register the QML singletons, so both controllers must exist before the
  // component is created.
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
    // `create` returns null when the text fails to compile or an import is not found; the error
    // string then names the cause.
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    QVERIFY(object->property("tutorial").toBool());
    // The two preferences have opposite defaults, true here and false for `call`, so a fixed
    // answer for both could not pass.
    QVERIFY(object->property("keyboard").toBool());
    QVERIFY(!object->property("call").toBool());
  }
};

// The `.moc` include below is needed because the `Q_OBJECT` class is defined in a source file, and
// it has to come after the class.
QTEST_MAIN(ControllersTest)
#include "controllers_qtest.moc"
